/*
 * Draws a rounded, self-contained sample of an output screen into a box the caller chooses. paint
 * clips to the box, lays a checkerboard under a transparent background, then hands the fixed verse
 * and the adjusted settings to DisplayScreen::paint. No state is kept between calls, and the
 * painter goes back with the clip and hints it came with.
 */
#include "features/settings/render/settings_preview.h"

#include "core/style/checkerboard_painter.h"

#include <QPainter>
#include <QPainterPath>

namespace SettingsPreview {

DisplayScreenInput sampleInput()
{
    DisplayScreenInput input;
    input.framed = false;
    VerseRef verse;
    verse.book = QStringLiteral("John");
    verse.chapter = 3;
    verse.verse = 16;
    verse.text = QStringLiteral(
        "For God so loved the world, that he gave his only begotten Son, that whosoever "
        "believeth in him should not perish, but have everlasting life.");
    verse.version = QStringLiteral("KJV");
    input.verse = verse;
    return input;
}

DisplaySettings shownSettings(const DisplaySettings& settings)
{
    if (settings.bgMode != BackgroundMode::video)
        return settings;
    return settings.copyWith({.bgMode = BackgroundMode::solid});
}

void paint(QPainter& painter, const QRectF& box, const DisplaySettings& settings,
    const DisplayScreen::ImageSource& images)
{
    // The negated tests turn away a NaN size as well as zero and negative ones.
    if (!(box.width() > 0) || !(box.height() > 0))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(box, kCornerRadius, kCornerRadius);
    painter.setClipPath(rounded, Qt::IntersectClip);
    if (settings.bgMode == BackgroundMode::transparent) {
        painter.save();
        // The checkerboard gets only a size, so the origin moves to the box's corner for it.
        painter.translate(box.topLeft());
        CheckerboardPainter::paint(painter, box.size(), kCheckerCell);
        painter.restore();
    }
    // The outputs' painter keeps a margin round its frame; the sample fills the whole box.
    const double m = DisplayScreen::kMargin;
    DisplayScreen::paint(
        painter, box.adjusted(-m, -m, m, m), sampleInput(), shownSettings(settings), images);
    painter.restore();
}

} // namespace SettingsPreview
