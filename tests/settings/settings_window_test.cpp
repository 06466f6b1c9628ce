// The settings window over the real container, signed in to the in-process service, with a
// microphone of the test's own and the scripted speech stand-in.

#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_switch.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_dropdown.h"
#include "core/ui/unsaved_changes_alert.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/settings/widgets/color_popovers.h"
#include "features/settings/widgets/display_panel.h"
#include "features/settings/widgets/settings_modal.h"
#include "features/settings/widgets/shortcuts_tab.h"
#include "features/settings/widgets/show_settings.h"
#include "features/transcription/providers/audio_settings_notifier.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/transcription/widgets/audio_section.h"
#include "platform/sqlite/sql_connection.h"
#include "service/api/api_router.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

namespace {

// putsTo compares these strings whole with the path of each handled request, so a route moved in
// the service shows up here as a count of 0.
constexpr auto kDisplayPath = "/api/v1/user/display-settings";
constexpr auto kEnginePath = "/api/v1/user/transcription-engine";

// A microphone with two inputs that records nothing.
struct QuietRecorder : MicRecorder {
    // Finishes without suspending. The two entries are what ready() waits for, and their labels
    // are the ones the tests hand to setDraftMicLabel, so renaming one here means changing those
    // tests too.
    QCoro::Task<QList<InputDevice>> listInputDevices() override
    {
        co_return QList<InputDevice> {{"usb-1", "USB Mic"}, {"builtin", "Built-in Microphone"}};
    }
    // Ignores the device asked for and delivers no sound; the flag alone changes. Starting
    // therefore succeeds for either input, and a failed start has to come from the speech
    // service's script.
    QCoro::Task<> start(std::optional<QString>) override
    {
        recording = true;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        recording = false;
        co_return;
    }
    bool isRecording() const override { return recording; }
    void dispose() override { recording = false; }
    bool recording = false;
};

} // namespace

class SettingsWindowTest : public SessionUsageFixture {
protected:
    // The container is made global and the overrides are set before a test reads its first
    // provider in ready(), so the real microphone factory and speech address are replaced before
    // they could be used.
    SettingsWindowTest()
    {
        ProviderContainer::setGlobal(&container);
        // QSettings outlives the container and the process, so a start time, microphone label or
        // recording path left by an earlier run would change what the window opens with. The
        // destructor removes the same three keys again.
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
        QSettings().remove(QLatin1String(kAudioInputFileKey));
        container.overrideWith(
            sttBaseUrlProvider, [this](Ref&) { return localService().sttBaseUrl(); });
        container.overrideWith(micRecorderFactoryProvider, [](Ref&) -> MicRecorderFactory {
            return [] { return std::make_unique<QuietRecorder>(); };
        });
        // Hands out a null manager, so tests that start transcription do so without a wakelock.
        container.overrideWith(
            wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
        // Begins with a default script; ARefusedRestartIsAFailedSaveAndLeavesTranscriptionStopped
        // replaces it with one that refuses keys.
        localService().stt().setScript({});
        // Runs once the service has handled a request, so a refused PUT is recorded with its
        // status as well. The lambda holds this and appends to a member, which is why the
        // destructor takes it out first.
        localService().router().setHandledObserver([this](const service::HandledRequest& r) {
            if (r.method == service::HttpMethod::Put)
                puts.append({r.path, r.status});
        });
        useTheme(false);
        window.resize(1200, 900);
        window.show();
    }
    // The order matters: the observer goes while puts still exists, the window closes and the
    // controller is dropped while the container is still global, and the global pointer is cleared
    // last. The window member itself is destroyed after this body but before the container in the
    // base class.
    ~SettingsWindowTest() override
    {
        localService().router().setHandledObserver({});
        window.close();
        container.invalidate(transcriptionControllerProvider);
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
        QSettings().remove(QLatin1String(kAudioInputFileKey));
        ProviderContainer::setGlobal(nullptr);
    }

    // Must return void, because ASSERT_TRUE leaves the function with a plain return. Tests call it
    // before open(), so the window starts with a signed-in user, a filled microphone list and a
    // controller that has its permissions.
    void ready()
    {
        ASSERT_TRUE(signIn());
        (void)container.read(micSelectorProvider);
        // Two is the number of inputs QuietRecorder lists. The list arrives asynchronously after
        // the first read of the provider, so a window opened earlier could meet an empty one.
        ASSERT_TRUE(waitFor([this] { return mic().state().devices.size() == 2; }));
        (void)controller();
        ASSERT_TRUE(waitFor([this] { return controller().state().permissionsReady; }));
        clock.flush();
    }
    TranscriptionController& controller()
    {
        return container.read(transcriptionControllerProvider);
    }
    MicSelector& mic() { return container.read(micSelectorProvider); }
    // The settings in effect, as opposed to the window's draft. It returns a reference into the
    // notifier, so compare it at once instead of keeping it across a change.
    const DisplaySettings& live()
    {
        return container.read(displaySettingsNotifierProvider).state();
    }

    // Opens the window the way the shell does and keeps its completion.
    SettingsModal* open(bool colourDialog = false)
    {
        // Replaces the task of the previous opening, so completion always speaks of the newest
        // window.
        completion.emplace(showSettings(&window, colourDialog));
        QApplication::processEvents();
        // findChild returns the first match, so wait for closed() before opening again; otherwise
        // the old window could be the one found.
        return window.findChild<SettingsModal*>();
    }
    bool closed()
    {
        // Waits until the modal is no longer a child of the window, which is more than isClosed()
        // tells. Once this is true the old modal pointer must not be used, and values needed later
        // have to be copied out beforehand.
        return waitFor([this] { return !window.findChild<SettingsModal*>(); });
    }
    // Counts attempts whatever their status: an engine PUT answered with 422 still adds one. Tests
    // with several saves call puts.clear() between them to count from zero.
    int putsTo(const char* path) const
    {
        int n = 0;
        for (const auto& [p, status] : puts)
            n += p == QLatin1String(path) ? 1 : 0;
        return n;
    }
    // Counts the notification widgets still in the window whose message matches exactly. Earlier
    // ones add up: three successful saves in one test are expected to give 3.
    int toasts(const QString& message)
    {
        int n = 0;
        for (NotificationOverlay* toast : window.findChildren<NotificationOverlay*>())
            n += toast->content().message == message ? 1 : 0;
        return n;
    }
    void save(SettingsModal* modal) { clickAt(modal->saveButton()); }
    // Every request the program made has its reply: a save that was going to go out has.
    bool networkIdle() { return waitForIdleNetwork(*container.read(apiClientProvider).network()); }

    // Initialised before the constructor body runs, so the clock is already replaced when the
    // other overrides are set and the window is shown.
    FakeClock& clock = useFakeClock(container);
    QWidget window;
    // Optional because no task exists until the first open(). The tests check isReady() to see
    // that whoever awaits showSettings is released when the window closes.
    std::optional<QCoro::Task<void>> completion;
    QList<QPair<QString, int>> puts;
};

TEST_F(SettingsWindowTest, OpensAsACardInsideTheWindowAndAClickOutsideCancels)
{
    ready();
    SettingsModal* modal = open();
    ASSERT_TRUE(modal);
    // The modal covers the whole window and the card lies on top of it, so a click near the
    // modal's corner lands beside the card.
    EXPECT_EQ(modal->geometry(), window.rect());
    EXPECT_EQ(modal->card()->size(), QSize(900, 680));
    EXPECT_EQ(modal->tab(), 0);
    ASSERT_TRUE(modal->displayPanel());
    EXPECT_EQ(modal->statusLabel()->text(), "No changes");
    EXPECT_FALSE(modal->saveButton()->isEnabled());
    EXPECT_EQ(modal->draftMicLabel(), "__default__");

    // A narrow window keeps the card 24 px inside.
    window.resize(599, 500);
    QApplication::processEvents();
    // With 24 px on each side the card is 599 - 48 = 551 wide and 500 - 48 = 452 high, in place of
    // the 900 by 680 it has when there is room.
    EXPECT_EQ(modal->card()->geometry(), QRect(24, 24, 599 - 48, 500 - 48));

    // Tabs: Audio shows the section over the draft; back on Display the target is the verse.
    modal->displayPanel()->setTarget(DisplayPanel::StyleTarget::reference);
    clickAt(modal->sidebarItem(2));
    ASSERT_TRUE(modal->shortcutsTab());
    // Dividers stand between rows, so seven rows have six.
    EXPECT_EQ(modal->shortcutsTab()->rows().size(), 7);
    EXPECT_EQ(modal->shortcutsTab()->dividers().size(), 6);
    clickAt(modal->sidebarItem(1));
    ASSERT_TRUE(modal->audioSection());
    clickAt(modal->sidebarItem(0));
    // Asked for again after the change of tab, as the panel from before may be gone. The target
    // set to reference above must not survive the round trip.
    ASSERT_TRUE(modal->displayPanel());
    EXPECT_EQ(modal->displayPanel()->target(), DisplayPanel::StyleTarget::verse);

    clickAt(modal, QPoint(5, 5));
    EXPECT_TRUE(closed());
    EXPECT_TRUE(completion->isReady());
    EXPECT_TRUE(puts.isEmpty());
}

// A click beside the card, Escape and the close icon each ask before unsaved changes go:
// keeping on editing (also a click beside the question) leaves the window and its working
// copy; discarding closes it and sends nothing; saving sends the working copy and closes.
TEST_F(SettingsWindowTest, AWayOutWithUnsavedChangesAsksToKeepEditingDiscardOrSave)
{
    ready();
    struct Way {
        const char* name;
        std::function<void(SettingsModal*)> leave;
    };
    // The same three ways are used twice: first with a changed draft, where each must ask, and at
    // the end with a clean one, where each must close directly.
    const QList<Way> ways {
        {"click beside the card", [](SettingsModal* m) { clickAt(m, QPoint(5, 5)); }},
        {"Escape", [](SettingsModal* m) { QTest::keyClick(m, Qt::Key_Escape); }},
        {"close icon", [](SettingsModal* m) { clickAt(m->closeButton()); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        SettingsModal* modal = open();
        ASSERT_TRUE(modal);
        // Each pass ends by discarding, so the saved italic value is the same at the start of the
        // next one and a single click makes the draft dirty again.
        clickAt(modal->displayPanel()->italicToggle());
        ASSERT_EQ(modal->statusLabel()->text(), "Editing \u2014 unsaved changes");

        way.leave(modal);
        QApplication::processEvents();
        ASSERT_TRUE(modal->unsavedQuestion());
        EXPECT_FALSE(modal->isClosed());
        EXPECT_EQ(modal->unsavedQuestion()->titleLabel()->text(), "Unsaved changes");
        clickAt(modal->unsavedQuestion()->keepEditingButton());
        QApplication::processEvents();
        EXPECT_FALSE(modal->unsavedQuestion());
        ASSERT_FALSE(modal->isClosed());
        EXPECT_EQ(modal->statusLabel()->text(), "Editing \u2014 unsaved changes");

        way.leave(modal);
        QApplication::processEvents();
        ASSERT_TRUE(modal->unsavedQuestion());
        // This click lands on the question's own barrier, not on the modal below it, so it counts
        // as keeping on editing and not as another attempt to leave.
        clickAt(modal->unsavedQuestion(), QPoint(3, 3));
        QApplication::processEvents();
        ASSERT_FALSE(modal->isClosed());
        EXPECT_TRUE(modal->draft().verse.italic != modal->saved().verse.italic);

        way.leave(modal);
        QApplication::processEvents();
        ASSERT_TRUE(modal->unsavedQuestion());
        clickAt(modal->unsavedQuestion()->discardButton());
        EXPECT_TRUE(closed());
        EXPECT_TRUE(completion->isReady());
        EXPECT_TRUE(puts.isEmpty());
    }

    SettingsModal* modal = open();
    clickAt(modal->displayPanel()->italicToggle());
    // Copied before saving, because the modal and its draft are gone by the time the live value is
    // compared.
    const bool italic = modal->draft().verse.italic;
    clickAt(modal, QPoint(5, 5));
    QApplication::processEvents();
    ASSERT_TRUE(modal->unsavedQuestion());
    clickAt(modal->unsavedQuestion()->saveButton());
    EXPECT_TRUE(closed());
    // Exactly one PUT in the whole test so far: the three discarded rounds sent none.
    ASSERT_TRUE(waitFor([&] { return putsTo(kDisplayPath) == 1; }));
    EXPECT_EQ(live().verse.italic, italic);

    // Without unsaved changes every way out closes at once.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        modal = open();
        way.leave(modal);
        EXPECT_FALSE(window.findChild<UnsavedChangesAlert*>());
        EXPECT_TRUE(closed());
    }
}

TEST_F(SettingsWindowTest, TheColourDialogOpensAtOnceAndItsPicksMakeTheDraftSolid)
{
    ready();
    // Starts from a transparent background so that the change of mode to solid can be put down to
    // the pick itself.
    container.read(displaySettingsNotifierProvider)
        .applyRemote(DisplaySettings {}.copyWith({.bgMode = BackgroundMode::transparent}));
    SettingsModal* modal = open(true);
    ASSERT_TRUE(modal);
    ASSERT_TRUE(waitFor([&] { return modal->bgColorDialog() != nullptr; }));
    EXPECT_EQ(modal->tab(), 0);
    ColorPickerPopover* picker = modal->bgColorDialog()->picker();
    clickAt(picker->palette()->cell(2));
    EXPECT_EQ(modal->draft().bgMode, BackgroundMode::solid);
    EXPECT_EQ(modal->draft().bgColor, kSettingsPalette[2]);
    // A second pick through the same picker shows that the dialog stays open after the first one
    // and that the later colour replaces the earlier.
    clickAt(picker->palette()->cell(3));
    EXPECT_EQ(modal->draft().bgColor, kSettingsPalette[3]);
    EXPECT_TRUE(modal->isDirty());
    EXPECT_EQ(modal->statusLabel()->text(), QStringLiteral("Editing \u2014 unsaved changes"));
    EXPECT_EQ(modal->displayPanel()->preview()->settings(), modal->draft());
    // The dialog's barrier closes only the dialog.
    clickAt(modal->bgColorDialog(), QPoint(3, 3));
    EXPECT_TRUE(waitFor([&] { return modal->bgColorDialog() == nullptr; }));
    EXPECT_FALSE(modal->isClosed());
    // The live settings did not move.
    EXPECT_EQ(live().bgMode, BackgroundMode::transparent);
}

TEST_F(SettingsWindowTest, ChangesUndoneByHandAreCleanAndResetThenCancelSendsNothing)
{
    ready();
    SettingsModal* modal = open();
    // A change elsewhere meanwhile does not move the working copy.
    container.read(displaySettingsNotifierProvider)
        .applyRemote(DisplaySettings {}.copyWith({.bgColor = 0xFF112233}));
    EXPECT_EQ(modal->draft(), DisplaySettings {});

    clickAt(modal->displayPanel()->kjvSwitch());
    EXPECT_TRUE(modal->saveButton()->isEnabled());
    // Dirty is a comparison with the saved values, not a flag set by the first edit: switching
    // twice brings the draft back to equal, and Save is disabled again.
    clickAt(modal->displayPanel()->kjvSwitch());
    EXPECT_EQ(modal->statusLabel()->text(), "No changes");
    EXPECT_FALSE(modal->saveButton()->isEnabled());
    modal->setDraftMicLabel("USB Mic");
    EXPECT_TRUE(modal->isAudioDirty());
    modal->setDraftMicLabel("__default__");
    EXPECT_FALSE(modal->isDirty());

    clickAt(modal->displayPanel()->italicToggle());
    clickAt(modal->resetButton());
    // The window opened on default settings, so the reset draft equals the saved one and Cancel
    // closes without a question.
    EXPECT_EQ(modal->draft(), DisplaySettings {});
    EXPECT_EQ(modal->draftEngine(), "cloud1");
    EXPECT_FALSE(modal->isDirty());
    clickAt(modal->cancelButton());
    EXPECT_TRUE(closed());
    // Absence can be checked only once the network is idle; a PUT still on its way would otherwise
    // be missed.
    ASSERT_TRUE(networkIdle());
    EXPECT_TRUE(puts.isEmpty());
}

TEST_F(SettingsWindowTest, SaveSendsTheDraftAtOnceAndAudioOnlyWhenChanged)
{
    // Written before ready() signs in, so the engine is already 'old' when the user's settings are
    // loaded. It gives the later choice of "cloud1" something to differ from.
    localService().store().database().execute(
        QStringLiteral("UPDATE users SET transcription_engine = 'old' WHERE id = ?"), user().id);
    ready();
    SettingsModal* modal = open();
    EXPECT_EQ(modal->savedEngine(), "old");
    clickAt(modal->displayPanel()->underlineToggle());
    const DisplaySettings draft = modal->draft();
    save(modal);
    // The display settings go out at once, not after the writer's delay.
    EXPECT_TRUE(closed());
    // Checked without waiting: the service must have handled the PUT by the time the window is
    // gone.
    EXPECT_EQ(putsTo(kDisplayPath), 1);
    EXPECT_EQ(putsTo(kEnginePath), 0);
    EXPECT_EQ(live(), draft);
    EXPECT_EQ(toasts(QString::fromLatin1(SettingsModal::kSavedMessage)), 1);

    // Engine and microphone through the Audio tab.
    puts.clear();
    modal = open();
    clickAt(modal->sidebarItem(1));
    modal->audioSection()->engineDropdown()->toggle();
    ASSERT_TRUE(modal->audioSection()->engineDropdown()->popover());
    clickAt(modal->audioSection()->engineDropdown()->popover()->rows()[0]);
    EXPECT_EQ(modal->draftEngine(), "cloud1");
    modal->setDraftMicLabel("Built-in Microphone");
    // The draft label does not touch the selector; the default input stays in use until Save.
    EXPECT_EQ(mic().state().useDefault, true);
    save(modal);
    EXPECT_TRUE(closed());
    // One display PUT although no display setting was changed this time: that step belongs to each
    // save, while the engine is sent when it differs.
    EXPECT_EQ(putsTo(kDisplayPath), 1);
    EXPECT_EQ(putsTo(kEnginePath), 1);
    EXPECT_EQ(container.read(audioSettingsNotifierProvider).state().engine, "cloud1");
    ASSERT_TRUE(mic().state().selected);
    EXPECT_EQ(mic().state().selected->label, "Built-in Microphone");

    // A microphone that is gone: the rest is saved and the microphone stays.
    puts.clear();
    modal = open();
    EXPECT_EQ(modal->savedMicLabel(), "Built-in Microphone");
    clickAt(modal->displayPanel()->boldToggle());
    modal->setDraftMicLabel("Unplugged Mic");
    save(modal);
    EXPECT_TRUE(closed());
    EXPECT_EQ(putsTo(kDisplayPath), 1);
    // A label that matches no device leaves the earlier selection alone, and the saved message
    // still appears, so this is not treated as a failure.
    EXPECT_EQ(mic().state().selected->label, "Built-in Microphone");
    EXPECT_EQ(toasts(QString::fromLatin1(SettingsModal::kSavedMessage)), 3);
}

// An operator rehearses from a file: the switch asks for a recording (on only once one is
// chosen), Save keeps it for the recorders made from then on, and switching off goes back to
// the microphone.
TEST_F(SettingsWindowTest, ARecordingChosenInTheAudioTabReplacesTheMicrophone)
{
    std::optional<QString> nextPick;
    int picks = 0;
    // Set before ready() so the real file dialog is not reached. The lambdas refer to nextPick and
    // picks, so the test steers the next answer by assigning nextPick; while it is empty, the
    // picker acts as if dismissed.
    container.overrideWith(recordingFilePickerProvider, [&](Ref&) {
        return RecordingFilePicker([&](QWidget*) -> QCoro::Task<std::optional<QString>> {
            ++picks;
            std::optional<QString> picked = nextPick;
            co_return picked;
        });
    });
    ready();
    SettingsModal* modal = open();
    clickAt(modal->sidebarItem(1));
    AudioSection* audio = modal->audioSection();
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->recordingSwitch()->isChecked());
    EXPECT_EQ(audio->recordingFileLabel()->text(), "No file chosen");

    // Dismissing the picker leaves the microphone.
    clickAt(audio->recordingSwitch());
    // Waits for the picker to have been asked and then lets its empty answer arrive; checking the
    // switch earlier would prove nothing about the dismissal.
    ASSERT_TRUE(waitFor([&] { return picks == 1; }));
    QApplication::processEvents();
    EXPECT_FALSE(audio->recordingSwitch()->isChecked());
    EXPECT_FALSE(modal->isAudioDirty());

    nextPick = QStringLiteral("/srv/rehearsal/sunday sermon.wav");
    clickAt(audio->recordingSwitch());
    ASSERT_TRUE(waitFor([&] { return audio->recordingSwitch()->isChecked(); }));
    EXPECT_EQ(audio->recordingFileLabel()->text(), "sunday sermon.wav");
    EXPECT_EQ(modal->draftRecordingPath(), *nextPick);
    EXPECT_TRUE(modal->isAudioDirty());
    EXPECT_TRUE(audioInputFile().isEmpty()) << "nothing is kept before Save";
    save(modal);
    EXPECT_TRUE(closed());
    EXPECT_EQ(audioInputFile(), *nextPick);
    // A recording makes the audio part dirty but is kept locally, so no engine PUT goes out.
    EXPECT_EQ(putsTo(kEnginePath), 0);

    // Shown again on the next opening; another file through the button, then off.
    modal = open();
    clickAt(modal->sidebarItem(1));
    audio = modal->audioSection();
    EXPECT_TRUE(audio->recordingSwitch()->isChecked());
    nextPick = QStringLiteral("/srv/rehearsal/evening.wav");
    clickAt(audio->chooseRecordingButton());
    ASSERT_TRUE(waitFor([&] { return modal->draftRecordingPath() == *nextPick; }));
    clickAt(audio->recordingSwitch());
    EXPECT_FALSE(audio->recordingSwitch()->isChecked());
    EXPECT_TRUE(modal->draftRecordingPath().isEmpty());
    // The saved path is still the sermon from the first save while the draft is now empty, so
    // there is a change to save.
    EXPECT_TRUE(modal->isAudioDirty());
    save(modal);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(audioInputFile().isEmpty());
    // Three questions in all: the dismissed one, the sermon and the evening file. Switching off
    // asked nothing.
    EXPECT_EQ(picks, 3);
}

TEST_F(SettingsWindowTest, AFailedSaveKeepsTheWindowAndASecondSaveRepeatsEveryStep)
{
    ready();
    SettingsModal* modal = open();
    clickAt(modal->displayPanel()->italicToggle());
    // The service knows no such engine: 422.
    modal->setDraftEngine("cloud9");
    const DisplaySettings draft = modal->draft();
    save(modal);
    // The refusal is known only after the service replies, so the message is waited for before the
    // state of the window is checked.
    ASSERT_TRUE(
        waitFor([&] { return toasts(QString::fromUtf8(SettingsModal::kFailedMessage)) == 1; }));
    EXPECT_FALSE(modal->isClosed());
    EXPECT_FALSE(modal->isSaving());
    EXPECT_TRUE(modal->saveButton()->isEnabled());
    EXPECT_EQ(modal->draft(), draft);
    EXPECT_EQ(modal->draftEngine(), "cloud9");
    EXPECT_EQ(putsTo(kDisplayPath), 1);
    EXPECT_EQ(putsTo(kEnginePath), 1);
    // The display step had already taken effect.
    EXPECT_EQ(live(), draft);

    save(modal);
    ASSERT_TRUE(
        waitFor([&] { return toasts(QString::fromUtf8(SettingsModal::kFailedMessage)) == 2; }));
    // The second save sends the display settings again although they were accepted the first time;
    // neither step is remembered as done.
    EXPECT_EQ(putsTo(kDisplayPath), 2);
    EXPECT_EQ(putsTo(kEnginePath), 2);
}

TEST_F(SettingsWindowTest, ClosingDuringSaveRaisesNothing)
{
    ready();
    SettingsModal* modal = open();
    clickAt(modal->displayPanel()->boldToggle());
    save(modal);
    // Checked before events are processed, while the reply is still outstanding; a wait here could
    // let the save finish and the window close.
    EXPECT_TRUE(modal->isSaving());
    EXPECT_EQ(modal->statusLabel()->text(), QStringLiteral("Saving\u2026"));
    EXPECT_FALSE(modal->cancelButton()->isEnabled());
    EXPECT_FALSE(modal->resetButton()->isEnabled());
    EXPECT_TRUE(modal->saveButton()->text().isEmpty());
    // During a save this closes the window without the unsaved-changes question. The request is
    // not called back: the PUT still reaches the service, but no saved message follows.
    clickAt(modal, QPoint(3, 3));
    EXPECT_TRUE(closed());
    ASSERT_TRUE(waitFor([&] { return putsTo(kDisplayPath) == 1; }));
    ASSERT_TRUE(networkIdle()); // the save has its reply
    EXPECT_EQ(toasts(QString::fromLatin1(SettingsModal::kSavedMessage)), 0);
}

TEST_F(SettingsWindowTest, WhileTranscribingAnAudioChangeAsksAndContinueRestarts)
{
    ready();
    runTask(controller().start());
    ASSERT_TRUE(controller().state().isListening);
    QStringList stops;
    QObject::connect(&controller(), &TranscriptionController::stopped, &window,
        [&](const QString& reason) { stops << reason; });

    // A display-only change asks nothing and restarts nothing.
    SettingsModal* modal = open();
    clickAt(modal->displayPanel()->boldToggle());
    save(modal);
    EXPECT_EQ(modal->restartQuestion(), nullptr);
    EXPECT_TRUE(closed());
    EXPECT_TRUE(stops.isEmpty());

    puts.clear();
    modal = open();
    modal->setDraftMicLabel("USB Mic");
    // Cancel, then a click outside: nothing is saved and the working copy stays.
    for (const bool outside : {false, true}) {
        save(modal);
        ConfirmAlert* question = modal->restartQuestion();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->titleLabel()->text(), "Change while recording?");
        if (outside)
            clickAt(question, QPoint(2, 2));
        else
            clickAt(question->cancelButton());
        QApplication::processEvents();
        EXPECT_FALSE(modal->isClosed());
        EXPECT_FALSE(modal->isSaving());
        EXPECT_EQ(modal->draftMicLabel(), "USB Mic");
    }
    ASSERT_TRUE(networkIdle());
    EXPECT_TRUE(puts.isEmpty());

    save(modal);
    ASSERT_TRUE(modal->restartQuestion());
    clickAt(modal->restartQuestion()->confirmButton());
    EXPECT_TRUE(closed());
    // Exactly one stop, with the settings change as its reason; the display-only save and the two
    // declined questions added none.
    EXPECT_EQ(stops, QStringList {"settings_change"});
    ASSERT_TRUE(waitFor([this] { return controller().state().isListening; }));
    EXPECT_EQ(mic().state().selected->label, "USB Mic");
    EXPECT_EQ(putsTo(kDisplayPath), 1);
}

TEST_F(SettingsWindowTest, ARefusedRestartIsAFailedSaveAndLeavesTranscriptionStopped)
{
    ready();
    runTask(controller().start());
    ASSERT_TRUE(controller().state().isListening);
    SettingsModal* modal = open();
    modal->setDraftMicLabel("USB Mic");
    // Set after transcription has started, so the first start succeeds and the refusal meets only
    // the restart.
    localService().stt().setScript({.refuseKeys = true});
    save(modal);
    clickAt(modal->restartQuestion()->confirmButton());
    ASSERT_TRUE(
        waitFor([&] { return toasts(QString::fromUtf8(SettingsModal::kFailedMessage)) == 1; }));
    EXPECT_FALSE(modal->isClosed());
    // The running session is stopped before the new one is tried, and a failed restart does not
    // bring it back.
    EXPECT_FALSE(controller().state().isListening);
}

// The Shortcuts tab lists the program's seven shortcuts in order, each with its keys, what it
// does and where it works; on Linux the search shortcut names Ctrl.
TEST(ShortcutsTabTest, EachRowShowsItsKeysActionAndScope)
{
    ShortcutsTab tab(false);
    ASSERT_EQ(tab.rows().size(), int(ShortcutsTab::shortcuts().size()));
    for (int i = 0; i < tab.rows().size(); ++i) {
        const ShortcutInfo& info = ShortcutsTab::shortcuts()[size_t(i)];
        QStringList texts;
        // findChildren returns siblings in the order they were added, so a row must create its
        // labels as keys, action, scope. Another label in a row would make the list differ.
        for (const QLabel* label : tab.rows()[i]->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_EQ(texts,
            (QStringList {QString::fromUtf8(info.keys), QString::fromUtf8(info.action),
                QString::fromUtf8(info.scope)}))
            << i;
    }
    // Indexes count from zero, so this is the fifth shortcut and the next check is the fourth;
    // inserting one ahead of them shifts both.
    EXPECT_STREQ(ShortcutsTab::shortcuts()[4].keys, "Ctrl + F");
    EXPECT_STREQ(ShortcutsTab::shortcuts()[3].action, "Send the Preview selection to Live");
}
