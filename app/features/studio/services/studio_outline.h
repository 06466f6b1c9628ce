#pragma once

#include "features/studio/models/studio_models.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the Word and PDF exports share: the devotional, summary and Bible-study generations as
// an ordered list of typed lines, the flat captions and texts of quotes and application items,
// and the numbering. Pure functions of the generation; they never fail on odd data (a missing
// group gives no section, an unknown kind no line, a key without a number counts as 0).
namespace studio_outline {

// The kinds of line, in this fixed order (the writers dispatch on it).
enum class K { docTitle, heading, label, body, bodyBold, verseRef, verseText, gap };

struct Line {
    K kind = K::body;
    QString text;
    // Left indent in points: 0, 14 or 28.
    double indent = 0;

    bool operator==(const Line&) const = default;
};

// The devotional, summary or Bible-study outline; none for quotes and application, which the
// writers render flat with kindLabel and itemText.
std::optional<QList<Line>> outlineLines(StudioPanel panel, const StudioGeneration& generation);

QList<Line> devotionalLines(const StudioGeneration& generation);
QList<Line> summaryLines(const StudioGeneration& generation);
QList<Line> bibleStudyLines(const StudioGeneration& generation);

// "Quotes & Application", "Devotionals", "Summary", "Bible study".
QString panelLabel(StudioPanel panel);
// The paragraph a section carries above its material: how it was made (the words of the
// studio's cards) and that the transcript was heard by a machine. Told by the generation's own
// panel where its slug names one (the quotes tab may export the application points), else by
// `panel`; empty for a generation without items, which has nothing to say it of.
QString disclaimer(StudioPanel panel, const StudioGeneration& generation);
// The caption of a flat item ("quote" is "Quote"); an unknown kind is shown as it is.
QString kindLabel(const QString& kind);
// Verse-like kinds: the reference, then a line feed and the text; others: the text, then the
// reference in parentheses.
QString itemText(const StudioContentItem& item);

// The part after the last colon as a decimal integer; 0 when it is not one.
int groupNumber(const QString& key);
// The keys that begin with the prefix ("point:"), by their number.
QStringList sortedKeys(const StudioItemGroups& groups, const QString& prefix);
// a, b, c … for 0, 1, 2 …
QString letterFor(int index);
// i … x for 1 … 10, the decimal number beyond.
QString romanFor(int number);

} // namespace studio_outline
