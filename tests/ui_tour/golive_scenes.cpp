// The console's two monitors and the casting switchboard: the preview with a verse, a paged
// word and a video; the live monitor with a verse, white, black and clear over a transparent
// background; the live video mirror in its three modes; the casting menu with no display and
// with two displays and NDI on.

#include "core/async/clock.h"
#include "core/config/app_router.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/providers/theme_mode_notifier.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/casting/providers/casting_providers.h"
#include "features/casting/services/cast_frame_pump.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "features/casting/widgets/casting_menu_button.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/services/live_display_window.h"
#include "features/main/pages/main_shell.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/providers/ndi_providers.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/presenter/widgets/go_live_panel.h"
#include "features/stage/render/word_entry_view.h"
#include "features/verses/providers/verses_controller.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/channels/channel_messenger.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/state/ref.h"
#include "presenter/presenter_samples.h"
#include "support/browser_page_opened.h"
#include "support/task_runner.h"
#include "tour.h"

#include <QCoreApplication>
#include <stdexcept>

namespace {

const QString kVideo = QStringLiteral("av://lavfi:testsrc=size=320x180:rate=10:duration=30");

// The NDI controller with a hand on whether the feed carries video (the tour has no feeder).
class TourNdi : public NdiNotifier {
public:
    using NdiNotifier::NdiNotifier;
    void setFeedActive(bool active) { setState(state().copyWith({.videoFeedActive = active})); }
};

// Whether the tour's machine has its two extended displays plugged in.
bool displaysPlugged = true;

// The executable's side of the casting channel as a machine with two extended displays whose
// windows open, without drawing anything.
ChannelMessenger& twoDisplayHost()
{
    static ChannelMessenger* messenger = [] {
        auto* made = new ChannelMessenger;
        made->setHandler(QStringLiteral("orlinde.casting"), ChannelSide::host,
            [](MethodCall call) -> QCoro::Task<QVariant> {
                if (call.method == QLatin1String("getDisplays") && !displaysPlugged)
                    co_return QVariantList {};
                if (call.method == QLatin1String("getDisplays")) {
                    const auto display = [](const char* id, const char* name, int w, int h,
                                             bool primary) {
                        return QVariantMap {{"id", id}, {"name", name}, {"widthPx", w},
                            {"heightPx", h}, {"x", 0.0}, {"y", 0.0}, {"visibleWidth", double(w)},
                            {"visibleHeight", double(h)}, {"isPrimary", primary}};
                    };
                    co_return QVariantList {
                        display("1", "Built-in Retina Display", 2880, 1800, true),
                        display("2", "Sanctuary Projector", 1920, 1080, false),
                        display("3", "Lobby Screen", 3840, 2160, false)};
                }
                co_return QVariant(true);
            });
        return made;
    }();
    return *messenger;
}

// Wires the tour's container once: NDI on the fake runtime with a settable feed, the browser
// page opened nowhere, and the casting channel on the two-display host.
void prepare(TourStage& stage)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ProviderContainer& container = stage.container;
    container.overrideWith(ndiSenderProvider, [](Ref& ref) {
        static NdiRuntimeLoader fakeLoader({FakeNdiControl::libraryPath()});
        auto sender = std::make_unique<NdiSender>(fakeLoader, ref.read(clockProvider));
        NdiSender* raw = sender.get();
        ref.onDispose([raw] { raw->dispose(); });
        return sender;
    });
    container.overrideWith(
        ndiNotifierProvider, [](Ref& ref) { return std::make_unique<TourNdi>(ref); });
    container.overrideWith(liveDisplayOpenerProvider,
        [](Ref&) -> LiveDisplayOpener { return [] { return browserPageOpened(); }; });
    container.overrideWith(castingChannelProvider, [](Ref&) {
        return MethodChannel(QStringLiteral("orlinde.casting"), twoDisplayHost(), ChannelSide::app);
    });
    container.invalidate(ndiNotifierProvider);
    container.invalidate(castingProvider);
    container.invalidate(castFramePumpProvider);
    container.invalidate(castWindowManagerProvider);
    container.invalidate(castingServiceProvider);
    container.invalidate(castingChannelProvider);
    QCoreApplication::processEvents();
}

TourNdi& tourNdi(TourStage& stage)
{
    return static_cast<TourNdi&>(stage.container.read(ndiNotifierProvider));
}

void settleCasting()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

// Every output off, NDI off, the menu's display list read.
void outputsOff(TourStage& stage)
{
    CastingNotifier& casting = stage.container.read(castingProvider);
    runTask(casting.stopAll());
    tourNdi(stage).setFeedActive(false);
    casting.onDropdownOpen();
    settleCasting();
    casting.onDropdownClose();
}

void castDisplays(TourStage& stage, int count)
{
    CastingNotifier& casting = stage.container.read(castingProvider);
    const QList<DisplayInfo> displays = casting.state().displays;
    for (int i = 0; i < count && i < displays.size(); ++i)
        runTask(casting.toggleDisplay(displays.at(i)));
    settleCasting();
}

// The console with nothing staged and a solid background (or the one given).
QWidget* goLiveConsole(
    TourStage& stage, BackgroundMode bg = BackgroundMode::solid, bool plugged = true)
{
    prepare(stage);
    displaysPlugged = plugged;
    ProviderContainer& container = stage.container;
    container.read(themeModeNotifierProvider)
        .applyRemote(stage.dark ? ThemeMode::dark : ThemeMode::light);
    container.read(presenterLayoutProvider).applyRemote(PresenterLayoutState {});
    // Never a held reference: a saved change replaces the user, which rebuilds the holder.
    const DisplaySettings shown = container.read(displaySettingsNotifierProvider).state();
    container.read(displaySettingsNotifierProvider).applyRemote(shown.copyWith({.bgMode = bg}));
    VersesController& verses = container.read(versesControllerProvider);
    verses.clearDeck();
    verses.clearPreview();
    verses.clearLive();
    verses.setLiveBg(LiveBg::live);
    outputsOff(stage);
    container.read(bottomTabsProvider).setActive(BottomTab::context);
    container.read(routerProvider).go(QStringLiteral("/presenter"));
    return new MainShell(container, stage.window);
}

VerseRef john316()
{
    return verseRef(QStringLiteral("John"), 3, 16, std::nullopt,
        QStringLiteral("For God so loved the world, that he gave his only begotten Son, that "
                       "whosoever believeth in him should not perish, but have everlasting life."),
        QStringLiteral("KJV"));
}

WordEntry pagedWord()
{
    QStringList definitions;
    WordEntry word = wordEntry(QStringLiteral("grace"), definitions);
    while (WordEntryView::pageCount(word, CanvasTextContext()) < 3) {
        definitions.append(QStringLiteral("Unmerited divine assistance given to humans for their "
                                          "regeneration or sanctification (sense %1).")
                               .arg(definitions.size() + 1));
        word = wordEntry(QStringLiteral("grace"), definitions);
    }
    return word;
}

QWidget* liveScene(TourStage& stage, LiveBg bg, BackgroundMode mode)
{
    QWidget* shell = goLiveConsole(stage, mode);
    VersesController& verses = stage.container.read(versesControllerProvider);
    RemoteLiveState state;
    state.verse = john316();
    state.liveBg = bg;
    verses.applyRemoteLiveState(state);
    verses.sendWordToPreview(pagedWord(), 1);
    return shell;
}

QWidget* mirrorScene(TourStage& stage, int mode)
{
    QWidget* shell = goLiveConsole(stage);
    if (mode == 1)
        tourNdi(stage).setFeedActive(true);
    if (mode == 2)
        castDisplays(stage, 1);
    stage.container.read(versesControllerProvider).sendVideoToLive(kVideo);
    // Going live starts the outputs' clock at 0:00; here no output window reports, so the
    // position an output would report a moment later is set after it.
    stage.container.read(castVideoPositionProvider).set({73000, 245000, true});
    return shell;
}

// The casting pop-up as it opens beside its button, drawn inside the window (a real pop-up is
// a window of its own, which the photograph would not show).
void showMenu(TourStage& stage)
{
    auto* button = stage.window->findChild<CastingMenuButton*>();
    // The narrow window shows the console's fallback, which has no casting button.
    if (!button)
        return;
    auto* card = new QWidget(stage.window);
    card->setObjectName(QStringLiteral("tourCastingMenu"));
    auto* content = new CastingMenuContent(stage.container, stage.dark, card);
    card->setAutoFillBackground(true);
    QPalette palette = card->palette();
    palette.setColor(QPalette::Window, stage.dark ? QColor(0x1E293B) : QColor(Qt::white));
    card->setPalette(palette);
    const int width = CastingMenuButton::kMinMenuWidth;
    content->setFixedWidth(width);
    content->move(0, 0);
    card->resize(width, content->height());
    const QPoint beside = button->mapTo(stage.window, QPoint(button->width() + 4, 0));
    const int x = std::clamp(beside.x(), 0, std::max(0, stage.window->width() - width));
    card->move(x, beside.y());
    card->show();
    card->raise();
}

const bool registeredGoLive = addTourScenes({
    {"golive", "preview-verse",
        [](TourStage& stage) {
            QWidget* shell = goLiveConsole(stage);
            VersesController& verses = stage.container.read(versesControllerProvider);
            verses.addRefToDeck(john316());
            runTask(verses.previewRef(QStringLiteral("John"), 3, 16, std::nullopt));
            return shell;
        }},
    {"golive", "preview-paged-word",
        [](TourStage& stage) {
            QWidget* shell = goLiveConsole(stage);
            stage.container.read(versesControllerProvider).sendWordToPreview(pagedWord(), 1);
            return shell;
        }},
    {"golive", "preview-video",
        [](TourStage& stage) {
            QWidget* shell = goLiveConsole(stage, BackgroundMode::transparent);
            stage.container.read(versesControllerProvider).sendVideoToPreview(kVideo);
            return shell;
        }},
    {"golive", "live-verse-transparent",
        [](TourStage& stage) {
            return liveScene(stage, LiveBg::live, BackgroundMode::transparent);
        }},
    {"golive", "live-white",
        [](TourStage& stage) {
            return liveScene(stage, LiveBg::white, BackgroundMode::transparent);
        }},
    {"golive", "live-black",
        [](TourStage& stage) {
            return liveScene(stage, LiveBg::black, BackgroundMode::transparent);
        }},
    {"golive", "live-clear-transparent",
        [](TourStage& stage) {
            return liveScene(stage, LiveBg::clear, BackgroundMode::transparent);
        }},
    {"golive", "mirror-local", [](TourStage& stage) { return mirrorScene(stage, 0); }},
    {"golive", "mirror-ndi", [](TourStage& stage) { return mirrorScene(stage, 1); }},
    {"golive", "mirror-projector", [](TourStage& stage) { return mirrorScene(stage, 2); }},
    // The detection mode's menu open over the live panel, Hybrid checked.
    {"golive", "mode-menu", [](TourStage& stage) { return goLiveConsole(stage); },
        [](TourStage& stage) {
            if (auto* modes = stage.window->findChild<AutoFireToggle*>())
                modes->toggle();
        }},
    {"golive", "menu-no-display",
        [](TourStage& stage) { return goLiveConsole(stage, BackgroundMode::solid, false); },
        showMenu},
    {"golive", "menu-two-displays-ndi",
        [](TourStage& stage) {
            QWidget* shell = goLiveConsole(stage);
            castDisplays(stage, 2);
            runTask(stage.container.read(castingProvider).toggleNdi());
            return shell;
        },
        showMenu},
});

} // namespace
