#include "features/stage/render/display_screen.h"
#include "features/stage/render/text_shadow_painter.h"
#include "render_test_support.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

struct LayeredPicture {
    const char* name;
    QSize size;
    BackgroundMode background;
    double verseShadowSize;
    quint32 verseShadowColor;
    // The verse painted first and the one shown after it.
    int firstVerse = 16;
    int secondVerse = 18;
};

// A picture whose every pixel differs from its neighbours, so a shadow blended over it shows
// any difference in rounding.
QImage layeredBackdrop()
{
    QImage image(640, 360, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgb((x * 7 + y) % 256, (y * 5 + x * 3) % 256, (x * y) % 256);
    }
    return image;
}

// The capture service's way: a premultiplied ARGB32 canvas cleared to transparent, painted
// with its render hints.
QImage paintLayeredPicture(const LayeredPicture& picture, const VerseRef& verse)
{
    render_test::ensureFonts();
    DisplayScreenInput input;
    input.framed = false;
    input.transparentOverVideo = true;
    input.verse = verse;
    DisplaySettings settings;
    settings.bgMode = picture.background;
    settings.bgImageUrl = QStringLiteral("https://img/backdrop.png");
    settings.verse.shadowSize = picture.verseShadowSize;
    settings.verse.shadowColor = picture.verseShadowColor;
    const QImage backdrop = layeredBackdrop();

    QImage canvas(picture.size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    DisplayScreen::paint(painter, QRectF(QPointF(0, 0), QSizeF(picture.size)), input, settings,
        [&backdrop](const QString&) { return backdrop; });
    return canvas;
}

VerseRef layeredVerse(int number)
{
    VerseRef verse;
    verse.book = QStringLiteral("John");
    verse.chapter = 3;
    verse.verse = number;
    verse.version = QStringLiteral("KJV");
    if (number == 7) {
        verse.text = QStringLiteral("Marvel not, ye must be born.");
        return verse;
    }
    verse.text = number == 16
        ? QStringLiteral("For God so loved the world, that he gave his only begotten Son, that "
                         "whosoever believeth in him should not perish, but have everlasting life.")
        : QStringLiteral("He that believeth on him is not condemned: but he that believeth not is "
                         "condemned already, because he hath not believed in the name of the only "
                         "begotten Son of God. [And] the LORD said unto Moses, Go in.");
    return verse;
}

class ShadowLayerCacheTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        TextShadowPainter::setLayerCacheEnabled(true);
        TextShadowPainter::clearLayerCache();
    }
};

// Text over a video (a transparent picture with the shadow the only dark pixels), over a busy
// picture (the shadow blended over other colours) and with a tinted, wider shadow; at the sizes
// the outputs capture, and with shadows that reach past the picture's rounded frame (the
// reference of a short verse at 4K, a wide tinted shadow). A picture laid over from kept shadows,
// including after another picture went between, is the picture painted without them, bit for bit.
TEST_F(ShadowLayerCacheTest, KeptShadowsPaintTheSamePixelsAsBlurringAgain)
{
    const LayeredPicture pictures[] = {
        {"over video 1080p", QSize(1920, 1080), BackgroundMode::video, 0, 0xB3000000},
        {"over video 720p", QSize(1280, 720), BackgroundMode::video, 0, 0xB3000000},
        {"over video 4K", QSize(3840, 2160), BackgroundMode::video, 0, 0xB3000000},
        {"over a picture", QSize(1920, 1080), BackgroundMode::image, 6, 0xFF000000},
        {"tinted shadow over video", QSize(1920, 1080), BackgroundMode::video, 12, 0xFF2040C0},
        {"short verse over video 4K", QSize(3840, 2160), BackgroundMode::video, 0, 0xB3000000, 18,
            7},
        {"wide tinted shadow over video", QSize(1920, 1080), BackgroundMode::video, 30, 0xFFFF0000},
        {"wide tinted shadow over video 4K", QSize(3840, 2160), BackgroundMode::video, 30,
            0xFFFF0000},
    };
    for (const LayeredPicture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        const VerseRef first = layeredVerse(picture.firstVerse);
        const VerseRef second = layeredVerse(picture.secondVerse);
        TextShadowPainter::setLayerCacheEnabled(false);
        const QImage blurredAgainFirst = paintLayeredPicture(picture, first);
        const QImage blurredAgainSecond = paintLayeredPicture(picture, second);
        TextShadowPainter::setLayerCacheEnabled(true);
        TextShadowPainter::clearLayerCache();

        // Painted, painted again (the layer is made), laid over from the layer.
        EXPECT_TRUE(paintLayeredPicture(picture, first) == blurredAgainFirst);
        EXPECT_TRUE(paintLayeredPicture(picture, first) == blurredAgainFirst);
        const quint64 hitsBefore = TextShadowPainter::layerCacheHits();
        EXPECT_TRUE(paintLayeredPicture(picture, first) == blurredAgainFirst);
        EXPECT_GT(TextShadowPainter::layerCacheHits(), hitsBefore);
        EXPECT_TRUE(paintLayeredPicture(picture, second) == blurredAgainSecond);
        EXPECT_TRUE(paintLayeredPicture(picture, second) == blurredAgainSecond);
        const quint64 hitsBeforeReturn = TextShadowPainter::layerCacheHits();
        EXPECT_TRUE(paintLayeredPicture(picture, first) == blurredAgainFirst);
        EXPECT_GT(TextShadowPainter::layerCacheHits(), hitsBeforeReturn);
    }
}

} // namespace
