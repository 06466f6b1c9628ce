#include "features/presenter/widgets/narrow_fallback.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/icon_renderer.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

NarrowFallback::NarrowFallback(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("narrowFallback"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setProperty("appBar", true);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kAppBarHeight);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 0, 16, 0);
    auto* title = new QLabel(QStringLiteral("Presenter"), bar);
    title->setProperty("appBarTitle", true);
    title->setAlignment(Qt::AlignCenter);
    barLayout->addWidget(title);
    outer->addWidget(bar);

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addStretch(1);
    m_icon = new AppIcon(QString::fromLatin1(kMonitorIcon), 72, slate400, body);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    m_heading = new QLabel(QStringLiteral("Orlinde is designed for desktop"), body);
    m_heading->setAlignment(Qt::AlignCenter);
    m_heading->setWordWrap(true);
    column->addWidget(m_heading);
    column->addSpacing(8);
    m_message = new QLabel(
        QStringLiteral("Please open Orlinde on a laptop, desktop, or tablet in landscape for the "
                       "full sermon control surface — live transcript, preview + live display, "
                       "passage search, and queue."),
        body);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    column->addWidget(m_message);
    column->addSpacing(24);
    m_signOut = makeButton(ButtonVariant::filled, QStringLiteral("Sign out"), body);
    m_signOut->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_signOut->setMinimumSize(160, 44);
    m_signOut->setIconSize(QSize(18, 18));
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);
    column->addStretch(1);
    outer->addWidget(body, 1);

    connect(m_signOut, &QPushButton::clicked, this, [this] {
        launch(m_container.read(authNotifierProvider).signOut(), QStringLiteral("sign-out"));
    });
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

void NarrowFallback::restyle()
{
    m_restyling = true;
    const bool dark = AppThemeApplier::isDark(this);
    const QRgb muted = dark ? slate400 : slate500;
    m_icon->setColor(muted);
    TextScale::applyStyle(
        m_heading, AppTypography::heading(22, {.color = dark ? slate200 : slate800}));
    TextScale::applyStyle(m_message, AppTypography::body({.color = muted}));
    const QImage icon
        = IconRenderer::render(QString::fromLatin1(kSignOutIcon), 18, white, devicePixelRatioF());
    m_signOut->setIcon(QIcon(QPixmap::fromImage(icon)));
    m_restyling = false;
}

void NarrowFallback::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (!m_restyling
        && (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange))
        restyle();
}
