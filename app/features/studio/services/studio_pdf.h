#pragma once

#include "features/studio/models/studio_models.h"
#include "features/studio/services/studio_outline.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

// The PDF form of the studio's export: A4 pages with 40-point margins, a running header per
// section and a page-number footer. Everything is laid out first and painted after, so every
// footer knows the document's page count; a block taller than a page splits between its lines.
// Plain QtGui (no widgets); safe to run off the UI loop.
namespace studio_pdf {

// The one family every text uses: installed everywhere with the program (fonts-dejavu-core)
// and covering Greek and Hebrew, unlike whatever the desktop's default happens to be.
inline constexpr auto kFontFamily = "DejaVu Sans";

// One block of the body: text and its look, in points.
struct Block {
    QString text;
    double sizePt = 11;
    bool bold = false;
    QColor color;
    double letterSpacingPt = 0;
    double lineSpacingPt = 0;
    double indentPt = 0;
    double spaceAbovePt = 0;
    double spaceBelowPt = 0;
    // An empty spacer of this height instead of text (the outline's gaps).
    double gapPt = 0;
};

// One outline line as a block.
Block lineBlock(const studio_outline::Line& line);
// The body of a section: its outline's lines, or, for quotes and application, one caption and
// text row per item.
QList<Block> bodyFor(StudioPanel panel, const StudioGeneration& generation);

struct Section {
    // The header: the panel's label, and below it the subtitle (or the transcript slug).
    QString label;
    QString subtitle;
    QList<Block> body;
};

// The document's bytes; each section starts on a new page. Throws std::runtime_error when the
// PDF cannot be produced.
QByteArray build(const QList<Section>& sections, const QString& title);

} // namespace studio_pdf
