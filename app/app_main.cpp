#include "app_main.h"

#include "core/config/app_container.h"
#include "core/config/app_startup.h"
#include "core/log/debug_log.h"
#include "core/services/app_error_handler.h"
#include "core/services/app_lifecycle.h"
#include "core/services/recording_keep_active.h"
#include "core/services/update_check.h"
#include "core/style/app_fonts.h"
#include "core/ui/startup_error_page.h"
#include "core/ui/text_scale.h"
#include "features/casting/providers/casting_providers.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "features/main/pages/orlinde_app.h"
#include "platform/channels/channel_messenger.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <clocale>

namespace {

// Tells the lifecycle when the main window is hidden or minimised and when it is back.
class MainWindowWatch : public QObject {
public:
    MainWindowWatch(AppLifecycle& lifecycle, QWidget* window)
        : QObject(window)
        , m_lifecycle(lifecycle)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window
            && (event->type() == QEvent::Show || event->type() == QEvent::Hide
                || event->type() == QEvent::WindowStateChange))
            m_lifecycle.setWindowHidden(!m_window->isVisible() || m_window->isMinimized());
        return false;
    }

private:
    AppLifecycle& m_lifecycle;
    QWidget* m_window;
};

} // namespace

int orlinde_app_main(ChannelMessenger* messenger, QWidget* contentArea)
{
    if (!contentArea || !messenger)
        return 1;
    // The body runs in a guarded zone: what it throws, and what any task it starts throws
    // without anybody catching it, becomes a telemetry record instead of ending the program.
    AppStartup::installZoneHook();
    try {
        // 1. The binding to the executable: its two channels, the program's version and fonts.
        // The executable registered its plug-ins before calling in, so both channels answer from
        // the first call on.
        setCastingMessenger(messenger);
        RecordingKeepActive::instance().setChannel(MethodChannel(
            QString::fromLatin1(RecordingKeepActive::channelName), *messenger, ChannelSide::app));
        AppStartup::ensureApplicationVersion();
        const double textScale = AppStartup::clampTextScale(AppStartup::systemTextScale());
        AppFonts::ensureLoaded();

        // 2. Video playback: libmpv reads numbers with the C locale only.
        std::setlocale(LC_NUMERIC, "C");

        // 3. Every debug line stamped with the local time, written out at once.
        installDebugLog();

        // 4. and 5. Started, not awaited.
        AppErrorHandler::bootstrap();
        initAutoUpdater();

        // 6. Databases need nothing installed: every statement runs on the database worker,
        // which starts on first use.

        // 7. and 8. The other two roads of an error nobody caught.
        AppStartup::installFrameworkHook();
        AppStartup::installDispatcherHook();

        // 9. The application-wide container, disposed in order at quit.
        ProviderContainer* const container = &AppContainer::create();
        useSignedInBiblePrefs(*container);
        new MainWindowWatch(container->read(appLifecycleProvider), contentArea->window());

        // 10. The root view, with the interface's text scale clamped to 1.0 .. 1.3.
        TextScale::instance().setWindowScale(textScale);
        auto* layout = new QVBoxLayout(contentArea);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* root = new OrlindeApp(*container, contentArea);
        layout->addWidget(root);
        // At quit the root view goes before the container: its panels leave the holders they
        // registered with on the way out. The container is disposed after every handler of
        // aboutToQuit, and the window (with whatever it still held) only after exec() returns.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, root,
            [root] { delete root; });
    } catch (...) {
        const QString error = UncaughtErrors::describe(std::current_exception());
        AppStartup::safeLogUncaught(
            QLatin1String(AppStartup::kZoneSource), error, UncaughtErrors::currentStack());
        qWarning().noquote() << "Start-up failed:" << error;
        try {
            showStartupError(contentArea, error);
        } catch (...) {
            // Nothing may leave the entry point: the executable is not ours to take down.
            UncaughtErrors::logSwallowed("[startup] showing the start-up error");
        }
    }
    return 0;
}
