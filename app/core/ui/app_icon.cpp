/*
 * Draws an SVG asset as a fixed square widget. Each setter ignores an unchanged value and
 * otherwise asks for a repaint, and painting goes through the static paintIcon, which other
 * widgets can call with their own painter.
 */
#include "core/ui/app_icon.h"

#include "core/style/icon_renderer.h"

#include <QPainter>
#include <cmath>

AppIcon::AppIcon(const QString& assetPath, double size, std::optional<QRgb> color, QWidget* parent)
    : QWidget(parent)
    , m_assetPath(assetPath)
    , m_size(size)
    , m_color(color)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

void AppIcon::setAssetPath(const QString& assetPath)
{
    if (m_assetPath == assetPath)
        return;
    m_assetPath = assetPath;
    update();
}

void AppIcon::setIconSize(double size)
{
    if (m_size == size)
        return;
    m_size = size;
    setFixedSize(sizeHint());
    update();
}

void AppIcon::setColor(std::optional<QRgb> color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QSize AppIcon::sizeHint() const
{
    // Rounded up so that a fractional size still fits: 16.5 gives a 17 px widget, in which
    // paintEvent draws a 16.5 px square.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void AppIcon::paintIcon(QPainter& painter, const QRectF& rect, const QString& assetPath,
    std::optional<QRgb> color, double devicePixelRatio)
{
    const QImage image = IconRenderer::render(assetPath, rect.width(), color, devicePixelRatio);
    // When the renderer gives a null image, nothing is drawn.
    if (!image.isNull())
        painter.drawImage(rect, image);
}

void AppIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintIcon(painter, QRectF(0, 0, m_size, m_size), m_assetPath, m_color, devicePixelRatioF());
}
