/*
 * Paints one display screen: a rounded frame with its background, then at most one kind of content
 * on top. paint takes the frame from frameRect, the colours from colorsFor and the content from
 * contentOf, and draws the content in virtual canvas units scaled into the frame. imageAddresses
 * and backdropKey repeat the background choices paint makes, and contentArea and opaqueArea its
 * geometry, so a change in paint's branches has to be made there too. The functions keep no state
 * between calls.
 */
#include "features/stage/render/display_screen.h"

#include "core/style/app_typography.h"
#include "core/style/virtual_canvas_geometry.h"
#include "features/stage/render/auto_fit_verse_column.h"
#include "features/stage/render/blurred_fill_image.h"
#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/note_document.h"
#include "features/stage/render/strongs_entry_view.h"
#include "features/stage/render/text_shadow_painter.h"
#include "features/stage/render/word_entry_view.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <cmath>
#include <optional>

namespace DisplayScreen {

namespace {

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kTransparent = 0x00000000;
// Blur radius given to text on a transparent frame when its style has no shadow. colorsFor writes
// the same 8 out as a literal.
constexpr double kTransparentShadowSize = 8;

QList<TextShadow> shadowsOf(const TextStyleSettings& style, bool transparent)
{
    if (transparent && !(style.shadowSize > 0))
        return {TextShadow {kBlack, QPointF(0, 2), kTransparentShadowSize}};
    const std::vector<TextShadow> shadows = style.textShadows();
    return QList<TextShadow>(shadows.begin(), shadows.end());
}

bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

bool hasLibraryImage(const DisplayScreenInput& input)
{
    // A set background colour rules the library image out, so contentOf then moves on to the other
    // kinds.
    return !input.backgroundColor && nonEmpty(input.libraryImageUrl);
}

void paintBackgroundImage(
    QPainter& painter, const QRectF& frame, const QImage& image, BgFitMode fit)
{
    if (fit == BgFitMode::fit)
        BlurredFillImage::paintFit(painter, frame, image);
    else
        BlurredFillImage::paintCover(painter, frame, image);
}

void paintPoster(QPainter& painter, const QRectF& frame, const QImage& poster)
{
    // A null image has size 0 by 0, which would divide by zero below.
    if (poster.isNull())
        return;
    // Centred, scaled down to fit when larger than the frame, never enlarged.
    const QSizeF size(poster.size());
    // A 1920 by 1080 poster in a 960 by 600 frame gives min(1, 0.5, 0.556) = 0.5, so it is drawn
    // 960 by 540 with 30 left above and below.
    const double scale
        = std::min({1.0, frame.width() / size.width(), frame.height() / size.height()});
    const QSizeF drawn = size * scale;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(frame.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), poster);
    painter.restore();
}

void paintVerse(QPainter& painter, const QRectF& area, const VerseRef& verse,
    const DisplaySettings& settings, bool transparent)
{
    // Runs inside paint's scaled painter, so the sizes and the gap are canvas units. The
    // reference's vertical alignment is handed over as its position, the verse's as the alignment.
    AutoFitVerseColumn::Input column;
    column.referenceText = verse.displayRef();
    column.referenceStyle = referenceTextStyle(settings.reference, transparent);
    column.referenceAlign = alignmentOf(settings.reference.textAlign);
    column.verseText = verse.text;
    column.verseStyle = verseTextStyle(settings.verse, transparent);
    column.verseAlign = alignmentOf(settings.verse.textAlign);
    column.minVerseFontSize = 36;
    column.minReferenceFontSize = 32;
    column.gap = 24;
    column.verticalAlign = settings.verse.verticalAlign;
    column.referencePosition = settings.reference.verticalAlign;
    column.showItalics = settings.showKjvItalics;
    AutoFitVerseColumn(column).paint(painter, area);
}

// One line of the chunk per line: laid out without wrapping, then scaled to fit `box`.
void paintSongScaled(QPainter& painter, const QRectF& box, const QString& text,
    const CanvasTextStyle& style, Qt::Alignment align)
{
    // The huge width leaves line feeds as the only breaks in practice, so naturalWidth is that of
    // the longest line.
    CanvasTextBlock probe(text, style, align);
    probe.layout(1e6);
    const double naturalWidth = probe.naturalWidth();
    if (!(naturalWidth > 0) || !(probe.height() > 0) || box.isEmpty())
        return;
    CanvasTextBlock block(text, style, align);
    // Laid out again so that alignment works inside the widest line; the extra unit keeps rounding
    // from wrapping it.
    block.layout(naturalWidth + 1);
    // A block of 800 by 200 in a box of 1600 by 300 gives min(2, 1.5) = 1.5 and is drawn 1200 by
    // 300. Small text is enlarged too.
    const double scale = std::min(box.width() / block.width(), box.height() / block.height());
    const QSizeF drawn(block.width() * scale, block.height() * scale);
    painter.save();
    painter.translate(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2));
    painter.scale(scale, scale);
    block.paint(painter, QPointF(0, 0));
    painter.restore();
}

// The strip of the canvas's content area that a song chunk placed at the top or in the lower
// third is scaled into.
QRectF contentStrip(const QString& alignment)
{
    const QRectF area = VirtualCanvasGeometry::contentRect();
    const double band = area.height() * 0.2;
    if (alignment == u"top")
        return QRectF(area.left(), area.top(), area.width(), band).adjusted(60, 20, -60, 0);
    return QRectF(area.left(), area.bottom() - band, area.width(), band).adjusted(60, 0, -60, -20);
}

void paintSong(QPainter& painter, const QRectF& area, const LiveSong& song,
    const DisplaySettings& settings, bool transparent)
{
    const CanvasTextStyle style = songTextStyle(settings.verse, transparent);
    const Qt::Alignment align = alignmentOf(settings.verse.textAlign);
    // The strips ignore the area argument and come from contentStrip, which contentArea uses as
    // well; the two have to agree or the reported area misses painted text.
    if (song.alignment == u"top" || song.alignment == u"lowerThirds") {
        paintSongScaled(painter, contentStrip(song.alignment), song.text, style, align);
    } else if (song.alignment == u"fill") {
        paintSongScaled(painter, area.adjusted(40, 40, -40, -40), song.text, style, align);
    } else {
        // Any other alignment wraps at the area's width in the style's own size and is centred by
        // height, with no scaling to fit.
        CanvasTextBlock block(song.text, style, align);
        block.layout(area.width());
        block.paint(painter, QPointF(area.left(), area.center().y() - block.height() / 2));
    }
}

void paintNote(QPainter& painter, const QRectF& area, const NoteDisplay& note,
    const DisplaySettings& settings, const Colors& colors)
{
    const TextStyleSettings& verse = settings.verse;
    // Matches the insets of box below: 24 on either side, 16 above and below.
    const double availableWidth = std::max(1.0, area.width() - 48);
    const double availableHeight = area.height() - 32;

    // The largest whole size up to the style's at which the plain text fits the height.
    const double styleSize = verse.size;
    // The search starts at 14, or at the style's size when that is smaller, and the same value
    // stays the result when nothing fits. With a style of 72 and text fitting up to 40, mid goes
    // 43, 28, 35, 39, 41, 40.
    int lower = int(std::lround(std::min(styleSize, 14.0)));
    int upper = int(std::lround(styleSize));
    double result = std::min(styleSize, 14.0);
    while (lower <= upper) {
        const int mid = int(std::floor((lower + upper) / 2.0));
        CanvasTextStyle probeStyle;
        probeStyle.family = verse.fontFamily;
        probeStyle.fontSize = mid;
        probeStyle.height = 1.3;
        CanvasTextBlock probe(note.plainText, probeStyle);
        probe.layout(availableWidth);
        // The probe is plain text without weight or italics, so the real document may come out
        // taller; 8 units are held back here and the scale further down takes up the rest.
        if (probe.height() > availableHeight - 8) {
            upper = mid - 1;
        } else {
            result = mid;
            lower = mid + 1;
        }
    }

    const bool transparent = colors.transparent;
    CanvasTextStyle textStyle;
    textStyle.family = verse.fontFamily;
    textStyle.fontSize = result;
    textStyle.fontWeight = verse.fontWeightValue();
    textStyle.italic = verse.italic;
    textStyle.color = colors.primary;
    textStyle.shadows = shadowsOf(verse, transparent);

    QTextDocument document;
    document.setDocumentMargin(0);
    document.setUndoRedoEnabled(false);
    QFont font = textStyle.font();
    document.setDefaultFont(font);
    QTextCharFormat base;
    base.setFont(font, QTextCharFormat::FontPropertiesAll);
    base.setForeground(QColor::fromRgba(colors.primary));
    QTextBlockFormat block;
    block.setTopMargin(4);
    block.setBottomMargin(0);
    block.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
    // The factor is relative to 16: a result of 40 gives 2.5.
    const QJsonArray scaled = NoteDocument::scaleSizes(note.delta, result / 16.0);
    if (scaled.isEmpty() || !NoteDocument::build(document, scaled, base, block)) {
        document.clear();
        QTextCursor cursor(&document);
        cursor.setBlockFormat(block);
        cursor.insertText(note.plainText, base);
    }
    // The width must be set before the height is read, since wrapping decides the height.
    document.setTextWidth(availableWidth);
    const double height = document.size().height();
    // Shrinks only: 900 into 750 gives 0.833, applied to the width as well, which is why the
    // result is centred sideways.
    const double scale = height > availableHeight && height > 0 ? availableHeight / height : 1.0;
    const QSizeF drawn(availableWidth * scale, height * scale);

    const QRectF box = area.adjusted(24, 16, -24, -16);
    double top = box.center().y() - drawn.height() / 2;
    if (note.verticalAlign == NoteVerticalAlign::top)
        top = box.top();
    else if (note.verticalAlign == NoteVerticalAlign::lowerThirds)
        top = box.bottom() - drawn.height();
    const QPointF origin(box.center().x() - drawn.width() / 2, top);

    painter.save();
    painter.translate(origin);
    painter.scale(scale, scale);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, QColor::fromRgba(colors.primary));
    TextShadowPainter::paint(painter, QRectF(0, 0, availableWidth, height), textStyle.shadows,
        [&](QPainter& p) { document.documentLayout()->draw(&p, context); });
    painter.restore();
}

void paintPlaceholder(QPainter& painter, const QRectF& frame, const QString& text, QRgb color)
{
    // Drawn in the frame's own coordinates, not on the canvas, so the body size does not grow with
    // the frame.
    const TextStyle body = AppTypography::body();
    CanvasTextStyle style;
    style.family = body.family;
    style.fontSize = body.fontSize;
    style.fontWeight = body.fontWeight;
    style.height = body.height;
    style.color = color;
    const QRectF box = frame.adjusted(20, 20, -20, -20);
    CanvasTextBlock block(text, style, Qt::AlignHCenter);
    block.layout(std::max(0.0, box.width()));
    block.paint(painter, QPointF(box.left(), box.center().y() - block.height() / 2));
}

} // namespace

double relativeLuminance(QRgb color)
{
    // Undoes the sRGB curve per channel before weighting. Black gives 0 and white 1, yet grey 128
    // gives only about 0.216; greys pass the 0.5 limit of colorsFor from 188 up.
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(color)) + 0.7152 * linear(qGreen(color))
        + 0.0722 * linear(qBlue(color));
}

Colors colorsFor(const DisplayScreenInput& input, const DisplaySettings& settings)
{
    Colors colors;
    // A background colour in the input beats the mode in the settings, so such a screen does not
    // count as transparent even if the colour itself has alpha.
    const bool override = input.backgroundColor.has_value();
    const bool videoMode = !override && settings.bgMode == BackgroundMode::video;
    colors.transparent = !override
        && (settings.bgMode == BackgroundMode::transparent
            || (videoMode && input.transparentOverVideo));
    colors.frame = colors.transparent ? kTransparent
        : override                    ? *input.backgroundColor
                                      : settings.bgColor;
    // A transparent frame counts as black: outputs lay it over video or show it on black.
    colors.light = !colors.transparent && relativeLuminance(colors.frame) >= 0.5;
    colors.primary = colors.light ? kBlack : kWhite;
    colors.secondary = colors.light ? 0x8A000000 : 0xB3FFFFFF;
    // Used by the entry views; verse, song and note take their shadows from the text style
    // settings instead.
    if (colors.transparent)
        colors.shadows = {TextShadow {kBlack, QPointF(0, 2), 8}};
    return colors;
}

Content contentOf(const DisplayScreenInput& input)
{
    // The order decides when several are set: the library image comes first and leaves no room for
    // text, the note comes last.
    if (hasLibraryImage(input))
        return Content::libraryImage;
    if (input.strongs)
        return Content::strongs;
    if (input.word)
        return Content::word;
    if (input.verse)
        return Content::verse;
    if (input.song)
        return Content::song;
    if (input.note)
        return Content::note;
    return Content::none;
}

QRectF frameRect(const QRectF& box, bool framed)
{
    QRectF outer = box;
    if (framed && box.width() > 0 && box.height() > 0) {
        const double ratio = 16.0 / 9.0;
        // A box of 1000 by 1000 gives 1000 by 562.5; one of 2000 by 900 would need a height of
        // 1125 and becomes 1600 by 900.
        QSizeF size(box.width(), box.width() / ratio);
        if (size.height() > box.height())
            size = QSizeF(box.height() * ratio, box.height());
        outer = QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
    }
    // The margin can use up a tiny box, so callers test that width and height are above 0 before
    // using the frame.
    return outer.adjusted(kMargin, kMargin, -kMargin, -kMargin);
}

QStringList imageAddresses(const DisplayScreenInput& input, const DisplaySettings& settings)
{
    // Returns one address at most, from the same conditions paint tests and in the same order. The
    // plain backdrop test in paint relies on an empty list meaning that no picture lies under the
    // text.
    if (input.backgroundColor)
        return {};
    if (hasLibraryImage(input))
        return {*input.libraryImageUrl};
    if (settings.bgMode == BackgroundMode::image && nonEmpty(settings.bgImageUrl))
        return {*settings.bgImageUrl};
    if (settings.bgMode == BackgroundMode::video && !input.transparentOverVideo
        && nonEmpty(settings.bgVideoPosterPath))
        return {*settings.bgVideoPosterPath};
    return {};
}

Qt::Alignment alignmentOf(TextAlign align)
{
    switch (align) {
    case TextAlign::left:
        return Qt::AlignLeft;
    case TextAlign::right:
        return Qt::AlignRight;
    case TextAlign::justify:
        return Qt::AlignJustify;
    case TextAlign::center:
        break;
    }
    return Qt::AlignHCenter;
}

CanvasTextStyle referenceTextStyle(const TextStyleSettings& style, bool transparent)
{
    // No height is set, so references use the font's own line spacing; verseTextStyle adds 1.25.
    CanvasTextStyle out;
    out.family = style.fontFamily;
    out.fontSize = style.size;
    out.fontWeight = style.fontWeightValue();
    out.color = style.color;
    out.italic = style.italic;
    out.underline = style.underline;
    out.shadows = shadowsOf(style, transparent);
    return out;
}

CanvasTextStyle verseTextStyle(const TextStyleSettings& style, bool transparent)
{
    CanvasTextStyle out = referenceTextStyle(style, transparent);
    out.height = 1.25;
    return out;
}

CanvasTextStyle songTextStyle(const TextStyleSettings& verseStyle, bool transparent)
{
    CanvasTextStyle out;
    out.family = verseStyle.fontFamily;
    out.fontSize = verseStyle.size;
    // Songs use two weights only: 600 becomes 400, 800 becomes 700. The underline is not taken
    // over, and a single shadow is built here from size and colour.
    out.fontWeight = verseStyle.fontWeight < 700 ? 400 : 700;
    out.italic = verseStyle.italic;
    out.color = verseStyle.color;
    out.height = 1.25;
    const double shadowSize = transparent && !(verseStyle.shadowSize > 0) ? kTransparentShadowSize
                                                                          : verseStyle.shadowSize;
    const QRgb shadowColor
        = transparent && !(verseStyle.shadowSize > 0) ? kBlack : verseStyle.shadowColor;
    if (shadowSize > 0)
        out.shadows = {TextShadow {shadowColor, QPointF(0, 2), shadowSize}};
    return out;
}

QRect opaqueArea(
    const QRectF& box, const DisplayScreenInput& input, const DisplaySettings& settings)
{
    const QRectF frame = frameRect(box, input.framed);
    if (!(frame.width() > 0) || !(frame.height() > 0)
        || qAlpha(colorsFor(input, settings).frame) != 255)
        return {};
    // Clear of the rounded corners and of the antialiased edge, rounded inwards.
    const QRectF inner = frame.adjusted(
        kCornerRadius + 1, kCornerRadius + 1, -kCornerRadius - 1, -kCornerRadius - 1);
    // Edges at 10.3 and 99.7 become 11 and 99. QRect's corner points are inclusive, hence the 1
    // taken off below: pixels 11 to 98.
    const int left = int(std::ceil(inner.left()));
    const int top = int(std::ceil(inner.top()));
    const int right = int(std::floor(inner.right()));
    const int bottom = int(std::floor(inner.bottom()));
    if (right <= left || bottom <= top)
        return {};
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void paint(QPainter& painter, const QRectF& box, const DisplayScreenInput& input,
    const DisplaySettings& settings, const ImageSource& images)
{
    const QRectF frame = frameRect(box, input.framed);
    if (!(frame.width() > 0) || !(frame.height() > 0))
        return;
    const Colors colors = colorsFor(input, settings);
    auto imageAt
        = [&images](const QString& address) { return images ? images(address) : QImage(); };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath rounded;
    rounded.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    if (qAlpha(colors.frame) > 0)
        painter.fillPath(rounded, QColor::fromRgba(colors.frame));
    // Intersects with a clip the caller may have set instead of replacing it; set after the fill
    // so that the fill's antialiased edge is not clipped a second time.
    painter.setClipPath(rounded, Qt::IntersectClip);

    const bool override = input.backgroundColor.has_value();
    const bool videoMode = !override && settings.bgMode == BackgroundMode::video;
    // The library image is the whole screen: neither content nor placeholder follows. The restore
    // balances the save above on this early return.
    if (hasLibraryImage(input)) {
        paintBackgroundImage(painter, frame, imageAt(*input.libraryImageUrl), settings.bgFitMode);
        painter.restore();
        return;
    }
    if (!override && settings.bgMode == BackgroundMode::image && nonEmpty(settings.bgImageUrl)) {
        paintBackgroundImage(painter, frame, imageAt(*settings.bgImageUrl), settings.bgFitMode);
    } else if (videoMode && !input.transparentOverVideo && nonEmpty(settings.bgVideoPosterPath)) {
        paintPoster(painter, frame, imageAt(*settings.bgVideoPosterPath));
        // A setting of 40 gives alpha 102. The veil covers the whole frame, so it also darkens the
        // frame colour where the poster does not reach or is missing.
        const double dim = std::clamp(settings.bgVideoDimPct, 0, 100) / 100.0;
        if (dim > 0)
            painter.fillRect(frame, QColor(0, 0, 0, int(std::lround(dim * 255))));
    }

    const Content content = contentOf(input);
    // A verse or a song over a frame of one opaque colour, captured into an image: the shadows
    // need not read back the frame's pixels to know they are that colour.
    std::optional<TextShadowPainter::PlainBackdrop> plainBackdrop;
    // Checked before the canvas transform is applied. With no transform and a pixel ratio of 1 the
    // box is in image pixels, as opaqueArea's result has to be. The device type is tested first
    // because the casts to QImage are valid only for an image.
    if ((content == Content::verse || content == Content::song)
        && imageAddresses(input, settings).isEmpty() && qAlpha(colors.frame) == 255
        && painter.device() && painter.device()->devType() == QInternal::Image
        && static_cast<const QImage*>(painter.device())->format()
            == QImage::Format_ARGB32_Premultiplied
        && static_cast<const QImage*>(painter.device())->devicePixelRatio() == 1.0
        && painter.deviceTransform().type() == QTransform::TxNone) {
        const QRect area = opaqueArea(box, input, settings);
        // Held by the optional outside this block, so it is still there while the content is
        // painted.
        if (!area.isEmpty())
            plainBackdrop.emplace(painter, area, colors.frame);
    }
    if (content != Content::none) {
        const VirtualCanvasGeometry::Fit fit = VirtualCanvasGeometry::fit(frame.size());
        painter.save();
        // Translate before scale: canvas point p lands at the frame's corner plus the canvas
        // offset plus p times the scale.
        painter.translate(frame.topLeft() + fit.canvasRect.topLeft());
        painter.scale(fit.scale, fit.scale);
        const QRectF area = VirtualCanvasGeometry::contentRect();
        // The entry views and the note use the colours chosen against the frame, apart from the
        // accent; verse and song use those of their settings.
        switch (content) {
        case Content::strongs: {
            StrongsEntryView::Input view;
            view.entry = input.strongs->entry;
            view.tag = input.strongs->tag;
            view.pageIndex = input.strongsPage;
            view.textColor = colors.primary;
            view.mutedColor = colors.secondary;
            view.shadows = colors.shadows;
            StrongsEntryView::paint(painter, area, view);
            break;
        }
        case Content::word: {
            WordEntryView::Input view;
            view.entry = *input.word;
            view.pageIndex = input.wordPage;
            view.textColor = colors.primary;
            view.mutedColor = colors.secondary;
            view.shadows = colors.shadows;
            view.accentColor = settings.reference.color;
            WordEntryView::paint(painter, area, view);
            break;
        }
        case Content::verse:
            paintVerse(painter, area, *input.verse, settings, colors.transparent);
            break;
        case Content::song:
            paintSong(painter, area, *input.song, settings, colors.transparent);
            break;
        case Content::note:
            paintNote(painter, area, *input.note, settings, colors);
            break;
        case Content::none:
        case Content::libraryImage:
            break;
        }
        painter.restore();
    } else if (input.showPlaceholder) {
        // Over a transparent frame the placeholder is translucent black, not the light secondary
        // colour that goes with white text.
        paintPlaceholder(painter, frame, input.placeholder,
            colors.transparent ? QRgb(0x8A000000) : colors.secondary);
    }
    painter.restore();
}

namespace {

void appendKeyNumber(QByteArray& key, double value)
{
    // Raw bytes of fixed length, so consecutive numbers need no separator.
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void appendKeyImage(QByteArray& key, const QString& address, const QImage& image)
{
    // The zero byte ends the address, whose length varies. cacheKey changes with the picture's
    // content, so a picture that arrives later gives another key; it holds within one run of the
    // program only.
    key.append(address.toUtf8()).append('\0');
    const qint64 cacheKey = image.cacheKey();
    key.append(reinterpret_cast<const char*>(&cacheKey), sizeof cacheKey);
    appendKeyNumber(key, image.width());
    appendKeyNumber(key, image.height());
}

} // namespace

QByteArray backdropKey(const QRectF& box, const DisplayScreenInput& input,
    const DisplaySettings& settings, const ImageSource& images)
{
    const Colors colors = colorsFor(input, settings);
    // Collects what decides the backdrop: box, framing, frame colour and the picture with its fit
    // or dimming. Verse, song and note text stay out, so a backdrop can be kept while they change.
    // Each branch has its own letter and mirrors one in paint.
    QByteArray key;
    for (const double value : {box.x(), box.y(), box.width(), box.height()})
        appendKeyNumber(key, value);
    appendKeyNumber(key, input.framed ? 1 : 0);
    appendKeyNumber(key, double(colors.frame));
    auto imageAt
        = [&images](const QString& address) { return images ? images(address) : QImage(); };
    const bool override = input.backgroundColor.has_value();
    if (hasLibraryImage(input)) {
        key.append('L');
        appendKeyImage(key, *input.libraryImageUrl, imageAt(*input.libraryImageUrl));
        appendKeyNumber(key, double(settings.bgFitMode));
    } else if (!override && settings.bgMode == BackgroundMode::image
        && nonEmpty(settings.bgImageUrl)) {
        key.append('I');
        appendKeyImage(key, *settings.bgImageUrl, imageAt(*settings.bgImageUrl));
        appendKeyNumber(key, double(settings.bgFitMode));
    } else if (!override && settings.bgMode == BackgroundMode::video && !input.transparentOverVideo
        && nonEmpty(settings.bgVideoPosterPath)) {
        key.append('P');
        appendKeyImage(key, *settings.bgVideoPosterPath, imageAt(*settings.bgVideoPosterPath));
        appendKeyNumber(key, std::clamp(settings.bgVideoDimPct, 0, 100));
    }
    return key;
}

QRect contentArea(
    const QRectF& box, const DisplayScreenInput& input, const DisplaySettings& settings)
{
    const QRectF frame = frameRect(box, input.framed);
    const Content content = contentOf(input);
    // A library image belongs to the backdrop, so it leaves no content area.
    if (!(frame.width() > 0) || !(frame.height() > 0) || content == Content::libraryImage
        || (content == Content::none && !input.showPlaceholder))
        return {};
    const QRect pixels(QPoint(int(std::floor(box.left())), int(std::floor(box.top()))),
        QPoint(int(std::ceil(box.right())) - 1, int(std::ceil(box.bottom())) - 1));
    QRectF band = frame;
    if (content == Content::song
        && (input.song->alignment == u"top" || input.song->alignment == u"lowerThirds")) {
        // The chunk is scaled to fit its strip (as paintSong lays it out) in lines of 1.25 em,
        // so an em is at most the strip's height / 1.25. No glyph reaches further out of its
        // lines than 0.6 em (swashes, accents), nor a shadow further than its blurred mask
        // (3 sigma and a pixel, drawn a coarse pixel wider) and its offset.
        const QRectF stripRect = contentStrip(input.song->alignment);
        const double fontSize = settings.verse.size > 0 ? settings.verse.size : 1;
        // At least the fallback radius, so the margin also holds for a transparent frame.
        const double blur = std::max(settings.verse.shadowSize, kTransparentShadowSize);
        // The shadow's reach is in units of the unscaled text, so dividing by the font size turns
        // it into ems. With sigma 5 and size 62 it is 31 / 62 = 0.5, so outEm is 1.1, and a strip
        // 150 high gets a margin of 1.1 × 120 = 132.
        const double outEm = 0.6 + (5 * TextShadowPainter::sigmaOf(blur) + 6) / fontSize;
        const double margin = outEm * stripRect.height() / 1.25;
        const VirtualCanvasGeometry::Fit fit = VirtualCanvasGeometry::fit(frame.size());
        const QPointF origin = frame.topLeft() + fit.canvasRect.topLeft();
        band = QRectF(frame.left(), origin.y() + (stripRect.top() - margin) * fit.scale,
            frame.width(), (stripRect.height() + 2 * margin) * fit.scale);
    }
    // Whole rows as wide as the box, with a pixel for antialiasing either side.
    return QRect(QPoint(pixels.left(), int(std::floor(band.top())) - 2),
               QPoint(pixels.right(), int(std::ceil(band.bottom())) + 1))
        & pixels;
}
} // namespace DisplayScreen
