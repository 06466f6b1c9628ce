/*
 * Drives the transcription widgets as an operator would, with mouse clicks, sliders and keys,
 * against a real provider container and a local service. The fixture replaces the microphone, the
 * clock and the speech address, so a test scripts what the speech service says, advances time by
 * hand and then reads widgets, provider state and clipboard. Network work still needs the real
 * event loop, which is why many steps wait for a condition while timers are stepped with
 * clock.advance(). A test signs in through ready() before it shows its widget, and several feed
 * remote lines or detections straight into the controller to skip the audio path. The two picture
 * tests at module level paint into images and need no fixture.
 */
#include "core/config/app_router.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/style/app_colors.h"
#include "core/ui/app_notification.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_dropdown.h"
#include "core/ui/small_components.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/transcription/models/transcription_panel_text.h"
#include "features/transcription/providers/audio_settings_notifier.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/speech_stream.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "features/transcription/widgets/audio_section.h"
#include "features/transcription/widgets/detections_panel.h"
#include "features/transcription/widgets/live_transcript_panel.h"
#include "features/transcription/widgets/session_control_button.h"
#include "features/transcription/widgets/song_detection_view.h"
#include "features/transcription/widgets/transcription_header_controls.h"
#include "features/transcription/widgets/usage_banner.h"
#include "features/transcription/widgets/usage_ring_indicator.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/widgets/verse_action_buttons.h"
#include "platform/sqlite/sql_connection.h"
#include "service/store/service_store.h"
#include "support/clock_animation_driver.h"
#include "support/fake_clock_provider.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QtMath>

using service::SttScript;
using service::SttScriptStep;

namespace {

// A microphone the test speaks into: started recorders are remembered and feed() sends silence
// from the running one.
struct MicBench {
    // Its tasks finish without suspending, so a start or stop has taken effect as soon as it is
    // awaited. The device id given to start() is ignored.
    struct Recorder : MicRecorder {
        explicit Recorder(MicBench& bench)
            : bench(bench)
        { }
        QCoro::Task<QList<InputDevice>> listInputDevices() override
        {
            // The bench's list is read at the time of the call, so a test plugs or unplugs a
            // device by editing mic.devices and then calling refresh() on the selector.
            QList<InputDevice> devices = bench.devices;
            co_return devices;
        }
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

        // The recorder belongs to whoever asked the factory for it; the bench must outlive it
        // because the device list is read through this reference.
        MicBench& bench;
        bool recording = false;
    };

    // Weak pointers, because the app owns the recorders and may delete them at any time. An entry
    // turns null then, and feed() skips it.
    QList<QPointer<MicRecorder>> recorders;
    QList<InputDevice> devices {{"usb-1", "USB Mic"}, {"builtin", "Built-in Microphone"}};

    // Sends 32 zero bytes per millisecond, 3200 by default, from the first recorder that is
    // running. Returns false when none is, so a call before the start does nothing.
    bool feed(int ms = 100) const
    {
        for (const auto& recorder : recorders) {
            if (recorder && recorder->isRecording()) {
                emit recorder->audioChunk(QByteArray(ms * 32, '\0'));
                return true;
            }
        }
        return false;
    }
};

// Finds toasts by their exact title among the window's descendants, so a toast counts only while
// it exists below that window. The list is empty when none matches, and callers check that before
// they index into it.
QList<NotificationOverlay*> toastsTitled(QWidget* window, const QString& title)
{
    QList<NotificationOverlay*> found;
    for (NotificationOverlay* toast : window->findChildren<NotificationOverlay*>()) {
        if (toast->content().title == title)
            found.append(toast);
    }
    return found;
}

} // namespace

// Holds one window, one microphone bench and the fake clock per test, on top of the signed-in
// service of the base fixture. Overrides are in place before a test body runs, so providers pick
// them up when first read.
class TranscriptionPanelsTest : public SessionUsageFixture {
protected:
    TranscriptionPanelsTest()
    {
        // The container is made global first and taken back last in the destructor, so code that
        // looks it up globally finds this test's one in between.
        ProviderContainer::setGlobal(&container);
        // QSettings outlives a test. A start time left there could make the timer resume an old
        // session, and a stored label would preselect a microphone, so both keys are removed here
        // and again at the end.
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
        container.overrideWith(
            sttBaseUrlProvider, [this](Ref&) { return localService().sttBaseUrl(); });
        // The factory hands out ownership of the recorder and leaves the bench a weak pointer to
        // it, which is how feed() later reaches a recorder the controller created.
        container.overrideWith(micRecorderFactoryProvider, [this](Ref&) -> MicRecorderFactory {
            return [this]() -> std::unique_ptr<MicRecorder> {
                auto recorder = std::make_unique<MicBench::Recorder>(mic);
                mic.recorders.append(recorder.get());
                return recorder;
            };
        });
        // No manager at all, so a running session doesn't touch the wakelock of the machine the
        // tests run on.
        container.overrideWith(
            wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
        localService().stt().setScript({});
        window.resize(520, 700);
    }
    ~TranscriptionPanelsTest() override
    {
        window.close();
        // The widget goes before the controller it watches, so invalidating the provider can't
        // reach a live panel. Deleting it also takes it out of the window's children, so the
        // window doesn't delete it a second time.
        delete content;
        container.invalidate(transcriptionControllerProvider);
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
        ProviderContainer::setGlobal(nullptr);
    }

    // Signs in, creates the controller by reading it and waits for its permission check. A failed
    // ASSERT here returns from this helper only; the calling test still runs on.
    void ready()
    {
        ASSERT_TRUE(signIn());
        controller();
        ASSERT_TRUE(waitFor([this] { return tx().permissionsReady; }));
        clock.flush();
    }
    TranscriptionController& controller()
    {
        // Read from the container on each call and not kept, so a controller rebuilt by its
        // provider is picked up.
        return container.read(transcriptionControllerProvider);
    }
    const TranscriptionState& tx() { return controller().state(); }
    // The widget is parented before the window is shown, so that it appears together with it, and
    // it gets the whole window area. Only one widget is remembered for deletion in the destructor,
    // so a test calls this once.
    template<typename W> W* show(W* widget)
    {
        content = widget;
        widget->setParent(&window);
        widget->setGeometry(0, 0, window.width(), window.height());
        window.show();
        QCoreApplication::processEvents();
        return widget;
    }
    // Alternates audio with real waiting, since the scripted replies travel over the network. It
    // makes at most 50 rounds of up to 50 ms, about 2.5 s of waiting, and returns whether the
    // condition holds in the end.
    bool speakUntil(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 50 && !condition(); ++i) {
            mic.feed();
            (void)QTest::qWaitFor(condition, 50);
        }
        return condition();
    }
    // Null while no such dialog exists under the window. A closed dialog can be found until it is
    // deleted, so tests wait for null before they ask for the next one.
    MultiDeviceDialog* dialog() { return window.findChild<MultiDeviceDialog*>(); }
    void clickAction(SessionControlButton* button)
    {
        // Aims at the action part of the button, which also shows the elapsed time; the centre of
        // the whole widget might miss it.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->actionRect().center());
    }
    // Another of the user's devices holds an open session.
    void startElsewhere()
    {
        // A second client with its own token for the same user opens the session, so to the
        // service it is a different device. The session stays in the store after this client is
        // gone, which is what the next start runs into.
        ApiClient other(localService().baseUrl(), clock);
        other.setToken(localService().store().issueToken(user().id).plainText);
        runTask(other.post(
            QStringLiteral("/api/v1/sessions"), QJsonObject {{"device_label", "Hall PC"}}));
    }

    // Initialised before the constructor body, so the container already has the fake clock when
    // the overrides are added. The bench is declared before the window and is therefore destroyed
    // after it.
    FakeClock& clock = useFakeClock(container);
    MicBench mic;
    QWidget window;
    QWidget* content = nullptr;
};

TEST_F(TranscriptionPanelsTest, StartShowsLinesAndTheInterimTextThenStops)
{
    // The last argument of say() marks a final line: the first text becomes a transcript line, the
    // second stays interim text.
    localService().stt().setScript({.connections = {{
                                        SttScriptStep::say(100, "In the beginning", true),
                                        SttScriptStep::say(200, "God created", false),
                                        // Stop waits for a last final that never comes.
                                        SttScriptStep::hangAtClose(),
                                    }}});
    ready();
    auto* panel = show(new LiveTranscriptPanel(container, false));
    EXPECT_FALSE(panel->showsList());
    EXPECT_EQ(panel->placeholderLabel()->text(), "Tap Start to begin streaming.");
    SessionControlButton* button = panel->sessionButton();
    EXPECT_EQ(button->actionLabel(), "Start");
    EXPECT_EQ(button->elapsedText(), "00:00:00");

    clickAction(button);
    // Starting needs answers from the service, so the test waits for the state instead of
    // expecting it right after the click.
    ASSERT_TRUE(waitFor([this] { return tx().isListening; }));
    EXPECT_EQ(panel->placeholderLabel()->text(), "Listening...");
    EXPECT_EQ(button->actionLabel(), "Stop");
    EXPECT_TRUE(button->hasTicker());
    // The ticker runs on the fake clock: 3000 ms advance it by exactly three seconds, however long
    // the start took in real time.
    clock.advance(3000);
    EXPECT_EQ(button->elapsedText(), "00:00:03");
    button->toggleSeconds();
    // With seconds hidden the same three seconds read as zero hours and zero minutes, and the
    // tooltip offers the way back.
    EXPECT_EQ(button->elapsedText(), "00:00");
    EXPECT_EQ(button->timeTooltip(), "Show seconds");
    button->toggleSeconds();

    ASSERT_TRUE(speakUntil([this] { return tx().currentPartial == "God created"; }));
    ASSERT_TRUE(panel->showsList());
    // One final line plus the interim text, which takes the last row and is told apart only by its
    // role. Copy is enabled by the final line.
    ASSERT_EQ(panel->model()->rowCount(), 2);
    EXPECT_EQ(panel->model()->index(0).data().toString(), "In the beginning");
    EXPECT_TRUE(panel->model()->index(1).data(TranscriptListModel::kIsPartialRole).toBool());
    EXPECT_TRUE(panel->copySlot()->action()->isEnabledAction());

    clickAction(button);
    // Listening ends at once, before the connection is closed, so the button has a third state
    // between Stop and Start.
    ASSERT_TRUE(waitFor([this] { return !tx().isListening; }));
    // While the last words are awaited the button says so, and a tap starts nothing.
    ASSERT_TRUE(waitFor([&] { return button->actionLabel() == "Stopping…"; }));
    EXPECT_TRUE(button->isStopping());
    clickAction(button);
    QCoreApplication::processEvents();
    EXPECT_FALSE(tx().isListening);
    // The script never closes the connection, so only the close timeout ends the stopping state.
    // Without this step the next wait would fail.
    clock.advance(SpeechStream::kCloseWait);
    ASSERT_TRUE(waitFor([&] { return button->actionLabel() == "Start"; }));
    EXPECT_FALSE(button->isStopping());
    EXPECT_FALSE(tx().isListening);
    EXPECT_FALSE(button->hasTicker());
    EXPECT_EQ(button->elapsedText(), "00:00:00");

    // Clearing empties the body to its placeholder.
    controller().clearTranscript();
    // Clearing removes the final line too, so the copy action has nothing left and turns off.
    EXPECT_FALSE(panel->showsList());
    EXPECT_FALSE(panel->copySlot()->action()->isEnabledAction());
}

TEST_F(TranscriptionPanelsTest, InterimTextAloneDoesNotEnableCopyAndCopiesCarryTheirStamps)
{
    ready();
    auto* panel = show(new LiveTranscriptPanel(container, true));
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);

    // The expected stamps are counted from the fake wall clock: the lines arrive 5 s and 65 s
    // after this moment.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(clock.wallMs());
    clock.advance(5000);
    controller().receiveRemoteTranscriptLine("first line");
    clock.advance(60000);
    controller().receiveRemoteTranscriptLine("second line");
    EXPECT_TRUE(panel->copySlot()->action()->isEnabledAction());

    // No session start is known yet, so the stamps are times of day. Once setRemoteStart() gives
    // one, the same lines are copied with elapsed times, without being received again.
    panel->copyTranscript();
    const QString wall
        = QStringLiteral("[%1] first line\n[%2] second line\n")
              .arg(start.addSecs(5).toString("HH:mm:ss"), start.addSecs(65).toString("HH:mm:ss"));
    EXPECT_EQ(clipboard->text(), wall);
    EXPECT_EQ(toastsTitled(&window, "Done").size(), 1);

    container.read(transcriptionTimerProvider).setRemoteStart(start);
    panel->copyTranscript();
    EXPECT_EQ(clipboard->text(), "[0:00:05] first line\n[0:01:05] second line\n");

    // The detections copy, with and without the session start.
    auto* detections = new DetectionsPanel(container, true, &window);
    // 257 s after the start is 4 min 17 s. The record has no version, so the copy names KJV.
    controller().receiveRemoteDetection(jsonObject(
        R"({"book": "John", "chapter": 3, "verse_start": 16, "confidence": 0.87,
            "verified": true, "text": "For God so loved", "first_detected_at": ")"
        + start.addSecs(257).toString(Qt::ISODate).toUtf8() + R"("})"));
    detections->copyAll();
    EXPECT_EQ(clipboard->text(), "[0:04:17] John 3:16 (KJV) · 87%\n\"For God so loved\"\n");
    container.read(transcriptionTimerProvider).setRemoteStart(std::nullopt);
    detections->copyAll();
    EXPECT_EQ(clipboard->text(),
        QStringLiteral("[%1] John 3:16 (KJV) · 87%\n\"For God so loved\"\n")
            .arg(start.addSecs(257).toString("HH:mm:ss")));
    // Two transcript copies and two detection copies make four toasts; no fake time has passed
    // that could have closed the earlier ones.
    EXPECT_EQ(toastsTitled(&window, "Done").size(), 4);
}

TEST_F(TranscriptionPanelsTest, TheBadgeCountsShownOfAllAndTheThresholdFilters)
{
    ready();
    auto* panel = show(new DetectionsPanel(container, false));
    // With no detections the badge is hidden instead of showing "0 / 0". Copy is off, while clear
    // stays available.
    EXPECT_FALSE(panel->badge()->isVisible());
    EXPECT_FALSE(panel->copySlot()->action()->isEnabledAction());
    EXPECT_TRUE(panel->clearAction()->isEnabledAction());
    EXPECT_EQ(panel->placeholderLabel()->text(), "Tap Start to begin detecting.");

    // Three records for the default threshold of 0.5: Genesis is confident but not verified,
    // Romans is verified but under it, John lies exactly on it. Only John is shown, yet the badge
    // counts all three.
    controller().receiveRemoteDetection(
        jsonObject(R"({"book": "Genesis", "chapter": 1, "verse_start": 1, "confidence": 0.9})"));
    controller().receiveRemoteDetection(jsonObject(
        R"({"book": "Romans", "chapter": 8, "verse_start": 28, "confidence": 0.45, "verified": true})"));
    controller().receiveRemoteDetection(jsonObject(
        R"({"book": "John", "chapter": 3, "verse_start": 16, "confidence": 0.5, "verified": true})"));
    EXPECT_TRUE(panel->badge()->isVisible());
    EXPECT_EQ(panel->badge()->text(), "1 / 3");
    ASSERT_EQ(panel->model()->rowCount(), 1);
    EXPECT_EQ(panel->model()->displayAt(0).label(), "John 3:16");
    EXPECT_EQ(panel->thresholdLabel()->text(), "50%");
    EXPECT_TRUE(panel->copySlot()->action()->isEnabledAction());

    // The slider moves in steps of 0.1 from 0.2 to 0.7.
    panel->slider()->setValue(4);
    // Position n stands for 0.2 + n * 0.1, so 4 gives 0.6. That hides John as well, and the panel
    // swaps the list for another body.
    EXPECT_DOUBLE_EQ(tx().threshold, 0.6);
    EXPECT_EQ(panel->badge()->text(), "0 / 3");
    EXPECT_NE(panel->currentBody(), panel->listView());
    EXPECT_EQ(panel->thresholdLabel()->text(), "60%");
    panel->slider()->setValue(2);
    // Position 2 is 0.4, which lets Romans at 0.45 in beside John. Genesis stays out at any
    // position because it isn't verified.
    EXPECT_EQ(panel->badge()->text(), "2 / 3");
    EXPECT_EQ(panel->currentBody(), panel->listView());

    // The eye shows the trigger text; interim transcript updates do not rebuild the list.
    const int rebuilds = panel->rebuildCount();
    controller().receiveRemoteTranscriptLine("and in john three sixteen");
    EXPECT_EQ(panel->rebuildCount(), rebuilds);
    QTest::mouseClick(panel->eyeToggle(), Qt::LeftButton);
    EXPECT_TRUE(tx().showSourceText);
    EXPECT_EQ(panel->eyeToggle()->tooltipText(), "Hide source text");

    controller().clearDetections();
    EXPECT_FALSE(panel->badge()->isVisible());
    EXPECT_FALSE(panel->copySlot()->action()->isEnabledAction());
}

// A verse auto mode staged from doubted words sits under the default threshold: its card is
// listed while it is in preview or live, and leaves with it.
TEST_F(TranscriptionPanelsTest, AStagedVerseKeepsItsCardUnderTheThreshold)
{
    ready();
    auto* panel = show(new DetectionsPanel(container, false));
    controller().receiveRemoteDetection(jsonObject(
        R"({"book": "John", "chapter": 3, "verse_start": 16, "confidence": 0.4, "verified": true,
            "text": "For God so loved the world"})"));
    // 0.4 is under the default 0.5, so without staging the card is counted but not listed.
    EXPECT_EQ(panel->badge()->text(), "0 / 1");
    VersesController& verses = container.read(versesControllerProvider);
    const VerseRef john {.book = "John",
        .chapter = 3,
        .verse = 16,
        .text = "For God so loved the world",
        .version = "KJV"};
    const VerseRef romans {.book = "Romans", .chapter = 8, .verse = 28, .text = "And we know"};

    // The second argument chooses the place: false stages to preview, true sends live. In preview
    // the card is listed despite its confidence and carries the action row.
    runTask(verses.stageDetectionRef(john, false, true));
    EXPECT_EQ(panel->badge()->text(), "1 / 1");
    ASSERT_EQ(panel->model()->rowCount(), 1);
    EXPECT_EQ(panel->currentBody(), panel->listView());
    EXPECT_EQ(panel->model()->previewRow(), 0);
    EXPECT_NE(panel->actionRow(), nullptr);

    // John goes live and Romans then takes the preview. The card must now be kept by the live
    // verse alone. Romans has no detection record, so the total stays at 1.
    runTask(verses.stageDetectionRef(john, true, true));
    runTask(verses.stageDetectionRef(romans, false, true));
    EXPECT_EQ(panel->badge()->text(), "1 / 1"); // live still
    // Romans replaces John as the live verse. John is in neither place any more, and the threshold
    // hides its card again.
    runTask(verses.stageDetectionRef(romans, true, true));
    EXPECT_EQ(panel->badge()->text(), "0 / 1");
    EXPECT_NE(panel->currentBody(), panel->listView());
}

TEST_F(TranscriptionPanelsTest, CardsStageToPreviewOrLiveAndThePreviewCardCarriesTheActions)
{
    ready();
    auto* panel = show(new DetectionsPanel(container, false));
    controller().receiveRemoteDetection(jsonObject(
        R"({"book": "Psalms", "chapter": 23, "verse_start": 1, "confidence": 0.8,
            "verified": true, "text": "The LORD is my shepherd"})"));
    controller().receiveRemoteDetection(jsonObject(
        R"({"book": "John", "chapter": 3, "verse_start": 16, "verse_end": 18, "confidence": 0.875,
            "verified": true, "version": "KJV", "text": "For God [so] loved the world"})"));
    // Both cards pass the threshold, with the newest first: John came last and is row 0, Psalms is
    // row 1.
    ASSERT_EQ(panel->model()->rowCount(), 2);
    EXPECT_EQ(panel->actionRow(), nullptr);

    QListView* list = panel->listView();
    // Clicks go to the viewport, because visualRect() gives positions in its coordinates and not
    // in those of the list's frame.
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {}, list->visualRect(panel->model()->index(0)).center());
    const VersesController& verses = container.read(versesControllerProvider);
    ASSERT_TRUE(verses.previewVerse().has_value());
    // The preview keeps the whole range, while the passage search below is asked for its first
    // verse only.
    EXPECT_EQ(verses.previewVerse()->displayRef(), "John 3:16-18 (KJV)");
    EXPECT_FALSE(verses.liveVerse().has_value());
    EXPECT_EQ(container.read(passageSearchProvider).state().lastQuery, "John 3:16");
    ASSERT_NE(panel->actionRow(), nullptr);
    EXPECT_EQ(panel->model()->previewRow(), 0);

    // The action row: deck takes the first verse with the range's text; copy drops brackets.
    const auto buttons = panel->actionRow()->findChildren<RoundActionButton*>();
    ASSERT_EQ(buttons.size(), 3);
    // The buttons are reached by position: 0 goes live, 1 adds to the deck, 2 copies. The size
    // check above guards these indexes.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    const QList<DeckItem>& deck = container.read(versesControllerProvider).state().deck;
    ASSERT_FALSE(deck.isEmpty());
    const auto* queued = std::get_if<DeckVerse>(&deck.last());
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->ref.verse, 16);
    EXPECT_FALSE(queued->ref.verseEnd);
    EXPECT_EQ(queued->ref.text, "For God [so] loved the world");
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
        "John 3:16-18 (KJV) \u2014 For God so loved the world");
    // Going live is finished asynchronously, so it is waited for, unlike the preview, which was
    // set within the click.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_TRUE(
        waitFor([&] { return container.read(versesControllerProvider).liveVerse().has_value(); }));

    // A double tap on the other card mirrors it and sends it live; the actions move with it.
    const QPoint second = list->visualRect(panel->model()->index(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(container.read(passageSearchProvider).state().lastQuery, "Psalms 23:1");
    // The position is asked for again, since the first click made this the preview card and the
    // rows may have moved when the action row changed cards.
    QTest::mouseDClick(
        list->viewport(), Qt::LeftButton, {}, list->visualRect(panel->model()->index(1)).center());
    EXPECT_TRUE(waitFor([&] {
        const auto& live = container.read(versesControllerProvider).liveVerse();
        return live && live->book == "Psalms";
    }));
    // The double click must not leave the search on another passage: it still mirrors the card
    // that went live.
    EXPECT_EQ(container.read(passageSearchProvider).state().lastQuery, "Psalms 23:1");
    EXPECT_EQ(panel->model()->previewRow(), 1);
    ASSERT_NE(panel->actionRow(), nullptr);
}

TEST_F(TranscriptionPanelsTest, TheSermonSongsSwitchTogglesOnlyFromTheOtherSegment)
{
    ready();
    auto* panel = show(new DetectionsPanel(container, true));
    SermonSongsPill* pill = panel->modePill();
    // The steps below need scripture as their start, so a song mode is switched back first.
    const DetectionMode before = container.read(detectionModeProvider).state();
    if (before == DetectionMode::song)
        container.read(detectionModeProvider).toggle();
    controller().receiveRemoteDetection(jsonObject(
        R"({"book": "John", "chapter": 3, "verse_start": 16, "confidence": 0.9, "verified": true})"));

    // Segment 0 is already chosen, so the mode must stay. A pill that toggled on any click would
    // switch to songs here.
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->segmentRect(0).center());
    EXPECT_EQ(container.read(detectionModeProvider).state(), DetectionMode::scripture);
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->segmentRect(1).center());
    EXPECT_EQ(container.read(detectionModeProvider).state(), DetectionMode::song);
    // The song view replaces only the body. The detection received before is kept, and the list
    // comes back when the mode is switched back.
    ASSERT_NE(panel->songView(), nullptr);
    EXPECT_EQ(panel->currentBody(), panel->songView());
    EXPECT_EQ(panel->badge()->text(), "1 / 1"); // header and badge stay
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->segmentRect(1).center());
    EXPECT_EQ(container.read(detectionModeProvider).state(), DetectionMode::song);
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->segmentRect(0).center());
    EXPECT_EQ(container.read(detectionModeProvider).state(), DetectionMode::scripture);
    EXPECT_EQ(panel->currentBody(), panel->listView());
}

TEST_F(TranscriptionPanelsTest, AConflictAsksAndEachChoiceDoesItsPart)
{
    ready();
    // The session is opened after sign-in and before the button is pressed, so the first start is
    // already refused as a conflict.
    startElsewhere();
    auto* button = show(new SessionControlButton(container, false));

    // Escape cancels: nothing starts.
    clickAction(button);
    ASSERT_TRUE(waitFor([this] { return dialog() != nullptr; }));
    // The name comes from the device_label the other client sent when it opened its session.
    EXPECT_TRUE(dialog()->messageLabel()->text().contains("\u201CHall PC\u201D"));
    QTest::keyClick(dialog(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(tx().isListening);
    EXPECT_EQ(button->actionLabel(), "Start");

    // Follow instead goes to the follow display without starting.
    ASSERT_TRUE(waitFor([this] { return dialog() == nullptr; }));
    clickAction(button);
    ASSERT_TRUE(waitFor([this] { return dialog() != nullptr; }));
    QTest::mouseClick(dialog()->followButton(), Qt::LeftButton);
    // Navigation may still be pending when the click returns, so either the current path or the
    // pending location is accepted.
    ASSERT_TRUE(waitFor([this] {
        return container.read(routerProvider).path() == "/follow/display"
            || container.read(routerProvider).pendingLocation() == "/follow/display";
    }));
    EXPECT_FALSE(tx().isListening);

    // Take over here starts with take-over.
    ASSERT_TRUE(waitFor([this] { return dialog() == nullptr; }));
    clickAction(button);
    ASSERT_TRUE(waitFor([this] { return dialog() != nullptr; }));
    // The other session is still open in the service, so this start succeeds only because the
    // choice takes it over.
    QTest::mouseClick(dialog()->takeOverButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return tx().isListening; }));
    EXPECT_EQ(button->actionLabel(), "Stop");
}

TEST_F(TranscriptionPanelsTest, RefusedStartsBecomeToasts)
{
    ready();
    auto* button = show(new SessionControlButton(container, false));
    // Written straight into the service's database, so the refusal comes from its own limit check
    // on the next start and not from figures the client holds.
    localService().store().database().execute(
        QStringLiteral(
            "UPDATE users SET monthly_seconds_used = monthly_seconds_limit WHERE id = ?"),
        user().id);
    clickAction(button);
    ASSERT_TRUE(
        waitFor([this] { return !toastsTitled(&window, "Monthly limit reached").isEmpty(); }));
    // This toast stays for 8 s, twice as long as the warning about an unplugged microphone, as
    // there is more to read.
    EXPECT_EQ(toastsTitled(&window, "Monthly limit reached")[0]->durationMs(), 8000);
    // It tells when the hours come back and who can give more; nothing here is billed.
    const QDate next = QDateTime::fromMSecsSinceEpoch(clock.wallMs(), Qt::UTC).date().addMonths(1);
    const QString message = toastsTitled(&window, "Monthly limit reached")[0]->content().message;
    EXPECT_TRUE(message.contains(QStringLiteral("start again on 1 %1 (UTC)")
                                     .arg(QLocale(QLocale::English).monthName(next.month()))))
        << message.toStdString();
    EXPECT_TRUE(message.contains("Admin → People")) << message.toStdString();
    EXPECT_FALSE(message.contains("billing", Qt::CaseInsensitive)) << message.toStdString();
    EXPECT_FALSE(tx().isListening);

    // The quota is freed first, or the next start would stop at the monthly limit again and never
    // reach the refused key.
    localService().store().database().execute(
        QStringLiteral("UPDATE users SET monthly_seconds_used = 0 WHERE id = ?"), user().id);
    localService().stt().setScript({.refuseKeys = true});
    clickAction(button);
    ASSERT_TRUE(
        waitFor([this] { return !toastsTitled(&window, "Couldn't start session").isEmpty(); }));
    EXPECT_FALSE(toastsTitled(&window, "Couldn't start session")[0]->content().message.isEmpty());
    // A failure that isn't a conflict must not open the dialog about another device.
    EXPECT_EQ(dialog(), nullptr);

    // The speech service takes the stream and closes it at once: over its stream limits.
    localService().stt().setScript({});
    service::LocalSttOptions noStreams;
    // With zero streams allowed, the very first one is over the limit, so no second connection is
    // needed to cause the refusal.
    noStreams.maxStreamsPerUser = 0;
    localService().stt().setOptions(noStreams);
    clickAction(button);
    ASSERT_TRUE(
        waitFor([this] { return !toastsTitled(&window, "Transcription stopped").isEmpty(); }));
    // The reason given by the speech server on closing is shown word for word.
    EXPECT_EQ(toastsTitled(&window, "Transcription stopped")[0]->content().message,
        QString::fromUtf8(service::LocalSttServer::kUserStreamLimitReason));
    EXPECT_TRUE(waitFor([this] { return !tx().isListening; }));
}

TEST_F(TranscriptionPanelsTest, FollowingPausesForTheOperatorAndGlidesBack)
{
    // Hands Qt's animations to the fake clock, so the glide ends after a known number of advanced
    // milliseconds. It must exist before the first scroll animation starts.
    ClockAnimationDriver animations(clock);
    ready();
    auto* panel = show(new LiveTranscriptPanel(container, false));
    runTask(controller().start());
    ASSERT_TRUE(tx().isListening);
    QScrollBar* bar = panel->listView()->verticalScrollBar();
    // Runs the deferred scroll, lets the animation timer start, then plays the animation out.
    const auto settle = [&] {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        clock.advance(16);
        QCoreApplication::processEvents();
        clock.advance(400);
        QCoreApplication::processEvents();
    };
    // Enough lines to overflow the view. With nothing to scroll, the comparison with the maximum
    // would hold for a list that doesn't follow, hence the check that the maximum is above 0.
    for (int i = 0; i < 60; ++i)
        controller().receiveRemoteTranscriptLine(QStringLiteral("line %1 of the sermon").arg(i));
    settle();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A programmatic move does not count as the operator's.
    bar->setValue(0);
    EXPECT_FALSE(panel->isOperatorScrolling());
    // triggerAction() emits actionTriggered as a wheel or key step does; setValue() doesn't. That
    // signal is what tells the operator's scrolling from the panel's own.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_TRUE(panel->isOperatorScrolling());
    const int held = bar->value();
    controller().receiveRemoteTranscriptLine("new words");
    settle();
    EXPECT_EQ(bar->value(), held);
    // About 9.4 s have gone by since the first scroll, so the pause is still on. The second scroll
    // starts it afresh: after 9 s it holds, and the last second ends it at exactly 10 s.
    clock.advance(9000);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub); // restarts the 10 s
    const int heldAgain = bar->value();
    clock.advance(9000);
    EXPECT_TRUE(panel->isOperatorScrolling());
    EXPECT_EQ(bar->value(), heldAgain);
    clock.advance(1000);
    EXPECT_FALSE(panel->isOperatorScrolling());
    // New words aren't needed to go on following: the end of the pause itself glides the list to
    // the bottom.
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Stopped within the pause: the list stays where it is and following is possible again.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    // The pause ends while nothing is listening, so the list must not jump away from what the
    // operator is reading. Only the flag is cleared.
    runTask(controller().stop());
    clock.advance(10000);
    settle();
    EXPECT_FALSE(panel->isOperatorScrolling());
    EXPECT_EQ(bar->value(), 0);
}

// Replaces the transcription's record as the controller does on every result.
struct TranscriptionAccess : TranscriptionController {
    // The protected setter is named through the derived class, as the language demands for access,
    // but the pointer has the base class's type and so works on the controller the provider made.
    static void set(TranscriptionController& controller, TranscriptionState state)
    {
        (controller.*(&TranscriptionAccess::setState))(std::move(state));
    }
};

// Opens the list's protected layout calls.
struct LaidOutList : QListView {
    using QListView::executeDelayedItemsLayout;
};

TEST_F(TranscriptionPanelsTest, RowsAreLaidOutOncePerTextAndAgainForANewWidth)
{
    auto* panel = show(new LiveTranscriptPanel(container, false));
    QListView* list = panel->listView();
    auto* delegate = qobject_cast<TranscriptLineDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // A copy, changed here and handed back whole on each step, so the panel sees complete states
    // one after another as it would from the controller.
    TranscriptionState state = tx();
    state.isListening = true;
    for (int i = 0; i < 40; ++i)
        state.transcriptLines.append(
            QStringLiteral("Line %1 where the preacher says a few more words").arg(i));
    state.currentPartial = QStringLiteral("and God");
    TranscriptionAccess::set(controller(), state);
    // QListView puts its layout off until later. Running it now and repainting at once makes the
    // delegate do its work inside this call, so the layout counts below belong to one state
    // change.
    const auto paint = [&] {
        QCoreApplication::processEvents();
        static_cast<LaidOutList*>(list)->executeDelayedItemsLayout();
        list->viewport()->repaint();
    };
    paint();
    ASSERT_TRUE(panel->showsList());

    // Each new interim text is laid out once; the final lines are not laid out again, not even
    // when the interim row goes and comes back (the whole list is placed again then).
    for (const char* partial : {"and God so", "and God so loved", "", "the world"}) {
        SCOPED_TRACE(partial);
        // Only the growth of the counter is compared. The empty text removes the interim row and
        // must cost nothing; each of the other three texts costs one layout, with 40 final lines
        // in the list.
        const int before = delegate->layoutCount();
        state.currentPartial = QString::fromLatin1(partial);
        TranscriptionAccess::set(controller(), state);
        paint();
        EXPECT_EQ(delegate->layoutCount() - before, state.currentPartial.isEmpty() ? 0 : 1);
    }

    // Narrower, the rows wrap into more lines and the list places them at their new heights.
    const QModelIndex first = panel->model()->index(0);
    const int wideHeight = list->visualRect(first).height();
    // Half the width invalidates the stored row layouts, which depend on it, so the rows must be
    // measured again although their texts are the same.
    panel->resize(panel->width() / 2, panel->height());
    paint();
    const int narrowHeight = list->visualRect(first).height();
    EXPECT_GT(narrowHeight, wideHeight);
    QStyleOptionViewItem option;
    // The delegate takes the width to wrap at from this rectangle, so it gets the viewport's, and
    // the height it answers must be the one the list used.
    option.rect = QRect(0, 0, list->viewport()->width(), 0);
    EXPECT_EQ(narrowHeight, delegate->sizeHint(option, first).height());
    EXPECT_EQ(
        list->visualRect(panel->model()->index(1)).top(), list->visualRect(first).bottom() + 1);
}

TEST_F(TranscriptionPanelsTest, TheMicPickerListsDevicesAndWarnsOncePerUnplug)
{
    ready();
    auto* header = show(new MicPickerSubHeader(container, false));
    runTask(container.read(micSelectorProvider).refresh());
    EXPECT_EQ(header->currentName(), "Default");
    // A device without a name is still offered, under a substitute text, so that it can be chosen.
    mic.devices.append(InputDevice {"nameless", ""});
    runTask(container.read(micSelectorProvider).refresh());
    QMenu* menu = header->openMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    // The default entry, the two devices of the bench and the nameless one. Devices follow in the
    // order of the bench's list, so item 1 is the USB microphone.
    ASSERT_EQ(items.size(), 4);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_FALSE(items[1]->isChecked());
    EXPECT_EQ(items[3]->text(), "Unnamed device");
    items[1]->trigger();
    ASSERT_TRUE(waitFor([&] { return header->currentName() == "USB Mic"; }));
    menu->close();

    // Unplugged: one warning, then the message is cleared.
    mic.devices.removeFirst();
    runTask(container.read(micSelectorProvider).refresh());
    // The panel shows the message and then clears it in the selector. A message left there would
    // be shown again with the next change.
    ASSERT_TRUE(waitFor([this] {
        return !container.read(micSelectorProvider).state().lastUnplugMessage.has_value();
    }));
    const auto warnings = toastsTitled(&window, "Mic disconnected");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0]->durationMs(), 4000);
    // The device is still missing, but that has been reported, so another refresh adds no second
    // warning.
    runTask(container.read(micSelectorProvider).refresh());
    EXPECT_EQ(toastsTitled(&window, "Mic disconnected").size(), 1);

    // A device gone since the menu opened is not chosen.
    menu = header->openMenu();
    // After the unplug, item 1 is the built-in microphone. It disappears while the menu is open,
    // so the action triggered below names a device the selector no longer knows.
    QAction* builtin = menu->actions()[1];
    mic.devices.clear();
    runTask(container.read(micSelectorProvider).refresh());
    builtin->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(header->currentName(), "Default");
}

TEST_F(TranscriptionPanelsTest, EngineChangesWithinTheDebounceSendOnePut)
{
    ready();
    // Must exist before the saves, since a refused background save shows only in the log.
    LogCapture log;
    int puts = 0;
    // Changed behind the app's back: the notifier goes on reporting the engine it got at sign-in.
    localService().store().database().execute(
        QStringLiteral("UPDATE users SET transcription_engine = 'old' WHERE id = ?"), user().id);
    AudioSettingsNotifier& settings = container.read(audioSettingsNotifierProvider);
    EXPECT_EQ(settings.state().engine, "cloud1"); // the signed-in user's engine
    // Counts notifications of the signed-in user, which a finished save brings about, and not the
    // requests themselves. The subscription has to stay alive for the rest of the test.
    const auto subscription = container.listen(authNotifierProvider, &window, [&] { ++puts; });
    settings.setEngine("cloud9");
    // The second choice comes 300 ms into the 500 ms delay and restarts it. Without the restart a
    // save would go out 200 ms later, well within the 499 ms checked next.
    clock.advance(300);
    container.read(audioSettingsNotifierProvider).setEngine("cloud1");
    clock.advance(499);
    EXPECT_EQ(puts, 0);
    clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return puts == 1; }));
    // Lets a second request, if there were one, finish and be counted before the number is checked
    // again.
    ASSERT_TRUE(waitForIdleNetwork(*container.read(apiClientProvider).network()));
    EXPECT_EQ(puts, 1);
    // Only the second engine went out: the first would have been refused.
    EXPECT_TRUE(log.lines().filter("Audio settings save failed").isEmpty());
    EXPECT_EQ(container.read(audioSettingsNotifierProvider).state().engine, "cloud1");

    // flushNow sends at once and passes a refusal to the caller.
    container.read(audioSettingsNotifierProvider).setEngine("cloud9");
    // The service doesn't accept this engine. A delayed save would only log that, while flushNow()
    // throws it to the caller, and afterwards nothing is left waiting to be sent.
    EXPECT_THROW(runTask(container.read(audioSettingsNotifierProvider).flushNow()), std::exception);
    EXPECT_FALSE(container.read(audioSettingsWriterProvider).hasPendingSave());
}

TEST_F(TranscriptionPanelsTest, TheAudioSectionShowsDevicesEnginesAndThePermissionCaption)
{
    ready();
    QStringList engineCalls;
    QStringList micCalls;
    // An engine id that isn't on offer is given on purpose: the dropdown shows cloud1 for it
    // instead of an empty field, and reports no change for doing so.
    auto* section = show(new AudioSection(container,
        {.engine = "unknown-engine",
            .onEngineChanged = [&](const QString& id) { engineCalls.append(id); },
            .micLabel = "__default__",
            .onMicLabelChanged = [&](const QString& label) { micCalls.append(label); }}));
    runTask(container.read(micSelectorProvider).refresh());
    // The system default comes first, followed by the two devices of the bench.
    EXPECT_EQ(section->micDropdown()->params().items.size(), 3);
    EXPECT_EQ(section->micDropdown()->params().items[0].text, "System default");
    EXPECT_EQ(section->engineDropdown()->value().toString(), "cloud1");
    EXPECT_FALSE(section->permissionCaption()->isVisible());

    section->micDropdown()->toggle();
    ASSERT_TRUE(section->micDropdown()->isOpen());
    // Row 0 is what "__default__" already stands for. Picking the current value closes the list
    // without calling back, so a caller doesn't save an unchanged setting.
    QTest::mouseClick(section->micDropdown()->popover()->rows()[0], Qt::LeftButton);
    EXPECT_TRUE(micCalls.isEmpty()); // already chosen
    section->micDropdown()->toggle();
    // Row 2 is the second device, and the callback gets its label, not its id.
    QTest::mouseClick(section->micDropdown()->popover()->rows()[2], Qt::LeftButton);
    EXPECT_EQ(micCalls, QStringList {"Built-in Microphone"});
    // Makes cloud1 the real value rather than a fallback, so picking it again is no change.
    section->setEngine("cloud1");
    section->engineDropdown()->toggle();
    QTest::mouseClick(section->engineDropdown()->popover()->rows()[0], Qt::LeftButton);
    EXPECT_TRUE(engineCalls.isEmpty());
}

TEST_F(TranscriptionPanelsTest, TheAudioDropdownsKeepTheirWidthsAndShrinkToANarrowPanel)
{
    ready();
    auto* section = show(new AudioSection(container, {}));
    EXPECT_EQ(section->micDropdown()->width(), AudioSection::kMicWidth);
    EXPECT_EQ(section->engineDropdown()->width(), AudioSection::kEngineWidth);

    // The settings window's panel at the narrowest window: the labels go above their fields,
    // so the engine's name and "No file chosen" stay whole, and nothing scrolls sideways.
    section->resize(340, section->height());
    // The new layout is applied through the event loop, so sizes are read only after it has run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(section->horizontalScrollBar()->isVisible());
    EXPECT_EQ(section->engineDropdown()->width(), AudioSection::kEngineWidth);
    EXPECT_EQ(section->recordingFileLabel()->displayedText(), QStringLiteral("No file chosen"));
    // A field that starts left of the label column can only be stacked under its label.
    EXPECT_LT(section->micDropdown()->x(), AudioSection::kLabelWidth);
    EXPECT_LE(section->engineDropdown()->geometry().right(), section->viewport()->width());
    EXPECT_LE(section->rescanButton()->geometry().right(), section->viewport()->width());

    // Narrower still, the dropdowns shrink rather than scroll; wide again, the labels go back
    // beside the fields.
    section->resize(240, section->height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(section->horizontalScrollBar()->isVisible());
    EXPECT_LT(section->engineDropdown()->width(), AudioSection::kEngineWidth);
    EXPECT_LE(section->engineDropdown()->geometry().right(), section->viewport()->width());
    section->resize(700, section->height());
    QCoreApplication::processEvents();
    EXPECT_GE(section->micDropdown()->x(), AudioSection::kLabelWidth);
}

// Pixels are sampled instead of comparing whole pictures, so small differences in antialiasing at
// the ring's edges don't matter.
TEST(UsageRingPicture, FullHalfATenthAndEmptyInBothThemes)
{
    // A pixel on the ring's circle at an angle clockwise from 3 o'clock.
    const auto pixelAt = [](const QImage& image, double degrees) {
        // The radius runs along the middle of the stroke, and y grows downwards in an image, so 90
        // degrees is at the bottom and 270 at the top.
        const double radius = UsageRingIndicator::kRingSize / 2.0 - 3;
        const double a = qDegreesToRadians(degrees);
        return image.pixel(
            (QPointF(20, 20) + QPointF(radius * std::cos(a), radius * std::sin(a))).toPoint());
    };
    const struct {
        double fraction;
        QRgb level;
        QList<double> covered;
        QList<double> bare;
    } cases[] = {
        {1.0, AppColors::green, {0, 90, 180, 265}, {}},
        {0.5, AppColors::amber, {150, 180, 240}, {0, 45}},
        {0.1, AppColors::red, {262, 265}, {0, 90, 180}},
        {0.0, AppColors::red, {}, {0, 90, 180, 265}},
    };
    for (const bool dark : {false, true}) {
        // The uncovered part of the ring: 0.22 of 255 is about 56, the alpha expected below. White
        // or black tells the themes apart, so the red channel alone shows which was used.
        const QRgb track = AppColors::withAlpha(dark ? AppColors::white : AppColors::black, 0.22);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "fraction " << c.fraction << " dark " << dark);
            QImage image(40, 40, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            UsageRingIndicator::paintRing(
                painter, QRectF(9, 9, 22, 22), c.fraction, c.level, track);
            // Painting is ended before the image is read.
            painter.end();
            for (double angle : c.covered)
                EXPECT_EQ(pixelAt(image, angle), c.level) << angle;
            for (double angle : c.bare) {
                const QRgb pixel = pixelAt(image, angle);
                EXPECT_NEAR(qAlpha(pixel), 56, 6) << angle;
                EXPECT_EQ(qRed(pixel) > 128, dark) << angle;
            }
        }
    }
}

TEST(DetectionCardPicture, AGlowingCardHasAnAmberHalo)
{
    DetectionListModel model;
    const QJsonObject base = jsonObject(R"({"book": "John", "chapter": 3, "verse_start": 16,
        "confidence": 0.9, "verified": true, "text": "For God so loved the world"})");
    // The same record twice, with only the first flagged as glowing, so a difference between the
    // two pictures can only come from the glow.
    model.setDetections(
        {DetectionDisplay::fromRecord(base), DetectionDisplay::fromRecord(base)}, {true, false});
    DetectionCardDelegate delegate(model, false, nullptr);
    QStyleOptionViewItem option;
    // Only the width is set at first, as the height depends on how the text wraps. The height from
    // sizeHint() then sizes both the option and the images.
    option.rect = QRect(0, 0, 360, 0);
    const int height = delegate.sizeHint(option, model.index(0)).height();
    option.rect.setHeight(height);
    const auto paint = [&](int row) {
        QImage image(360, height, QImage::Format_ARGB32);
        // On a transparent ground, an alpha above 0 means that the delegate painted there.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(row));
        return image;
    };
    const QImage glowing = paint(0);
    const QImage plain = paint(1);
    // Just outside the card's left edge, halfway down.
    const QPoint halo(DetectionCardDelegate::kOuterX - 2, height / 2);
    EXPECT_EQ(qAlpha(plain.pixel(halo)), 0);
    // fromRgba() keeps the alpha, which a QColor made straight from the pixel would set to opaque.
    const QColor glow = QColor::fromRgba(glowing.pixel(halo));
    EXPECT_GT(glow.alpha(), 100);
    EXPECT_GT(glow.red(), 200);
    EXPECT_GT(glow.green(), 150);
    EXPECT_LT(glow.blue(), 80);
    // Inside, both cards are drawn alike.
    const QPoint inside(60, height / 2);
    EXPECT_EQ(glowing.pixel(inside), plain.pixel(inside));
}

// The save icon of the Live Transcript header: what it says, what it switches and that the choice
// is kept with the user's preferences; the same value again changes nothing.
TEST_F(TranscriptionPanelsTest, TheSaveIconKeepsTranscriptsAndSavesTheChoice)
{
    ready();
    auto* panel = show(new LiveTranscriptPanel(container, false));
    SaveTranscriptToggle* save = panel->saveToggle();
    TranscriptSaveBuffer& buffer = container.read(transcriptSaveBufferProvider);
    DisplaySettingsWriter& writer = container.read(displaySettingsWriterProvider);
    // The choice is off to begin with, so the first click below must turn it on.
    ASSERT_FALSE(tx().saveTranscript);
    EXPECT_FALSE(save->value());
    EXPECT_EQ(save->tooltipText(), "Save transcript to generate quotes and daily devotionals");

    // One click has to reach four places: the controller's state, the icon, the buffer that
    // collects lines, and the writer that has the choice waiting to be saved.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(tx().saveTranscript);
    EXPECT_TRUE(save->value());
    EXPECT_TRUE(buffer.isEnabled());
    EXPECT_TRUE(writer.hasPendingSave());
    EXPECT_EQ(save->tooltipText(),
        "Saving transcript for quotes and daily devotionals \u2014 tap to stop");
    // Passes the writer's delay; the request itself then needs the real event loop. The pending
    // flag must be down before the next step, or that step couldn't show that nothing new was
    // scheduled.
    clock.advance(600);
    ASSERT_TRUE(waitFor([&] { return !writer.hasPendingSave(); }));

    controller().setSaveTranscript(true);
    EXPECT_FALSE(writer.hasPendingSave()) << "an unchanged value schedules no save";

    // Turning it off is a change too, so it stops the buffer and schedules a save of its own.
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_FALSE(tx().saveTranscript);
    EXPECT_FALSE(save->value());
    EXPECT_FALSE(buffer.isEnabled());
    EXPECT_TRUE(writer.hasPendingSave());
}
