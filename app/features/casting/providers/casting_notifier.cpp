/*
 * Turns menu choices and changes of the video intent into calls on the window manager, the frame
 * pump and the NDI notifier, and records the outcome in CastingState. Coroutines interleave at
 * their awaits, so they walk a copy of the active ids and read the state afresh before writing it.
 * The last handled intent, m_lastIntent, ties the paths together: syncVideo compares against it,
 * delayed go-lives check it, and error handling reads it to pick the source to switch off. Window
 * callbacks and the NDI feeder share one position provider.
 */
#include "casting_notifier.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/services/live_display_window.h"
#include "features/media/providers/video_intent_provider.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/ref.h"

#include <QPointer>
#include <algorithm>
#include <limits>

namespace {

// Maps the stage background to the variant name that videoBlackout sends. `live` and `clear` both
// leave the switch and give "live", which is also the result for a value outside the enum.
QString variantFor(LiveBg bg)
{
    switch (bg) {
    case LiveBg::white:
        return QStringLiteral("white");
    case LiveBg::black:
        return QStringLiteral("black");
    case LiveBg::live:
    case LiveBg::clear:
        break;
    }
    return QStringLiteral("live");
}

// `disposed` is taken by reference so that the member is not read at the call: once the notifier
// is destroyed, `self` is null and the && stops before touching it.
bool alive(const QPointer<CastingNotifier>& self, const bool& disposed)
{
    return self && !disposed;
}

// How opening the browser follow page went: an empty failure when the browser was asked to open
// it; the operator's words otherwise, and the error itself when the opener threw.
struct BrowserPageOpening {
    QString failure = {};
    std::exception_ptr error = {};
};

// Free of the controller: the opener is kept in the frame, and nothing of the controller is
// touched across the await.
QCoro::Task<BrowserPageOpening> openBrowserPage(LiveDisplayOpener opener)
{
    const QString unopened = QStringLiteral("The browser window could not be opened.");
    // An opener that is not set counts as a failure with words for the operator but without an
    // exception, so callers show it and report nothing.
    if (!opener)
        co_return BrowserPageOpening {.failure = unopened};
    try {
        auto opening = opener();
        QString failure = co_await std::move(opening);
        co_return BrowserPageOpening {.failure = std::move(failure)};
    } catch (...) {
        // The exception is caught here and handed back as a value, which lets callers check that
        // they still live before they touch their own members to report it.
        co_return BrowserPageOpening {.failure = unopened, .error = std::current_exception()};
    }
}

} // namespace

CastingNotifier::CastingNotifier(Ref& ref)
    : Notifier(ref, CastingState {})
    , m_service(ref.watch(castingServiceProvider))
    , m_windows(ref.watch(castWindowManagerProvider))
    , m_pump(ref.watch(castFramePumpProvider))
    , m_clock(ref.read(clockProvider))
    , m_report(ref.read(castingErrorReporterProvider))
{
    launch(refreshDisplays(), QStringLiteral("casting"));
    ref.listen(videoIntentProvider, [this] { syncVideo(); });
    ref.listen(stageControllerProvider, [this](const StageState& previous, const StageState& next) {
        // The stage state changes for many reasons; only a new background matters here, and only
        // while there is a video intent to cover or uncover.
        if (previous.liveBg == next.liveBg || !m_lastIntent)
            return;
        launch(videoBlackout(variantFor(next.liveBg)), QStringLiteral("casting"));
    });
    // The callbacks are stored in other objects and may be called after this one is gone, so they
    // hold a QPointer instead of a bare `this`.
    QPointer<CastingNotifier> self(this);
    m_windows.onVideoError = [self](const QString&, const QString& message) {
        if (self && !self->m_disposed)
            self->handleVideoError(message);
    };
    m_windows.onVideoPosition
        = [self](const QString& displayId, qint64 positionMs, qint64 durationMs, bool playing) {
              if (!self || self->m_disposed || !self->isClockDisplay(displayId))
                  return;
              self->ref().read(castVideoPositionProvider).set({positionMs, durationMs, playing});
          };
    ref.read(ndiNotifierProvider)
        .setOnFeederPosition([self](int positionMs, int durationMs, bool playing) {
            // With a display active, the window callback above feeds the provider; dropping the
            // feeder's reports then keeps two clocks from overwriting each other.
            if (!self || self->m_disposed || !self->state().activeDisplayIds.isEmpty())
                return;
            self->ref().read(castVideoPositionProvider).set({positionMs, durationMs, playing});
        });
    ref.onDispose([this] { dispose(); });
}

CastingNotifier::~CastingNotifier() = default;

// Safe to repeat. The flag makes resumed coroutines and late callbacks stop, and dropping the
// timer ends the periodic refresh.
void CastingNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_refreshTimer.reset();
}

void CastingNotifier::report(const QString& code, std::exception_ptr error, const QString& context)
{
    if (m_report)
        m_report(code, describeException(error), context, QString());
}

// The empty case must leave early, since min_element would return end() and dereferencing that is
// undefined.
bool CastingNotifier::isClockDisplay(const QString& displayId) const
{
    const QStringList& active = state().activeDisplayIds;
    if (active.isEmpty())
        return false;
    // Text order: "10" comes before "2".
    return *std::min_element(active.begin(), active.end()) == displayId;
}

std::optional<VideoIntent> CastingNotifier::desiredVideo()
{
    return ref().read(videoIntentProvider).state();
}

void CastingNotifier::setActive(const QStringList& ids)
{
    setState(state().copyWith({.activeDisplayIds = ids}));
}

QCoro::Task<void> CastingNotifier::refreshDisplays()
{
    QPointer<CastingNotifier> self(this);
    auto enumerating = m_service.enumerateExtendedDisplays();
    const QList<DisplayInfo> displays = co_await std::move(enumerating);
    if (!alive(self, m_disposed))
        co_return;
    QSet<QString> listed;
    for (const DisplayInfo& display : displays)
        listed.insert(display.id);
    // Collected into a list of its own before the first await, because the state may be replaced
    // while a stop is pending.
    const QStringList gone = [&] {
        QStringList ids;
        for (const QString& id : state().activeDisplayIds) {
            if (!listed.contains(id))
                ids.append(id);
        }
        return ids;
    }();
    for (const QString& id : gone) {
        // No close for a display that has gone: there is no window left to close.
        auto stopping = m_windows.videoStop(id);
        co_await std::move(stopping);
        if (!alive(self, m_disposed))
            co_return;
        m_pump.stop(id);
    }
    // Filtered from the current state, not from the list read before the awaits, so a display
    // switched off meanwhile does not come back.
    QStringList kept;
    for (const QString& id : state().activeDisplayIds) {
        if (listed.contains(id))
            kept.append(id);
    }
    // List and active ids change in one step, so listeners do not see an active id that the new
    // list lacks.
    setState(state().copyWith({.displays = displays, .activeDisplayIds = kept}));
}

QCoro::Task<void> CastingNotifier::toggleDisplay(DisplayInfo display)
{
    QPointer<CastingNotifier> self(this);
    const QString id = display.id;
    if (state().activeDisplayIds.contains(id)) {
        // The id stays in activeDisplayIds until the window has closed, so a second toggle would
        // start another switch-off; it returns here instead.
        if (m_switchingOff.contains(id))
            co_return;
        m_switchingOff.insert(id);
        auto stopping = m_windows.videoStop(id);
        co_await std::move(stopping);
        if (!alive(self, m_disposed))
            co_return;
        // Order of a switch-off: the video stops, then the frames, then the window closes, and
        // only then does the id leave the state.
        m_pump.stop(id);
        auto closing = m_windows.closeForDisplay(id);
        co_await std::move(closing);
        if (!alive(self, m_disposed))
            co_return;
        m_switchingOff.remove(id);
        // Applied to the state as it is now: another display may have been switched meanwhile.
        QStringList ids = state().activeDisplayIds;
        ids.removeAll(id);
        setActive(ids);
        co_return;
    }

    auto opening = m_windows.openOnDisplay(display);
    const bool opened = co_await std::move(opening);
    if (!alive(self, m_disposed))
        co_return;
    QStringList ids = state().activeDisplayIds;
    // Two toggles of the same display can both be waiting for a window. The one that resumes
    // second finds the id listed and leaves, so the id is not added twice.
    if (ids.contains(id))
        co_return;
    if (!opened) {
        // The browser follow page stands in for the window that could not open; the display
        // counts as on only when the page did open.
        auto opening = openBrowserPage(ref().read(liveDisplayOpenerProvider));
        const BrowserPageOpening page = co_await std::move(opening);
        if (!alive(self, m_disposed))
            co_return;
        // Only a thrown error is reported. A failure that the opener returned as text goes to the
        // operator alone, through browserPageError.
        if (page.error)
            report(QStringLiteral("presenter-003"), page.error,
                QStringLiteral("toggleDisplay browser-tab fallback after native spawn failed"));
        if (!page.failure.isEmpty()) {
            setState(state().copyWith({.browserPageError = page.failure}));
            co_return;
        }
        // Applied to the state as it is now: it may have changed while the page opened.
        ids = state().activeDisplayIds;
        if (!ids.contains(id))
            ids.append(id);
        setActive(ids);
        co_return;
    }
    ids.append(id);
    m_pump.start(id);
    setActive(ids);
    const std::optional<VideoIntent> desired = desiredVideo();
    if (!desired)
        co_return;
    // Recorded now so that syncVideo takes this intent as handled and the delayed go-live below
    // has something to compare with.
    m_lastIntent = desired;
    m_clock.singleShot(
        std::chrono::milliseconds(kGoLiveDelayMs), this, [this, id, intent = *desired] {
            // Example: the display opens with intent A, and B replaces it after 200 ms. syncVideo
            // sends B to the active displays; at 500 ms this check finds m_lastIntent is B and
            // drops A, which would otherwise replace B.
            if (m_disposed || !state().activeDisplayIds.contains(id) || m_switchingOff.contains(id)
                || m_lastIntent != intent)
                return;
            launch(goLiveOnDisplay(id, intent), QStringLiteral("casting"));
        });
}

QCoro::Task<void> CastingNotifier::goLiveOnDisplay(QString displayId, VideoIntent intent)
{
    QPointer<CastingNotifier> self(this);
    auto going = m_windows.videoGoLive(displayId, intent.path, intent.background, intent.dimPct);
    const bool live = co_await std::move(going);
    // When the window does not take the video, the pump is left as it was, so bitmap frames are
    // not paused for a video that is not showing.
    if (!alive(self, m_disposed) || !live)
        co_return;
    // Bitmap frames keep running with a background video and pause for any other; videoStop
    // resumes them.
    if (intent.background)
        m_pump.resumeBitmap(displayId);
    else
        m_pump.pauseBitmap(displayId);
}

QCoro::Task<void> CastingNotifier::toggleNdi()
{
    // No liveness check is needed here, as nothing of this object is touched after the await.
    NdiNotifier& ndi = ref().read(ndiNotifierProvider);
    auto switching = ndi.state().isActive ? ndi.stopBroadcast() : ndi.startBroadcast();
    co_await std::move(switching);
}

QCoro::Task<void> CastingNotifier::toggleBrowserTab()
{
    if (state().browserTabActive) {
        // Switching off closes nothing: the browser page stays open.
        setState(state().copyWith({.browserTabActive = false}));
        co_return;
    }
    // A call that arrives while the page is still opening returns without effect, so one page is
    // opened rather than two. The flag is cleared before the result is examined, so a failed
    // opening can be tried again.
    if (m_openingBrowserPage)
        co_return;
    m_openingBrowserPage = true;
    QPointer<CastingNotifier> self(this);
    auto opening = openBrowserPage(ref().read(liveDisplayOpenerProvider));
    const BrowserPageOpening page = co_await std::move(opening);
    if (!alive(self, m_disposed))
        co_return;
    m_openingBrowserPage = false;
    if (page.error)
        report(QStringLiteral("presenter-004"), page.error,
            QStringLiteral("toggleBrowserTab openLiveDisplayWindow"));
    // The row is ticked only for a page that opened; otherwise the console says why.
    if (!page.failure.isEmpty()) {
        setState(state().copyWith({.browserPageError = page.failure}));
        co_return;
    }
    setState(state().copyWith({.browserTabActive = true}));
}

QCoro::Task<void> CastingNotifier::stopAll()
{
    QPointer<CastingNotifier> self(this);
    // A copy, because setState may replace the list during an await. A display switched on
    // meanwhile is not visited by this loop.
    const QStringList ids = state().activeDisplayIds;
    for (const QString& id : ids) {
        auto stopping = m_windows.videoStop(id);
        co_await std::move(stopping);
        if (!alive(self, m_disposed))
            co_return;
    }
    m_pump.stopAll();
    auto closing = m_windows.closeAll();
    co_await std::move(closing);
    if (!alive(self, m_disposed))
        co_return;
    setState(state().copyWith({.activeDisplayIds = QStringList(), .browserTabActive = false}));
    // The NDI state is read only now, after the awaits, so a broadcast that ended in the meantime
    // is not stopped again.
    NdiNotifier& ndi = ref().read(ndiNotifierProvider);
    if (ndi.state().isActive) {
        auto stoppingNdi = ndi.stopBroadcast();
        co_await std::move(stoppingNdi);
    }
}

void CastingNotifier::onDropdownOpen()
{
    // Without this check a repeated open would launch another refresh and replace the running
    // timer.
    if (state().dropdownOpen)
        return;
    setState(state().copyWith({.dropdownOpen = true}));
    launch(refreshDisplays(), QStringLiteral("casting"));
    m_refreshTimer = m_clock.createTimer(
        TimerMode::repeating, [this] { launch(refreshDisplays(), QStringLiteral("casting")); });
    m_refreshTimer->start(std::chrono::milliseconds(kRefreshIntervalMs));
}

void CastingNotifier::onDropdownClose()
{
    if (!state().dropdownOpen)
        return;
    setState(state().copyWith({.dropdownOpen = false}));
    m_refreshTimer.reset();
}

void CastingNotifier::syncVideo()
{
    if (m_disposed)
        return;
    const std::optional<VideoIntent> desired = desiredVideo();
    // Also covers an intent that toggleDisplay has already taken over: it is not sent a second
    // time.
    if (desired == m_lastIntent)
        return;
    // Stored before the branches below, so that the intent is current even when no display is
    // active; the stage listener and pending go-lives both depend on it.
    const std::optional<VideoIntent> previous = std::exchange(m_lastIntent, desired);
    if (!desired) {
        launch(videoStop(), QStringLiteral("casting"));
        return;
    }
    if (state().activeDisplayIds.isEmpty())
        return; // a display switched on later picks the video up
    // The delay applies only when going from no video to a video with a preview staged. A change
    // from one video to another goes out at once.
    if (previous || !ref().read(stageControllerProvider).state().preview.video) {
        launch(goLiveOnAll(*desired), QStringLiteral("casting"));
        return;
    }
    // The first video to go live while a preview video is staged: the preview card lets go of
    // the file first.
    ref().read(versesControllerProvider).clearPreviewVideo();
    m_clock.singleShot(std::chrono::milliseconds(kGoLiveDelayMs), this, [this, intent = *desired] {
        // If the video is cleared or replaced within the 500 ms, the intents differ and this
        // go-live lapses.
        if (m_disposed || m_lastIntent != intent)
            return;
        launch(goLiveOnAll(intent), QStringLiteral("casting"));
    });
}

QCoro::Task<void> CastingNotifier::goLiveOnAll(VideoIntent intent)
{
    QPointer<CastingNotifier> self(this);
    // Resets the position to zero and marks it as playing before the first window is asked, so the
    // previous video's position does not linger.
    ref().read(castVideoPositionProvider).set({0, 0, true});
    const QStringList ids = state().activeDisplayIds;
    for (const QString& id : ids) {
        auto going = goLiveOnDisplay(id, intent);
        co_await std::move(going);
        if (!alive(self, m_disposed))
            co_return;
    }
}

QCoro::Task<void> CastingNotifier::videoStop()
{
    QPointer<CastingNotifier> self(this);
    const QStringList ids = state().activeDisplayIds;
    for (const QString& id : ids) {
        // Bitmap frames resume before the stop is sent, undoing the pause that goLiveOnDisplay set
        // for a video that is not a background.
        m_pump.resumeBitmap(id);
        auto stopping = m_windows.videoStop(id);
        co_await std::move(stopping);
        if (!alive(self, m_disposed))
            co_return;
    }
    ref().read(castVideoPositionProvider).set({0, 0, false});
}

QCoro::Task<void> CastingNotifier::videoBlackout(QString variant)
{
    QPointer<CastingNotifier> self(this);
    const QStringList ids = state().activeDisplayIds;
    for (const QString& id : ids) {
        auto covering = m_windows.videoBlackout(id, variant);
        co_await std::move(covering);
        if (!alive(self, m_disposed))
            co_return;
    }
}

QCoro::Task<void> CastingNotifier::toAllDisplays(QString method, QVariantMap arguments)
{
    QPointer<CastingNotifier> self(this);
    const QStringList ids = state().activeDisplayIds;
    for (const QString& id : ids) {
        // A fresh copy for each display, so the shared arguments stay free of any display's id.
        QVariantMap withId = arguments;
        withId.insert(QStringLiteral("displayId"), id);
        auto sending = m_windows.bestEffort(method, withId);
        co_await std::move(sending);
        if (!alive(self, m_disposed))
            co_return;
    }
}

QCoro::Task<void> CastingNotifier::videoPlay()
{
    ref().read(ndiNotifierProvider).feederSetPaused(false);
    return toAllDisplays(QStringLiteral("videoPlay"), {});
}

QCoro::Task<void> CastingNotifier::videoPause()
{
    ref().read(ndiNotifierProvider).feederSetPaused(true);
    return toAllDisplays(QStringLiteral("videoPause"), {});
}

QCoro::Task<void> CastingNotifier::videoSeek(qint64 positionMs, bool exact)
{
    // Clamped before narrowing to int, which the feeder and the windows both receive: -20 becomes
    // 0, and 3000000000 becomes 2147483647 instead of wrapping.
    const int position = int(std::clamp<qint64>(positionMs, 0, std::numeric_limits<int>::max()));
    ref().read(ndiNotifierProvider).feederSeek(position, exact);
    return toAllDisplays(QStringLiteral("videoSeek"),
        {{QStringLiteral("positionMs"), position}, {QStringLiteral("exact"), exact}});
}

QCoro::Task<void> CastingNotifier::videoSetLoop(bool loop)
{
    ref().read(ndiNotifierProvider).feederSetLoop(loop);
    return toAllDisplays(QStringLiteral("videoSetLoop"), {{QStringLiteral("loop"), loop}});
}

QCoro::Task<void> CastingNotifier::videoSetMuted(bool muted)
{
    // The live video mirror mutes the NDI feed itself.
    return toAllDisplays(QStringLiteral("videoSetMuted"), {{QStringLiteral("muted"), muted}});
}

void CastingNotifier::handleVideoError(const QString& message)
{
    QPointer<CastingNotifier> self(this);
    // The failed video is withdrawn at its source: a background video by setting the background
    // mode to solid, any other by clearing the live video. Without an intent the second way is
    // taken.
    if (!m_lastIntent || !m_lastIntent->background) {
        ref().read(versesControllerProvider).clearLiveVideo();
    } else {
        DisplaySettingsNotifier& settings = ref().read(displaySettingsNotifierProvider);
        settings.update(settings.state().copyWith({.bgMode = BackgroundMode::solid}));
    }
    // Either change moves the intent, and the listeners may have rebuilt holders meanwhile.
    if (alive(self, m_disposed))
        setState(state().copyWith({.videoError = message}));
}

// Needs the flag, since copyWith reads an empty videoError as "no change".
void CastingNotifier::clearVideoError()
{
    setState(state().copyWith({.clearVideoError = true}));
}

void CastingNotifier::clearBrowserPageError()
{
    setState(state().copyWith({.clearBrowserPageError = true}));
}

const ValueProvider<CastingErrorReporter> castingErrorReporterProvider {
    "castingErrorReporterProvider",
    [](Ref&) -> CastingErrorReporter { return &reportCastingError; }};

const NotifierProvider<CastingNotifier> castingProvider {
    "castingProvider", [](Ref& ref) { return std::make_unique<CastingNotifier>(ref); }};
