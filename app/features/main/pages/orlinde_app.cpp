/*
 * Switches the window between single top-level pages and one signed-in shell, driven by the
 * router's locationChanged signal, which runs rebuild. Theme, font scale and update news arrive
 * through their own subscriptions and do not touch the page stack. A theme change takes a picture
 * of the window first, re-themes the application and then lets the picture fade out on top.
 */
#include "orlinde_app.h"

#include "core/config/app_router.h"
#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/services/update_check.h"
#include "core/style/app_theme.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/page_registry.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"
#include "features/main/pages/main_shell.h"

#include <QApplication>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVariantAnimation>

ThemeFade::ThemeFade(const QPixmap& before, QWidget* parent)
    : QWidget(parent)
    , m_before(before)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("themeFade"));
    // Clicks during the fade reach the view underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_animation->setDuration(kDurationMs);
    m_animation->setStartValue(1.0);
    m_animation->setEndValue(0.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toDouble();
        update();
    });
    // Opacity runs evenly from 1 to 0, so it is 0.5 after 100 of the 200 ms. At the end the widget
    // deletes itself, and the root's QPointer to it becomes null.
    connect(m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
}

void ThemeFade::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(rect(), m_before);
}

OrlindeApp::OrlindeApp(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_router(container.read(routerProvider))
{
    setObjectName(QStringLiteral("orlindeApp"));
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    m_pages = new QStackedLayout(this);

    connect(&m_router, &AppRouter::locationChanged, this, [this] { rebuild(); });
    m_subscriptions.push_back(container.listen(themeModeNotifierProvider, this,
        [this](const ThemeMode& mode) { applyTheme(mode, true); }));
    m_subscriptions.push_back(container.listen(fontScaleProvider, this,
        [](const double& scale) { TextScale::instance().setUserScale(scale); }));
    connect(&UpdateNotice::instance(), &UpdateNotice::newerVersionFound, this,
        &OrlindeApp::announceUpdate);

    // Theme and text scale are set before rebuild, so the first page is built under them. There is
    // no earlier look to fade from, hence false.
    applyTheme(container.read(themeModeNotifierProvider).state(), false);
    TextScale::instance().setUserScale(container.read(fontScaleProvider).state());
    rebuild();
}

// The shell is a child widget, deleted only after this class's members are gone; retiring it here
// stops its work while they still exist.
OrlindeApp::~OrlindeApp()
{
    if (m_shell)
        m_shell->retire();
}

QWidget* OrlindeApp::currentView() const
{
    return m_pages->currentWidget();
}

void OrlindeApp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    window()->setWindowTitle(QString::fromLatin1(kWindowTitle));
    // A check that finished before the window existed is told now.
    if (const std::optional<QString> version = UpdateNotice::instance().newerVersion())
        QTimer::singleShot(0, this, [this, version = *version] { announceUpdate(version); });
}

void OrlindeApp::announceUpdate(const QString& version)
{
    // The news can come from the signal and from each show, but is told once per root view.
    if (m_updateAnnounced)
        return;
    m_updateAnnounced = true;
    AppNotification::info(this, UpdateNotice::message(version),
        {.title = QStringLiteral("Update available"), .durationMs = 8000});
}

void OrlindeApp::rebuild()
{
    if (m_router.branch()) {
        if (!m_shell) {
            // A new shell shows the router's location in its own constructor; only an existing one
            // has to be told.
            m_shell = new MainShell(m_container, this);
            m_pages->addWidget(m_shell);
        } else {
            m_shell->showLocation();
        }
        m_pages->setCurrentWidget(m_shell);
        return;
    }
    // The new page becomes current before the shell leaves the stack, so the layout never has to
    // pick a substitute.
    m_pages->setCurrentWidget(topLevelPage(m_router.page()));
    if (m_shell) {
        // Signed out: the next sign-in gets a new shell with fresh branch pages.
        m_shell->retire();
        m_pages->removeWidget(m_shell);
        m_shell->hide();
        // Deferred because the navigation may have started in one of the shell's own handlers. The
        // pointer is cleared at once, so a later rebuild does not reuse this shell.
        m_shell->deleteLater();
        m_shell = nullptr;
    }
}

QWidget* OrlindeApp::topLevelPage(AppPage page)
{
    if (const auto built = m_builtPages.find(page); built != m_builtPages.end())
        return built->second;
    QWidget* widget = createRegisteredPage(page, m_container, this);
    m_pages->addWidget(widget);
    m_builtPages.emplace(page, widget);
    return widget;
}

void OrlindeApp::applyTheme(ThemeMode mode, bool animated)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    const bool dark = mode == ThemeMode::dark;
    // The first call always goes on, even if the look already matches, because no theme has been
    // applied yet.
    if (m_themeApplied && AppThemeApplier::isDark(this) == dark)
        return;
    QPixmap before;
    // Has to be taken before the theme is applied, or it would show the new look. It stays null
    // when there is nothing on screen to fade from, and the change is then immediate.
    if (animated && m_themeApplied && isVisible() && width() > 0 && height() > 0)
        before = grab();
    AppThemeApplier::apply(*app, AppTheme::forBrightness(dark));
    m_themeApplied = true;
    if (before.isNull())
        return;
    // A second change during a fade replaces it. The new picture includes the half-faded old one,
    // so the fade goes on from what was on screen.
    if (m_fade)
        m_fade->deleteLater();
    m_fade = new ThemeFade(before, this);
    m_fade->setGeometry(rect());
    m_fade->show();
    m_fade->raise();
    m_fade->animation()->start();
}
