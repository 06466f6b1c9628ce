/*
 * Implements one page layout, a title bar over a centred message and a link back to sign-in, and
 * three factories that fill it with different texts. The constructor builds the widgets and
 * restyle() colours them, then again whenever the theme is applied or the palette changes. The
 * only action is the back button, which sends the router to the login route.
 */
#include "placeholder_pages.h"

#include "core/config/app_router.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "platform/state/provider_container.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kTitleBarHeight = 56;
}

SignInPlaceholderPage::SignInPlaceholderPage(
    ProviderContainer& container, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar = new QWidget(this);
    m_bar->setFixedHeight(kTitleBarHeight);
    // Without this the bar would not paint the window colour that restyle() puts into its palette.
    m_bar->setAutoFillBackground(true);
    auto* bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(16, 0, 16, 0);
    m_title = new QLabel(title, m_bar);
    bar->addWidget(m_title);
    column->addWidget(m_bar);

    // This stretch and the equal one after the button centre the message and button in the height
    // left under the bar.
    column->addStretch();
    m_message = new QLabel(message, this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    column->addSpacing(16);
    m_back = makeButton(ButtonVariant::text, QStringLiteral("Back to sign in"), this);
    column->addWidget(m_back, 0, Qt::AlignHCenter);
    column->addStretch();
    // The container is captured by reference and has to outlive the page; the router is looked up
    // at the click, not while the page is built.
    connect(m_back, &QPushButton::clicked, this,
        [&container] { container.read(routerProvider).go(QString::fromLatin1(AppRoutes::login)); });
    // Has to follow the creation of the bar, title and message, because restyle() uses those
    // pointers and they have no value before.
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

void SignInPlaceholderPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void SignInPlaceholderPage::restyle()
{
    const AppThemeData theme = AppTheme::forBrightness(AppThemeApplier::isDark(this));
    // Starts from the bar's own palette and replaces just the window role. Setting it on the bar
    // and not on the page means the page receives no palette change from it, so changeEvent() is
    // not entered again.
    QPalette palette = m_bar->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(theme.appBar.background));
    m_bar->setPalette(palette);
    TextScale::applyStyle(m_title, theme.appBar.titleStyle);
    TextScale::applyStyle(m_message, AppTypography::heading(20, {.color = theme.colors.onSurface}));
}

// Has the signature the feature's page table expects, as do the two below, so the function itself
// can stand there as the factory.
QWidget* makeSignupPage(ProviderContainer& container, QWidget* parent)
{
    return new SignInPlaceholderPage(
        container, QStringLiteral("Sign up"), QStringLiteral("Email signup coming soon"), parent);
}

QWidget* makeForgotPasswordPage(ProviderContainer& container, QWidget* parent)
{
    return new SignInPlaceholderPage(container, QStringLiteral("Reset password"),
        QStringLiteral("Password recovery coming soon"), parent);
}

QWidget* makeResetPasswordPage(ProviderContainer& container, QWidget* parent)
{
    return new SignInPlaceholderPage(container, QStringLiteral("New password"),
        QStringLiteral("Password reset coming soon"), parent);
}
