#pragma once

#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/canvas_text_style.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// King James texts mark the translators' added words with square brackets and set the divine
// name in capitals. These are the one place that turns such a text into what a reader sees.

// The text with every bracketed part's brackets removed and its words kept.
QString kjvStripBrackets(const QString& text);

// Insert operations of a rich-text delta, in text order: the plain stretches and each bracketed
// part as its own operation ({"insert": …}, with {"attributes": {"italic": true}} for the
// bracketed parts when `italics` is on). No line break is added.
QList<QVariantMap> kjvVerseToOps(const QString& text, bool italics);

// One run of drawn text: where it starts in the raw text, and how it is set.
struct KjvRun {
    QString text;
    int offset = 0;
    bool italic = false;
    bool smallCaps = false; // drawn as small capitals (the rest of LORD, GOD, LORD'S, GOD'S)
    bool highlighted = false;

    bool operator==(const KjvRun&) const = default;
};

namespace KjvText {

// Character ranges [start, end) of the raw text that match the query words, in text order.
QList<std::pair<int, int>> highlightRanges(const QString& text, const QStringList& highlightWords);
// Lower case without anything but a-z and 0-9 (LORD'S → lords).
QString normWord(const QString& word);
QList<KjvRun> buildRuns(const QString& text, bool showItalics, const QStringList& highlightWords);

inline constexpr QRgb kHighlightBackground = 0xFFFCE588;
inline constexpr QRgb kHighlightText = 0xFF1A1A1A;

} // namespace KjvText

// A read-only verse text: brackets dropped (their words italic when `showItalics`), LORD and GOD
// in small capitals, query words highlighted. Lays out and paints like any output text, with
// overflow clipped by whoever gives it its box.
class KjvFormattedText {
public:
    KjvFormattedText(const QString& text, const CanvasTextStyle& style,
        Qt::Alignment textAlign = Qt::AlignLeft, bool showItalics = true,
        const QStringList& highlightWords = {});

    const QList<KjvRun>& runs() const { return m_runs; }
    // What is drawn: the runs' texts joined.
    QString displayText() const;

    // Whether it draws `text` as it stands in the base style alone: no brackets, no small
    // capitals, no highlights.
    bool isPlain(const QString& text) const;

    // The laid-out text at a width; its height() is the view's height.
    CanvasTextBlock layout(double width) const;

private:
    CanvasTextStyle m_style;
    Qt::Alignment m_align;
    QList<KjvRun> m_runs;
};
