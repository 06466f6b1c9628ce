// The console's first column: the transcript over the detections, idle, listening with lines
// and a partial, with cards (one in preview with its actions, one glowing, trigger text shown)
// and in song mode; the conflict and taken-over dialogs; the three banner levels; the quota
// ring with its tooltip; the microphone menu; the Audio section with and without the
// microphone permission caption, and with a recording chosen instead of the microphone.
#include "core/providers/theme_mode_notifier.h"
#include "core/ui/orlinde_tooltip.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/widgets/audio_section.h"
#include "features/transcription/widgets/detections_panel.h"
#include "features/transcription/widgets/kicked_elsewhere_dialog.h"
#include "features/transcription/widgets/live_transcript_panel.h"
#include "features/transcription/widgets/session_control_button.h"
#include "features/transcription/widgets/transcription_header_controls.h"
#include "features/transcription/widgets/usage_banner.h"
#include "features/transcription/widgets/usage_ring_indicator.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/task_runner.h"
#include "tour.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// Sets the transcription's record as the controller would have it.
struct TranscriptionAccess : TranscriptionController {
    // Naming setState through the derived struct also works for a protected member. The pointer
    // still has the type of the class that declares setState, so it applies to a plain
    // TranscriptionController, and no TranscriptionAccess object is ever created. The state given
    // replaces the whole record, so callers must fill in every field they want kept.
    static void set(TranscriptionController& controller, TranscriptionState state)
    {
        (controller.*(&TranscriptionAccess::setState))(std::move(state));
    }
};

// Puts the microphone list as a device scan leaves it.
struct MicAccess : MicSelector {
    // Works as TranscriptionAccess::set does, for the selector: the whole state is replaced,
    // devices and permission flag together.
    static void set(MicSelector& selector, MicSelectorState state)
    {
        (selector.*(&MicAccess::setState))(std::move(state));
    }
};

// Two microphones found, the system's default chosen; or, when the permission was refused,
// none found.
void setMicrophones(TourStage& stage, bool permissionDenied)
{
    // The default state supplies the empty device list of the refused case; only the granted case
    // fills it.
    MicSelectorState state;
    state.permissionDenied = permissionDenied;
    if (!permissionDenied)
        state.devices = {{QStringLiteral("usb-1"), QStringLiteral("USB Audio Interface")},
            {QStringLiteral("builtin"), QStringLiteral("Built-in Microphone")}};
    MicAccess::set(stage.container.read(micSelectorProvider), state);
}

// Text that doesn't parse, or isn't a JSON object, gives an empty object and no error, so a typing
// mistake in a record shows up as missing fields and not as an exception.
QJsonObject record(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// Brings the container's shared providers back to a known start, since what one scene sets would
// otherwise still be there for the next. Scenes call it before they set their own state and build
// their widgets; anything set earlier is overwritten. The controller is returned so that the
// caller can put its own record in place.
TranscriptionController& reset(TourStage& stage)
{
    ProviderContainer& container = stage.container;
    container.read(themeModeNotifierProvider)
        .applyRemote(stage.dark ? ThemeMode::dark : ThemeMode::light);
    // The mode is changed by toggling, so it has to be looked at first: an unconditional toggle
    // would turn scripture mode into the other one. This undoes what the song-mode scene leaves
    // behind.
    DetectionModeNotifier& mode = container.read(detectionModeProvider);
    if (mode.state() != DetectionMode::scripture)
        mode.toggle();
    // Drops the John 3:16-17 preview that withCards stages.
    container.read(versesControllerProvider).clearPreview();
    TranscriptionController& controller = container.read(transcriptionControllerProvider);
    TranscriptionAccess::set(controller, TranscriptionState {.permissionsReady = true});
    // A banner scene leaves a session running. Clearing it is a task, run to its end here so that
    // the next widgets don't start with the old session.
    SessionUsageNotifier& usage = container.read(sessionUsageProvider);
    if (usage.state().hasRunningSession())
        runTask(usage.clearLocal());
    // The granted list is the default; audioSection replaces it afterwards when it needs the
    // refused one.
    setMicrophones(stage, false);
    return controller;
}

// The microphone menu, open below its picker. The menu is a window of its own, outside the
// window the tour photographs, so its own picture is laid where it opened.
void openMicMenu(TourStage& stage)
{
    // A missing picker and a menu that didn't open both end in the exception, so the scene can't
    // pass with a picture that lacks the menu.
    auto* header = stage.window->findChild<MicPickerSubHeader*>();
    QMenu* menu = header ? header->openMenu() : nullptr;
    if (!menu)
        throw std::runtime_error("the microphone menu did not open");
    // Events still pending for the menu are handled before its picture, position and size are
    // taken.
    QCoreApplication::processEvents();
    auto* picture = new QLabel(stage.window);
    picture->setPixmap(menu->grab());
    // A menu's position is in screen coordinates, while a child label is placed in its parent's.
    // With the window at (100, 50) and the menu at (140, 120), the label goes to (40, 70).
    picture->setGeometry(QRect(stage.window->mapFromGlobal(menu->pos()), menu->size()));
    picture->show();
    picture->raise();
    // Closed last, because the picture and the geometry are both read from the open menu. The
    // label is a child of the window and stays after the menu is gone.
    menu->close();
}

QWidget* audioSection(TourStage& stage, bool permissionDenied, const QString& recording = {})
{
    // The order matters: reset puts the two microphones back, so a refused permission has to be
    // set after it.
    reset(stage);
    setMicrophones(stage, permissionDenied);
    auto* page = new QWidget(stage.window);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->addWidget(new AudioSection(stage.container, {.recordingPath = recording}, page));
    return page;
}

// The first column of the console at its usual width, the transcript over the detections.
QWidget* column(TourStage& stage)
{
    auto* page = new QWidget(stage.window);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(8, 8, 8, 8);
    auto* column = new QWidget(page);
    // The column takes the width up to this limit and the stretch at the end of the row takes the
    // rest. In a page 1280 px wide, the margins leave 1264 px: 420 for the column and 844 empty on
    // its right.
    column->setMaximumWidth(420);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // Equal stretch factors share the height evenly between the transcript and the detections.
    stack->addWidget(new LiveTranscriptPanel(stage.container, stage.dark), 1);
    stack->addWidget(new DetectionsPanel(stage.container, stage.dark), 1);
    row->addWidget(column, 1);
    row->addStretch(0);
    return page;
}

// Only builds the record; the caller puts it into the controller, and may add to it first, as
// withCards does with the detections.
TranscriptionState listening(TourStage& stage)
{
    // Times are counted from the stage's clock and not the system's, so the ages shown don't
    // depend on when the tour runs.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(stage.clock.wallMs());
    TranscriptionState state {.permissionsReady = true};
    state.isListening = true;
    state.transcriptLines = {
        QStringLiteral("Good morning church, it is so good to be in the house of the Lord."),
        QStringLiteral("Turn with me in your Bibles to the Gospel of John, chapter three."),
        QStringLiteral("And in John three sixteen we read that God so loved the world."),
    };
    // One time for each transcript line, in the same order, oldest first. With the clock at
    // 10:00:00 they are 09:58:25, 09:59:00 and 09:59:40. A line added above needs its time here.
    state.transcriptLineTimes = {now.addSecs(-95), now.addSecs(-60), now.addSecs(-20)};
    state.currentPartial = QStringLiteral("that he gave his only begotten");
    state.detectCallCount = 12;
    state.lastDetectCallAt = now.addSecs(-4);
    return state;
}

// The three records differ on purpose in the fields they carry: the first has a firing time, the
// second a verse range and source text with its latest words marked, the third no version and a
// verse that was not named. Changing the book, chapter or verses of the second breaks its match
// with the preview staged in withCards.
QList<QJsonObject> detections(TourStage& stage)
{
    // Goes into the first record's auto_fired_at, so by the stage's clock that card fired at this
    // very moment.
    const QString now
        = QDateTime::fromMSecsSinceEpoch(stage.clock.wallMs()).toString(Qt::ISODateWithMs);
    return {
        record(QStringLiteral(
            R"({"book": "Romans", "chapter": 8, "verse_start": 28, "confidence": 0.64,
            "verified": true, "version": "KJV", "source": "fts",
            "matched_phrase": "all things work together for good",
            "text": "And we know that all things work together for good to them that love God, to them who are the called according to [his] purpose.",
            "auto_fired_at": "%1"})")
                   .arg(now)),
        record(QStringLiteral(
            R"({"book": "John", "chapter": 3, "verse_start": 16, "verse_end": 17, "confidence": 0.93,
            "verified": true, "version": "KJV", "source": "both",
            "matched_phrase": "John three sixteen",
            "source_text": "and in john three sixteen <latest>we read</latest>",
            "text": "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life."})")),
        record(QStringLiteral(
            R"({"book": "Psalms", "chapter": 23, "verse_start": 1, "confidence": 0.55,
            "verified": true, "source": "local", "source_text": "psalm twenty three",
            "verse_named": false,
            "text": "The LORD [is] my shepherd; I shall not want."})")),
    };
}

// Resets, fills in the record, stages the preview and only then builds the column. The preview
// can't be staged earlier, because reset clears it.
QWidget* withCards(TourStage& stage)
{
    TranscriptionController& controller = reset(stage);
    TranscriptionState state = listening(stage);
    state.detections = detection::fromJsonList(detections(stage));
    state.showSourceText = true;
    TranscriptionAccess::set(controller, state);
    // The same book, chapter and verses 16 to 17 as the second detection, which makes that card
    // the one in preview.
    stage.container.read(versesControllerProvider)
        .stageDetectionRef(VerseRef {.book = QStringLiteral("John"),
                               .chapter = 3,
                               .verse = 16,
                               .verseEnd = 17,
                               .text = QStringLiteral("For God so loved the world"),
                               .version = QStringLiteral("KJV")},
            false);
    return column(stage);
}

// The app bar's ring at a share of the month left, with its tooltip's figures beside it as
// the popup shows them (the popup is a window of its own, outside the picture).
QWidget* ring(TourStage& stage, qint64 used)
{
    // The figures are set before the indicator is built, and setQuotas throws if the user didn't
    // take them, so the ring is not drawn from old ones. Fields of the quotas other than the
    // seconds used keep their defaults.
    reset(stage);
    TourQuotas quotas;
    quotas.secondsUsed = used;
    stage.setQuotas(quotas);
    auto* page = new QWidget(stage.window);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(8);
    auto* ringWidget = new UsageRingIndicator(stage.container, page);
    row->addWidget(ringWidget, 0, Qt::AlignTop);
    // The text is copied once, at this point; a later change of the figures would reach the ring
    // but not this label.
    auto* tip = new QLabel(ringWidget->tooltipText(), page);
    tip->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 6px; "
                       "padding: 6px 10px; }")
            .arg(stage.dark ? "#E2E8F0" : "#1E293B", stage.dark ? "#0F172A" : "#F8FAFC"));
    row->addWidget(tip, 0, Qt::AlignTop);
    row->addStretch(1);
    return page;
}

// Takes the seconds that are to remain and turns them into seconds used out of 43200. With 3000
// left, 40200 are used and 50 minutes remain; 1200 left means 42000 used and 20 minutes; 120 left
// means 43080 used and 2 minutes.
QWidget* banner(TourStage& stage, qint64 left)
{
    reset(stage);
    SessionUsageNotifier& usage = stage.container.read(sessionUsageProvider);
    // The session starts at the stage's present moment, so no running time is added to the seconds
    // already used. The task is run to its end before the banner is built.
    runTask(usage.hydrateFromStart(43200, QStringLiteral("tour-session"),
        QDateTime::fromMSecsSinceEpoch(stage.clock.wallMs()), 43200 - left));
    auto* page = new QWidget(stage.window);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(new UsageBanner(stage.container, page));
    // Takes the height left over, which keeps the banner at the top of the page.
    stack->addStretch(1);
    return page;
}

} // namespace

// Each entry has a group, a name and a function that builds the page; some add a second function
// that works on the window once the page is in it. The constant exists only so that its
// initialisation registers the scenes.
static const bool registeredTranscription = addTourScenes({
    {"transcription-column", "idle",
        [](TourStage& stage) {
            reset(stage);
            return column(stage);
        }},
    {"transcription-column", "listening",
        [](TourStage& stage) {
            // The two arguments may be evaluated in either order, which does no harm: listening
            // only reads the clock, and the record is set after both are done.
            TranscriptionAccess::set(reset(stage), listening(stage));
            return column(stage);
        }},
    {"transcription-column", "cards", [](TourStage& stage) { return withCards(stage); }},
    {"transcription-column", "song-mode",
        [](TourStage& stage) {
            QWidget* page = withCards(stage);
            // Toggled after withCards, whose reset returns to scripture mode and would undo an
            // earlier toggle.
            stage.container.read(detectionModeProvider).toggle();
            return page;
        }},
    {"transcription-dialogs", "conflict",
        [](TourStage& stage) {
            reset(stage);
            return column(stage);
        },
        [](TourStage& stage) {
            const QDateTime now = QDateTime::fromMSecsSinceEpoch(stage.clock.wallMs());
            MultiDeviceDialog::open(
                stage.window, QStringLiteral("Sanctuary booth"), now.addSecs(-300), now);
        }},
    {"transcription-dialogs", "kicked",
        [](TourStage& stage) {
            reset(stage);
            return column(stage);
        },
        [](TourStage& stage) { showKickedElsewhereDialog(stage.window); }},
    {"transcription-mic", "menu",
        [](TourStage& stage) {
            reset(stage);
            // The column has to be in the window, since openMicMenu searches there for the picker.
            return column(stage);
        },
        openMicMenu},
    {"usage-banner", "hour", [](TourStage& stage) { return banner(stage, 3000); }},
    {"usage-banner", "half-hour", [](TourStage& stage) { return banner(stage, 1200); }},
    {"usage-banner", "five-minutes", [](TourStage& stage) { return banner(stage, 120); }},
    {"usage-ring", "amber", [](TourStage& stage) { return ring(stage, 30000); }},
    {"usage-ring", "empty", [](TourStage& stage) { return ring(stage, 43200); }},
    {"audio-section", "devices", [](TourStage& stage) { return audioSection(stage, false); }},
    {"audio-section", "permission-not-granted",
        [](TourStage& stage) { return audioSection(stage, true); }},
    {"audio-section", "recording",
        [](TourStage& stage) {
            return audioSection(stage, false,
                QStringLiteral("/home/operator/Music/Rehearsals/sunday morning sermon, third "
                               "take with the choir.wav"));
        }},
});
