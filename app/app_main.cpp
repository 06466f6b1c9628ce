#include "app_main.h"

#include "core/async/async.h"
#include "core/config/app_container.h"
#include "core/config/app_router.h"
#include "core/config/app_startup.h"
#include "core/log/debug_log.h"
#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/services/app_error_handler.h"
#include "core/services/recording_keep_active.h"
#include "core/services/update_check.h"
#include "core/style/app_fonts.h"
#include "core/style/app_theme.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/page_registry.h"
#include "core/ui/startup_error_page.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"
#include "features/casting/providers/casting_providers.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "platform/channels/channel_messenger.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/provider_container.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <clocale>

namespace {

// The root view: the router's current page in the content area, under the theme of the
// theme-mode holder. A page that a feature provides (page_registry.h) is built on its first
// visit and kept; every other page is a placeholder until the main shell and the sign-in pages
// exist, and what is on it lets a person sign in and out and move between branches.
class OrlindeApp : public QWidget {
public:
    OrlindeApp(ProviderContainer& container, QWidget* parent)
        : QWidget(parent)
        , m_container(container)
        , m_router(container.read(routerProvider))
        , m_pageFactories(pageFactories(featurePagesModules()))
    {
        m_pages = new QStackedLayout(this);
        m_placeholder = new QWidget(this);
        m_pages->addWidget(m_placeholder);
        auto* layout = new QVBoxLayout(m_placeholder);
        layout->addStretch();
        m_title = new QLabel(this);
        m_title->setAlignment(Qt::AlignCenter);
        QFont titleFont = m_title->font();
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
        titleFont.setBold(true);
        m_title->setFont(titleFont);
        layout->addWidget(m_title);
        m_detail = new QLabel(this);
        m_detail->setAlignment(Qt::AlignCenter);
        m_detail->setWordWrap(true);
        layout->addWidget(m_detail);

        auto* actions = new QHBoxLayout();
        actions->addStretch();
        m_action = new QPushButton(this);
        actions->addWidget(m_action);
        actions->addStretch();
        layout->addLayout(actions);

        auto* branches = new QHBoxLayout();
        branches->addStretch();
        const std::pair<ShellBranch, const char*> names[] = {{ShellBranch::profile, "Profile"},
            {ShellBranch::presenter, "Presenter"}, {ShellBranch::followDisplay, "Follow"},
            {ShellBranch::admin, "Admin"}, {ShellBranch::studio, "Studio"}};
        for (const auto& [branch, name] : names) {
            auto* button = new QPushButton(QLatin1String(name), this);
            connect(button, &QPushButton::clicked, this,
                [this, branch = branch] { m_router.goBranch(branch); });
            m_branchButtons.push_back(button);
            branches->addWidget(button);
        }
        branches->addStretch();
        layout->addLayout(branches);
        layout->addStretch();

        connect(m_action, &QPushButton::clicked, this, [this] { onAction(); });
        connect(&m_router, &AppRouter::locationChanged, this, [this] { rebuild(); });
        m_subscriptions.push_back(
            container.listen(authNotifierProvider, this, [this] { rebuild(); }));
        m_subscriptions.push_back(container.listen(
            themeModeNotifierProvider, this, [](const ThemeMode& mode) { applyTheme(mode); }));
        m_subscriptions.push_back(container.listen(fontScaleProvider, this,
            [](const double& scale) { TextScale::instance().setUserScale(scale); }));

        applyTheme(container.read(themeModeNotifierProvider).state());
        TextScale::instance().setUserScale(container.read(fontScaleProvider).state());
        rebuild();
    }

private:
    static void applyTheme(ThemeMode mode)
    {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            AppThemeApplier::apply(*app, AppTheme::forBrightness(mode == ThemeMode::dark));
    }

    void rebuild()
    {
        const AuthState& auth = m_container.read(authNotifierProvider).state();
        const AppPage page = m_router.page();
        m_pages->setCurrentWidget(pageWidget(page));
        const bool inShell = m_router.branch().has_value();
        m_title->setText(pageName(page));
        QString detail = m_router.location();
        if (auth.user)
            detail += QStringLiteral("\nSigned in as %1").arg(auth.user->email);
        if (auth.errorMessage)
            detail += QLatin1Char('\n') + *auth.errorMessage;
        m_detail->setText(detail);
        m_action->setVisible(page == AppPage::login || inShell);
        m_action->setEnabled(auth.status != AuthStatus::loading);
        m_action->setText(page == AppPage::login ? QStringLiteral("Sign in with Google")
                                                 : QStringLiteral("Sign out"));
        for (QPushButton* button : m_branchButtons)
            button->setVisible(inShell);
    }

    QWidget* pageWidget(AppPage page)
    {
        if (const auto built = m_builtPages.find(page); built != m_builtPages.end())
            return built->second;
        const auto factory = m_pageFactories.find(page);
        if (factory == m_pageFactories.end())
            return m_placeholder;
        QWidget* widget = factory->second(m_container, this);
        m_pages->addWidget(widget);
        m_builtPages.emplace(page, widget);
        return widget;
    }

    void onAction()
    {
        AuthNotifier& auth = m_container.read(authNotifierProvider);
        if (m_router.page() == AppPage::login)
            launch(auth.signInWithGoogle(), QStringLiteral("sign-in"));
        else
            launch(auth.signOut(), QStringLiteral("sign-out"));
    }

    ProviderContainer& m_container;
    AppRouter& m_router;
    const std::map<AppPage, PageFactory> m_pageFactories;
    std::map<AppPage, QWidget*> m_builtPages;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_action = nullptr;
    std::vector<QPushButton*> m_branchButtons;
    std::vector<ProviderSubscription> m_subscriptions;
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

        // 10. The root view, with the interface's text scale clamped to 1.0 .. 1.3.
        TextScale::instance().setWindowScale(textScale);
        auto* layout = new QVBoxLayout(contentArea);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new OrlindeApp(*container, contentArea));
    } catch (...) {
        const QString error = UncaughtErrors::describe(std::current_exception());
        AppStartup::safeLogUncaught(
            QLatin1String(AppStartup::kZoneSource), error, UncaughtErrors::currentStack());
        qWarning().noquote() << "Start-up failed:" << error;
        try {
            showStartupError(contentArea, error);
        } catch (...) {
            // Nothing may leave the entry point: the executable is not ours to take down.
        }
    }
    return 0;
}
