#include "features/stage/render/canvas_text_block.h"
#include "render_test_support.h"

#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

struct Backdrop {
    const char* name;
    QRgb screen;
    QRgb shadow;
    // Something else already on the screen, right where the shadow falls (or none).
    QRect otherInk;
};

// A shadowed block over the backdrop. On an image a shadow that cannot change a pixel is left
// out; a pixmap is never read back, so there it is always drawn: the two must agree exactly.
template<typename Device> QImage paintOn(Device& device, const Backdrop& backdrop)
{
    CanvasTextStyle style;
    style.fontSize = 120;
    style.fontWeight = 700;
    style.underline = true;
    style.color = 0xFFFFD007;
    style.shadows = {TextShadow {backdrop.shadow, QPointF(0, 2), 8}};
    CanvasTextBlock block("Grace and [peace] to you", style, Qt::AlignHCenter);
    block.layout(1500);

    device.fill(Qt::transparent);
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(20, 20);
    painter.scale(0.5, 0.5);
    painter.fillRect(QRectF(0, 0, 1600, 700), QColor::fromRgba(backdrop.screen));
    if (!backdrop.otherInk.isNull())
        painter.fillRect(backdrop.otherInk, Qt::white);
    block.paint(painter, QPointF(50, 200));
    painter.end();
    if constexpr (std::is_same_v<Device, QPixmap>)
        return device.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else
        return device;
}

TEST(TextShadowPainter, ALeftOutShadowChangesNoPixel)
{
    render_test::ensureFonts();
    const Backdrop backdrops[] = {
        {"black shadow on black", 0xFF000000, 0xFF000000, {}},
        {"white shadow on white", 0xFFFFFFFF, 0xFFFFFFFF, {}},
        {"half-clear black shadow on black", 0xFF000000, 0x80000000, {}},
        // The shadow falls over other ink: it must be drawn.
        {"black shadow on black over a white bar", 0xFF000000, 0xFF000000, {40, 180, 600, 30}},
        // Blending grey over grey may be off by one: always drawn.
        {"grey shadow on grey", 0xFF808080, 0xFF808080, {}},
        {"black shadow on grey", 0xFF808080, 0xFF000000, {}},
    };
    for (const Backdrop& backdrop : backdrops) {
        // A high-density image too: its pixels lie at twice the painter's scale.
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(backdrop.name) + " at ratio " + std::to_string(ratio));
            QImage image(840, 400, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            QPixmap pixmap(image.size());
            pixmap.setDevicePixelRatio(ratio);
            const QImage fromImage = paintOn(image, backdrop);
            const QImage fromPixmap = paintOn(pixmap, backdrop);
            EXPECT_EQ(fromImage, fromPixmap);
        }
    }
}

// The same block on a black screen with a black shadow and with none: where the shadow would
// darken the white bar below the text, the pictures differ (the shadow is there).
TEST(TextShadowPainter, AShadowOverOtherInkIsDrawn)
{
    render_test::ensureFonts();
    QImage shadowed(840, 400, QImage::Format_ARGB32_Premultiplied);
    QImage plain(840, 400, QImage::Format_ARGB32_Premultiplied);
    const QImage with = paintOn(shadowed, {"", 0xFF000000, 0xFF000000, {40, 330, 1500, 30}});
    const QImage without = paintOn(plain, {"", 0xFF000000, 0x00000000, {40, 330, 1500, 30}});
    EXPECT_NE(with, without);
}

} // namespace
