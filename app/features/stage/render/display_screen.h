#pragma once

#include "features/display_settings/models/display_settings.h"
#include "features/stage/models/live_song.h"
#include "features/stage/models/note_display.h"
#include "features/stage/models/staged_strongs.h"
#include "features/stage/models/verse_ref.h"
#include "features/stage/models/word_entry.h"
#include "features/stage/render/canvas_text_style.h"

#include <QImage>
#include <QRectF>
#include <functional>
#include <optional>

class QPainter;

// Everything one output picture shows besides the display settings. The preview and live
// monitors, the capture surface and the follow display differ only in these values.
struct DisplayScreenInput {
    QString placeholder;
    // Replaces the settings' background by a plain colour (the white and black screens).
    std::optional<QRgb> backgroundColor;
    bool showPlaceholder = false;
    std::optional<VerseRef> verse;
    std::optional<WordEntry> word;
    int wordPage = 0;
    std::optional<StagedStrongs> strongs;
    int strongsPage = 0;
    // A library picture shown full frame instead of any content.
    std::optional<QString> libraryImageUrl;
    std::optional<LiveSong> song;
    std::optional<NoteDisplay> note;
    // A centred 16:9 picture (true) or the whole box (false).
    bool framed = true;
    // A video background is played underneath by someone else: leave the frame transparent
    // instead of drawing the video's poster.
    bool transparentOverVideo = false;

    bool operator==(const DisplayScreenInput&) const = default;
};

// The output picture: one pure function of the input and the display settings, painted onto a
// painter over any box. The capture surface paints it at 1920 × 1080; the monitors paint it at
// their own size, and the content, laid out on the 1920 × 1080 canvas, scales with them.
namespace DisplayScreen {

// Pictures by address (library and settings backgrounds, the video poster): a null image when
// it is not there (yet); the picture is then simply not drawn.
using ImageSource = std::function<QImage(const QString& address)>;

enum class Content { none, libraryImage, strongs, word, verse, song, note };

struct Colors {
    bool transparent = false;
    QRgb frame = 0;
    bool light = false;
    QRgb primary = 0xFFFFFFFF;
    QRgb secondary = 0xB3FFFFFF;
    // For the word and Strong's views: a black shadow only over a transparent frame.
    QList<TextShadow> shadows;
};

inline constexpr double kMargin = 10;
inline constexpr double kCornerRadius = 8;

Colors colorsFor(const DisplayScreenInput& input, const DisplaySettings& settings);
// Relative luminance of WCAG 2 (alpha ignored).
double relativeLuminance(QRgb color);
// What the picture shows: a library picture alone, else the first present of Strong's entry,
// word, verse, song and note.
Content contentOf(const DisplayScreenInput& input);
// The rounded frame inside the box: 16:9 and centred when framed, the margin inside it.
QRectF frameRect(const QRectF& box, bool framed);
// The addresses of the pictures the input and settings draw, for whoever loads them.
QStringList imageAddresses(const DisplayScreenInput& input, const DisplaySettings& settings);

// The verse and reference styles as drawn: over a transparent frame a style without a shadow
// gets a black one of 8.
CanvasTextStyle verseTextStyle(const TextStyleSettings& style, bool transparent);
CanvasTextStyle referenceTextStyle(const TextStyleSettings& style, bool transparent);
CanvasTextStyle songTextStyle(const TextStyleSettings& verseStyle, bool transparent);
Qt::Alignment alignmentOf(TextAlign align);

void paint(QPainter& painter, const QRectF& box, const DisplayScreenInput& input,
    const DisplaySettings& settings, const ImageSource& images = {});

// Whole pixels inside `box` (painted without a transform) that paint() covers with its opaque
// frame colour before anything else; empty when the frame is not opaque.
QRect opaqueArea(
    const QRectF& box, const DisplayScreenInput& input, const DisplaySettings& settings);

// What paint() lays down before its content (the rounded frame, its colour, a background
// picture or poster and its dim, a library picture) as a key: two pictures of one box with
// equal keys differ only where their content paints (see contentArea). Pictures come from
// `images` as paint() would take them.
QByteArray backdropKey(const QRectF& box, const DisplayScreenInput& input,
    const DisplaySettings& settings, const ImageSource& images = {});

// Whole pixels of `box` (painted without a transform) outside which paint() puts no paint of
// its content (text with its shadows, the placeholder) over the backdrop, as wide as the box:
// the rows of a song chunk's strip at the top or in the lower third, with room for glyphs and
// shadows reaching out of it; the whole frame for any other content; empty without content.
QRect contentArea(
    const QRectF& box, const DisplayScreenInput& input, const DisplaySettings& settings);

} // namespace DisplayScreen
