#include "features/stage/render/display_screen.h"
#include "features/stage/render/text_shadow_painter.h"
#include "render_test_support.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

struct PlainPicture {
    const char* name;
    QSize size;
    DisplaySettings settings;
    DisplayScreenInput input;
};

// The capture service's way: a premultiplied ARGB32 canvas cleared to transparent, painted with
// its render hints.
QImage paintPlainPicture(const PlainPicture& picture)
{
    QImage canvas(picture.size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    DisplayScreen::paint(
        painter, QRectF(QPointF(0, 0), QSizeF(picture.size)), picture.input, picture.settings);
    return canvas;
}

VerseRef plainVerse(int number, const char* text)
{
    VerseRef verse;
    verse.book = QStringLiteral("John");
    verse.chapter = 3;
    verse.verse = number;
    verse.version = QStringLiteral("KJV");
    verse.text = QString::fromUtf8(text);
    return verse;
}

constexpr auto kLongVerse
    = "For God so loved the world, that he gave his only begotten Son, that whosoever believeth "
      "in him should not perish, but have everlasting life.";

std::vector<PlainPicture> plainPictures()
{
    std::vector<PlainPicture> pictures;
    const auto add = [&](const char* name, QSize size, auto&& change) {
        PlainPicture picture {name, size, DisplaySettings {}, DisplayScreenInput {}};
        picture.input.framed = false;
        picture.input.verse = plainVerse(16, kLongVerse);
        change(picture);
        pictures.push_back(std::move(picture));
    };
    add("verse on black", QSize(1920, 1080), [](PlainPicture&) {});
    add("verse on black at 4K", QSize(3840, 2160), [](PlainPicture&) {});
    add("verse on black at 720p, framed", QSize(1280, 720),
        [](PlainPicture& p) { p.input.framed = true; });
    // Wide black shadows on black reach the other block's letters: there they must be drawn.
    add("wide shadows reaching the other block", QSize(1920, 1080), [](PlainPicture& p) {
        p.settings.verse.shadowSize = 60;
        p.settings.verse.shadowColor = 0xFF000000;
        p.settings.reference.shadowSize = 60;
        p.settings.reference.shadowColor = 0xFF000000;
    });
    // The reference without a shadow, painted first; the verse's wide shadow reaches it.
    add("a reference without a shadow above a wide one", QSize(1920, 1080), [](PlainPicture& p) {
        p.settings.reference.shadowSize = 0;
        p.settings.verse.shadowSize = 80;
        p.settings.verse.shadowColor = 0xFF000000;
    });
    add("the reference below, without a shadow", QSize(1920, 1080), [](PlainPicture& p) {
        p.settings.reference.verticalAlign = VerseVerticalAlign::bottom;
        p.settings.reference.shadowSize = 0;
        p.settings.verse.shadowSize = 80;
        p.settings.verse.shadowColor = 0xFF000000;
    });
    add("white shadows on white", QSize(1920, 1080), [](PlainPicture& p) {
        p.settings.bgColor = 0xFFFFFFFF;
        p.settings.verse.shadowSize = 40;
        p.settings.verse.shadowColor = 0xFFFFFFFF;
    });
    add("a red screen with red shadows", QSize(1920, 1080), [](PlainPicture& p) {
        p.input.backgroundColor = 0xFFFF0000;
        p.settings.verse.shadowSize = 30;
        p.settings.verse.shadowColor = 0xFFFF0000;
        p.settings.reference.shadowSize = 30;
        p.settings.reference.shadowColor = 0xFFFF0000;
    });
    add("a short verse on grey", QSize(1920, 1080), [](PlainPicture& p) {
        p.settings.bgColor = 0xFF808080;
        p.input.verse = plainVerse(7, "Marvel not, ye must be born.");
    });
    for (const char* alignment : {"lowerThirds", "middle"}) {
        add(alignment, QSize(1920, 1080), [alignment](PlainPicture& p) {
            p.input.verse.reset();
            LiveSong song;
            song.text = QStringLiteral("Amazing grace, how sweet the sound\nThat saved a wretch");
            song.alignment = QString::fromLatin1(alignment);
            p.input.song = song;
            p.settings.verse.shadowSize = 50;
            p.settings.verse.shadowColor = 0xFF000000;
        });
    }
    return pictures;
}

class PlainBackdropTest : public ::testing::Test {
protected:
    void SetUp() override { render_test::ensureFonts(); }
    void TearDown() override
    {
        TextShadowPainter::setPlainBackdropsEnabled(true);
        TextShadowPainter::clearLayerCache();
    }
};

// A shadow over a backdrop of one known colour is checked against the pixels that other text
// reached only, never the whole frame under it: the pictures are those of reading every pixel,
// bit for bit, including where wide shadows reach the other block's letters and must be drawn.
TEST_F(PlainBackdropTest, KnownBackdropsPaintTheSamePixelsAsReadingThemBack)
{
    for (const PlainPicture& picture : plainPictures()) {
        SCOPED_TRACE(picture.name);
        TextShadowPainter::clearLayerCache();
        TextShadowPainter::setPlainBackdropsEnabled(false);
        const quint64 readBefore = TextShadowPainter::backdropPixelsRead();
        const QImage readBack = paintPlainPicture(picture);
        const quint64 readWhole = TextShadowPainter::backdropPixelsRead() - readBefore;

        TextShadowPainter::clearLayerCache();
        TextShadowPainter::setPlainBackdropsEnabled(true);
        const quint64 knownBefore = TextShadowPainter::backdropPixelsRead();
        EXPECT_TRUE(paintPlainPicture(picture) == readBack);
        const quint64 readKnown = TextShadowPainter::backdropPixelsRead() - knownBefore;
        EXPECT_LE(readKnown, readWhole);
        // Shown again (its shadows then come from kept layers): still the same.
        EXPECT_TRUE(paintPlainPicture(picture) == readBack);
    }
}

// On the usual black screen the verse's shadow is left out after reading only the pixels the
// reference reached, a small part of what a whole read takes.
TEST_F(PlainBackdropTest, TheUsualBlackScreenIsNotReadBack)
{
    const PlainPicture picture = plainPictures().front();
    TextShadowPainter::setPlainBackdropsEnabled(false);
    quint64 before = TextShadowPainter::backdropPixelsRead();
    paintPlainPicture(picture);
    const quint64 whole = TextShadowPainter::backdropPixelsRead() - before;
    TextShadowPainter::setPlainBackdropsEnabled(true);
    before = TextShadowPainter::backdropPixelsRead();
    paintPlainPicture(picture);
    const quint64 known = TextShadowPainter::backdropPixelsRead() - before;
    EXPECT_GT(whole, quint64(500'000));
    EXPECT_LT(known * 4, whole);
}

} // namespace
