/*
 * Paints the live display page from a LiveDisplayState and, at the end, takes a received message
 * into that state. paint() works from back to front: background colour, picture, content on the
 * scaled canvas, and the hint. The colour functions ask for the display mode first, so white and
 * black override the settings; while no settings have come, fixed typography and colours stand in.
 * Nothing is remembered between two paintings except what the state itself holds.
 */
#include "features/follow/render/live_display_picture.h"

#include "core/style/app_typography.h"
#include "core/style/virtual_canvas_geometry.h"
#include "features/stage/models/staged_strongs.h"
#include "features/stage/models/word_entry.h"
#include "features/stage/render/auto_fit_verse_column.h"
#include "features/stage/render/blurred_fill_image.h"
#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/render/strongs_entry_view.h"
#include "features/stage/render/word_entry_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace LiveDisplayPicture {

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

bool isMode(const LiveDisplayState& state, const char* mode)
{
    return state.display.mode == QLatin1String(mode);
}

// In these two modes the page is one plain colour: backgroundImage() and showsContent() both give
// way to it.
bool solid(const LiveDisplayState& state)
{
    return isMode(state, "white") || isMode(state, "black");
}

bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// False while there are no settings, so the page then gets an opaque background.
bool overVideoOrTransparent(const LiveDisplayState& state)
{
    return state.settings
        && (state.settings->bgMode == BackgroundMode::transparent
            || state.settings->bgMode == BackgroundMode::video);
}

// Replaces the colour's own alpha instead of multiplying it: black with 0.54 gets lround(137.7) =
// 138. A caller that wants to fade an already translucent colour has to multiply first, as paint()
// does for the muted text.
QRgb withAlpha(QRgb color, double alpha)
{
    return qRgba(qRed(color), qGreen(color), qBlue(color), int(std::lround(alpha * 255)));
}

// Fields not copied here, the shadows among them, keep the defaults of CanvasTextStyle, and so
// does the colour when the typography names none.
CanvasTextStyle fromTypography(const TextStyle& style)
{
    CanvasTextStyle out;
    out.family = style.family;
    out.fontSize = style.fontSize;
    out.fontWeight = style.fontWeight;
    out.italic = style.italic;
    out.height = style.height;
    if (style.color)
        out.color = *style.color;
    return out;
}

// verseColor() is laid over the settings' style so that the display mode has the last word on the
// colour. Sizes are in canvas units, because paint() has already scaled the painter when the style
// is used.
CanvasTextStyle verseStyle(const LiveDisplayState& state)
{
    const bool transparent = overVideoOrTransparent(state);
    if (state.settings)
        return DisplayScreen::verseTextStyle(state.settings->verse, transparent)
            .withColor(verseColor(state));
    return fromTypography(AppTypography::displayVerse(verseColor(state)).withSize(120))
        .withWeight(400);
}

CanvasTextStyle referenceStyle(const LiveDisplayState& state)
{
    const bool transparent = overVideoOrTransparent(state);
    if (state.settings)
        return DisplayScreen::referenceTextStyle(state.settings->reference, transparent)
            .withColor(referenceColor(state));
    return fromTypography(AppTypography::displayHeading(referenceColor(state)).withSize(80))
        .withWeight(300);
}

// Songs borrow the verse's settings. In the fallback, withItalic(false) keeps them upright
// whatever the verse typography chooses.
CanvasTextStyle songStyle(const LiveDisplayState& state)
{
    if (state.settings)
        return DisplayScreen::songTextStyle(state.settings->verse, overVideoOrTransparent(state))
            .withColor(verseColor(state));
    return fromTypography(AppTypography::displayVerse(verseColor(state)).withSize(120))
        .withWeight(400)
        .withItalic(false);
}

void paintVerse(QPainter& painter, const QRectF& area, const LiveDisplayState& state)
{
    // Read without a check, so the caller must have made sure that a verse is there. Book John,
    // chapter 3, verse 16 and version KJV give the reference "John 3:16 (KJV)"; without a version
    // the brackets are left out.
    const LiveVerse& verse = *state.verse;
    AutoFitVerseColumn::Input column;
    column.referenceText = verse.book + QLatin1Char(' ') + QString::number(verse.chapter)
        + QLatin1Char(':') + QString::number(verse.verse);
    if (verse.version)
        column.referenceText += QStringLiteral(" (") + *verse.version + QLatin1Char(')');
    column.referenceStyle = referenceStyle(state);
    column.verseText = verse.text;
    column.verseStyle = verseStyle(state);
    // Lower bounds for the automatic fitting, in canvas units: on a 960 × 540 page the canvas is
    // drawn at half size, so 36 comes out as 18 pixels.
    column.minVerseFontSize = 36;
    column.minReferenceFontSize = 32;
    column.gap = 24;
    if (state.settings) {
        column.referenceAlign = DisplayScreen::alignmentOf(state.settings->reference.textAlign);
        column.verseAlign = DisplayScreen::alignmentOf(state.settings->verse.textAlign);
        column.verticalAlign = state.settings->verse.verticalAlign;
        column.referencePosition = state.settings->reference.verticalAlign;
        column.showItalics = state.settings->showKjvItalics;
    } else {
        column.verticalAlign = VerseVerticalAlign::middle;
        column.referencePosition = VerseVerticalAlign::top;
        column.showItalics = true;
    }
    AutoFitVerseColumn(column).paint(painter, area);
}

// Draws the text as large as the box allows, centred in it, so the style's font size does not
// decide the final size. A block of 900 × 140 in a box of 1800 × 196 is scaled by min(2, 1.4) =
// 1.4 and drawn as 1260 × 196.
void paintScaled(QPainter& painter, const QRectF& box, const QString& text,
    const CanvasTextStyle& style, Qt::Alignment align)
{
    CanvasTextBlock block(text, style, align);
    // Laid out at a practically endless width, the text breaks only at its own line breaks, which
    // yields the width of its longest line.
    block.layout(1e6);
    const double naturalWidth = block.naturalWidth();
    // The negated comparison also catches NaN. A box used up by its margins is empty, and no
    // usable scale could come from it.
    if (!(naturalWidth > 0) || box.isEmpty())
        return;
    CanvasTextBlock fitted(text, style, align);
    // The second layout gives the alignment the text's own width to work with instead of a million
    // units; the spare unit keeps rounding from wrapping the longest line.
    fitted.layout(naturalWidth + 1);
    if (!(fitted.height() > 0))
        return;
    const double scale = std::min(box.width() / fitted.width(), box.height() / fitted.height());
    const QSizeF drawn(fitted.width() * scale, fitted.height() * scale);
    painter.save();
    painter.translate(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2));
    painter.scale(scale, scale);
    fitted.paint(painter, QPointF(0, 0));
    painter.restore();
}

void paintSong(QPainter& painter, const QRectF& area, const LiveDisplayState& state)
{
    const LiveSong& song = *state.song;
    const CanvasTextStyle style = songStyle(state);
    const Qt::Alignment align = state.settings
        ? DisplayScreen::alignmentOf(state.settings->verse.textAlign)
        : Qt::AlignHCenter;
    // Top and lower thirds each get a fifth of the height: in an area 1000 high the band is 200,
    // of which the 20 kept free at the outer edge leaves 180 for the text.
    const double band = area.height() * 0.2;
    if (song.alignment == u"top") {
        paintScaled(painter,
            QRectF(area.left(), area.top(), area.width(), band).adjusted(60, 20, -60, 0), song.text,
            style, align);
    } else if (song.alignment == u"lowerThirds") {
        paintScaled(painter,
            QRectF(area.left(), area.bottom() - band, area.width(), band).adjusted(60, 0, -60, -20),
            song.text, style, align);
    } else if (song.alignment == u"fill") {
        paintScaled(painter, area.adjusted(40, 40, -40, -40), song.text, style, align);
    } else {
        // The one placement that keeps the style's font size and wraps at the area's width; the
        // measured height is needed to centre the block.
        CanvasTextBlock block(song.text, style, align);
        block.layout(area.width());
        block.paint(painter, QPointF(area.left(), area.center().y() - block.height() / 2));
    }
}

QList<TextShadow> entryShadows(const LiveDisplayState& state)
{
    return verseStyle(state).shadows;
}

void paintCentredText(
    QPainter& painter, const QRectF& page, const QString& text, const TextStyle& style, QRgb color)
{
    painter.save();
    painter.setFont(style.toFont());
    painter.setPen(QColor::fromRgba(color));
    painter.drawText(page, Qt::AlignCenter, text);
    painter.restore();
}

} // namespace

QRgb backgroundColor(const LiveDisplayState& state)
{
    if (isMode(state, "white"))
        return kWhite;
    if (isMode(state, "black"))
        return kBlack;
    // Zero is fully transparent. paint() writes it over the page instead of blending it, so
    // whatever lies beneath can show through.
    if (overVideoOrTransparent(state))
        return 0;
    if (state.settings)
        return state.settings->bgColor;
    // A text that QColor cannot read gives black, and a translucent colour is made opaque:
    // #80102030 becomes 0xFF102030.
    const QColor configured(state.display.background.value);
    return configured.isValid() ? (configured.rgb() | 0xFF000000) : kBlack;
}

QRgb verseColor(const LiveDisplayState& state)
{
    if (isMode(state, "white"))
        return kBlack;
    if (isMode(state, "black"))
        return kWhite;
    return state.settings ? state.settings->verse.color : kWhite;
}

QRgb referenceColor(const LiveDisplayState& state)
{
    if (isMode(state, "white"))
        return withAlpha(kBlack, 0.54);
    if (isMode(state, "black"))
        return withAlpha(kWhite, 0.70);
    return state.settings ? state.settings->reference.color : withAlpha(kWhite, 0.70);
}

std::optional<QString> backgroundImage(const LiveDisplayState& state)
{
    if (solid(state))
        return std::nullopt;
    // A live library image goes before the settings' image and needs no settings. Empty addresses
    // count as none, so the image source is not asked for them.
    if (nonEmpty(state.libraryImage))
        return state.libraryImage;
    if (state.settings && state.settings->bgMode == BackgroundMode::image
        && nonEmpty(state.settings->bgImageUrl))
        return state.settings->bgImageUrl;
    return std::nullopt;
}

bool showsContent(const LiveDisplayState& state)
{
    // Unlike white and black, "clear" hides only the content: the background colour and picture
    // stay.
    return !solid(state) && !isMode(state, "clear") && !nonEmpty(state.libraryImage);
}

QRectF hintRect(const QRectF& page)
{
    // The font must match the one paint() draws the hint with, or the box no longer fits the text.
    // The additions leave 20 at each side and 10 above and below. With a page bottom at 1080 and a
    // text height of 17, the box is 37 high and starts at 1080 - 32 - 37 = 1011.
    const QFontMetricsF metrics(AppTypography::body({.fontSize = 14}).toFont());
    const QSizeF size(
        metrics.horizontalAdvance(QString::fromUtf8(kHint)) + 40, metrics.height() + 20);
    return QRectF(
        QPointF(page.center().x() - size.width() / 2, page.bottom() - 32 - size.height()), size);
}

void paint(
    QPainter& painter, const QRectF& page, const LiveDisplayState& state, const ImageSource& images)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Source replaces the pixels, so a transparent background wipes what was painted before;
    // blended, a fill with zero would change nothing. The mode is set back at once because
    // pictures and text have to blend.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(page, QColor::fromRgba(backgroundColor(state)));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    // Without an image source the picture is left out and the colour alone shows.
    if (const auto address = backgroundImage(state); address && images) {
        const QImage image = images(*address);
        const BgFitMode fit = state.settings ? state.settings->bgFitMode : BgFitMode::fill;
        if (fit == BgFitMode::fit)
            BlurredFillImage::paintFit(painter, page, image, 32);
        else
            BlurredFillImage::paintCover(painter, page, image);
    }

    if (showsContent(state)) {
        const bool anything = state.verse || state.word || state.strongs || state.song;
        if (anything) {
            // fit() knows only the page's size, so the page's own corner is added below. On a 1280
            // × 720 page the 1920 × 1080 canvas is drawn at two thirds, and a font size of 120
            // comes out as 80 pixels.
            const VirtualCanvasGeometry::Fit fit = VirtualCanvasGeometry::fit(page.size());
            painter.save();
            painter.translate(page.topLeft() + fit.canvasRect.topLeft());
            painter.scale(fit.scale, fit.scale);
            const QRectF area = VirtualCanvasGeometry::contentRect();
            const QRgb primary = verseColor(state);
            // A word takes the verse's place even when the state still holds both.
            if (state.verse && !state.word)
                paintVerse(painter, area, state);
            // Both views fill the canvas: a Strong's entry staged from a word's page wins.
            if (state.word && !state.strongs) {
                WordEntryView::Input view;
                view.entry = state.word->toWordEntry();
                view.pageIndex = state.wordPage;
                view.textColor = primary;
                // withAlpha() would drop the alpha of the primary colour, so it is multiplied in
                // first: with an alpha of 128 the muted text gets 0.6 × 128, rounded to 77.
                view.mutedColor = withAlpha(primary, 0.6 * qAlpha(primary) / 255.0);
                view.shadows = entryShadows(state);
                WordEntryView::paint(painter, area, view);
            }
            if (state.strongs) {
                const StagedStrongs staged = state.strongs->toStaged();
                StrongsEntryView::Input view;
                view.entry = staged.entry;
                view.tag = staged.tag;
                view.pageIndex = state.strongsPage;
                view.textColor = primary;
                view.mutedColor = withAlpha(primary, 0.6 * qAlpha(primary) / 255.0);
                view.shadows = entryShadows(state);
                StrongsEntryView::paint(painter, area, view);
            }
            // A song comes last in rank: it is drawn only when the state holds none of the other
            // three.
            if (state.song && !state.verse && !state.word && !state.strongs)
                paintSong(painter, area, state);
            painter.restore();
        } else {
            // Placed on the page itself, outside the canvas scaling, so the line does not shrink
            // with a small page.
            paintCentredText(painter, page, QString::fromUtf8(kWaiting),
                AppTypography::body({.fontSize = 20}), withAlpha(verseColor(state), 0.4));
        }
    }

    // Stands outside the content test and comes last, so the hint lies on top even of a plain
    // white or black page.
    if (state.hint) {
        const QRectF box = hintRect(page);
        QPainterPath rounded;
        rounded.addRoundedRect(box, 8, 8);
        painter.fillPath(rounded, QColor(0, 0, 0, int(std::lround(0.7 * 255))));
        paintCentredText(painter, box, QString::fromUtf8(kHint),
            AppTypography::body({.fontSize = 14}), withAlpha(kWhite, 0.8));
    }
    painter.restore();
}

} // namespace LiveDisplayPicture

bool LiveDisplayState::apply(const LiveBroadcastPayload& payload)
{
    if (payload.isSubscribe())
        return false;
    // The content is replaced member by member, so a new content member needs its line here or it
    // would outlive its message. The hint does not come from messages and stays as it is.
    verse = payload.verse;
    word = payload.word;
    wordPage = payload.wordPage;
    strongs = payload.strongs;
    strongsPage = payload.strongsPage;
    libraryImage = payload.libraryImage;
    song = payload.song;
    display = payload.display;
    if (payload.displaySettings)
        settings = payload.displaySettings;
    return true;
}
