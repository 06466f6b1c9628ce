/*
 * Draws an icon asset in one colour into a pixmap of twice the asked size, marks it 2x and returns
 * a QIcon.
 */
#include "media_icons.h"

#include "core/ui/app_icon.h"

#include <QPainter>
#include <QPixmap>

QIcon tintedMediaIcon(const QString& assetPath, int size, QRgb color)
{
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        AppIcon::paintIcon(painter, QRectF(0, 0, size * 2, size * 2), assetPath, color, 1.0);
    }
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}
