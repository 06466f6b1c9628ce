/*
 * Paints a rounded tile with a centred logo and, if asked, a soft shadow beneath. tileRect and
 * sizeHint share the same margins, so the shadow stays inside the widget and the tile keeps its
 * size either way.
 */
#include "logo_tile.h"

#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kRadius = 24;
constexpr int kLogoSize = 56;
// Room for the shadow: blur 20, 8 px down.
constexpr int kShadowRoomSide = 20;
// The blur of 20 less the shift of 8 gives 12 above; blur plus shift gives 28 below.
constexpr int kShadowRoomTop = 12;
constexpr int kShadowRoomBottom = 28;
constexpr double kShadowDy = 8;
constexpr double kShadowBlur = 20;

} // namespace

LogoTile::LogoTile(bool withShadow, QWidget* parent)
    : QWidget(parent)
    , m_withShadow(withShadow)
{
    // Layouts keep the widget at its size hint, which matters because tileRect uses fixed offsets
    // and does not follow the widget's size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QRect LogoTile::tileRect() const
{
    return m_withShadow ? QRect(kShadowRoomSide, kShadowRoomTop, kTileSize, kTileSize)
                        : QRect(0, 0, kTileSize, kTileSize);
}

QSize LogoTile::sizeHint() const
{
    // With the shadow this is 136 × 136: 96 + 2 × 20 across and 96 + 12 + 28 down.
    return m_withShadow
        ? QSize(kTileSize + 2 * kShadowRoomSide, kTileSize + kShadowRoomTop + kShadowRoomBottom)
        : QSize(kTileSize, kTileSize);
}

void LogoTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF tile = tileRect();
    if (m_withShadow) {
        // Layered, growing rounded rectangles stand in for a gaussian blur of the tile.
        const int steps = int(kShadowBlur / 2);
        // With 10 steps each layer gets an alpha of 0.048; where all ten overlap they add up to
        // about 0.39.
        const double alphaEach = 0.3 / steps * 1.6;
        // The spread runs from 10 px down to 1 px, so fewer layers cover the outer edge and the
        // shadow fades outwards. The widest layer ends 10 px beside the tile and 18 px below it.
        for (int i = steps; i >= 1; --i) {
            const double spread = kShadowBlur / 2 * i / steps;
            QPainterPath path;
            path.addRoundedRect(
                tile.translated(0, kShadowDy).adjusted(-spread, -spread, spread, spread),
                kRadius + spread, kRadius + spread);
            painter.fillPath(
                path, AppColors::qcolor(AppColors::withAlpha(AppColors::sky, alphaEach)));
        }
    }
    QPainterPath path;
    path.addRoundedRect(tile, kRadius, kRadius);
    painter.fillPath(path, AppColors::qcolor(AppColors::sky));
    // Without a shadow the centre is at 48, so the logo starts at 48 - 28 = 20 on both axes.
    const QRectF logo(tile.center().x() - kLogoSize / 2.0, tile.center().y() - kLogoSize / 2.0,
        kLogoSize, kLogoSize);
    AppIcon::paintIcon(
        painter, logo, QString::fromLatin1(kLogoAsset), AppColors::white, devicePixelRatioF());
}
