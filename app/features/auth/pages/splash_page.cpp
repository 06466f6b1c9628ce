/*
 * Lays out the logo, product name and waiting dots in a centred column. It reads no providers and
 * has no actions, so leaving this page is decided elsewhere. Only the name's colour depends on the
 * theme here, and restyle() renews it when the theme is applied or the palette changes.
 */
#include "splash_page.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "features/auth/widgets/logo_tile.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

SplashPage::SplashPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("splashPage"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(new LogoTile(false, this), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_name = new QLabel(QStringLiteral("Orlinde"), this);
    m_name->setAlignment(Qt::AlignCenter);
    column->addWidget(m_name);
    column->addSpacing(24);
    m_loader = new BouncingDotsLoader(this);
    column->addWidget(m_loader, 0, Qt::AlignHCenter);
    column->addStretch();
    // Comes after m_name is created, since restyle() uses it and the pointer has no value before.
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

void SplashPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void SplashPage::restyle()
{
    const bool dark = AppThemeApplier::isDark(this);
    TextScale::applyStyle(
        m_name, AppTypography::appName(dark ? AppColors::slate200 : AppColors::slate800));
}
