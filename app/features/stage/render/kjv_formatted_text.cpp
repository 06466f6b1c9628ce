/*
 * Turns verse text marked with square brackets and capital LORD or GOD into styled runs, and lays
 * these out as one canvas text block. buildRuns() finds the highlight ranges first, then cuts the
 * text at brackets, at the capitals and at range edges. Each run keeps its offset in the source
 * text, brackets counted, so highlights and runs share one coordinate system. The constructor
 * stores the runs, and displayText(), isPlain() and layout() read them. Two free functions handle
 * the same brackets without runs: one strips them, the other turns the text into insert
 * operations.
 */
#include "features/stage/render/kjv_formatted_text.h"

#include <QRegularExpression>
#include <QTextCharFormat>

namespace {

// ASCII word boundaries on purpose: the capitals and brackets of these texts are plain ASCII.
const QRegularExpression& bracketPattern()
{
    // At least one character is needed between the brackets, so "[]" stays in the text as it is.
    static const QRegularExpression pattern(QStringLiteral(R"(\[([^\]]+)\])"));
    return pattern;
}

const QRegularExpression& smallCapPattern()
{
    // The closing boundary keeps "LORDS" out, while "LORD'S" matches whole with its ending.
    static const QRegularExpression pattern(QStringLiteral(R"(\b(LORD|GOD)('S)?\b)"));
    return pattern;
}

const QRegularExpression& wordPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[A-Za-z0-9']+"));
    return pattern;
}

// Collects runs in text order. It only refers to the ranges, so the caller's list must outlive it.
struct Builder {
    const QList<std::pair<int, int>>& ranges;
    QList<KjvRun> runs;

    bool inRange(int p) const
    {
        for (const auto& [start, end] : ranges) {
            if (start <= p && p < end)
                return true;
        }
        return false;
    }

    // Splits a stretch wherever highlighting starts or stops: with the range 4 to 9, a stretch of
    // 12 characters at offset 0 gives runs 0–4, 4–9 and 9–12.
    void emitRanged(const QString& stretch, int offset, bool italic)
    {
        if (stretch.isEmpty())
            return;
        if (ranges.isEmpty()) {
            runs.append({stretch, offset, italic, false, false});
            return;
        }
        int start = 0;
        bool inside = inRange(offset);
        for (int i = 1; i <= stretch.size(); ++i) {
            // One step past the end the state is flipped on purpose, which flushes the last run.
            const bool here = i < stretch.size() ? inRange(offset + i) : !inside;
            if (here != inside) {
                runs.append({stretch.mid(start, i - start), offset + start, italic, false, inside});
                start = i;
                inside = here;
            }
        }
    }

    // "LORD" becomes "L" and a small-caps "ord". Neither run is marked highlighted, even inside a
    // range.
    void emitSmallCap(const QString& word, int offset, bool italic)
    {
        runs.append({word.left(1), offset, italic, false, false});
        if (word.size() > 1)
            runs.append({word.mid(1).toLower(), offset + 1, italic, true, false});
    }

    void emitPlain(const QString& piece, int offset, bool italic)
    {
        int pos = 0;
        auto it = smallCapPattern().globalMatch(piece);
        while (it.hasNext()) {
            const auto match = it.next();
            emitRanged(piece.mid(pos, match.capturedStart() - pos), offset + pos, italic);
            emitSmallCap(match.captured(0), offset + int(match.capturedStart()), italic);
            pos = int(match.capturedEnd());
        }
        emitRanged(piece.mid(pos), offset + pos, italic);
    }
};

} // namespace

QString kjvStripBrackets(const QString& text)
{
    QString out = text;
    out.replace(bracketPattern(), QStringLiteral("\\1"));
    return out;
}

// "In [the] end" gives three inserts, the middle one italic if asked for. Empty pieces between
// brackets are left out.
QList<QVariantMap> kjvVerseToOps(const QString& text, bool italics)
{
    QList<QVariantMap> ops;
    int pos = 0;
    auto it = bracketPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString before = text.mid(pos, match.capturedStart() - pos);
        if (!before.isEmpty())
            ops.append({{QStringLiteral("insert"), before}});
        QVariantMap inner {{QStringLiteral("insert"), match.captured(1)}};
        if (italics)
            inner.insert(
                QStringLiteral("attributes"), QVariantMap {{QStringLiteral("italic"), true}});
        ops.append(inner);
        pos = int(match.capturedEnd());
    }
    const QString after = text.mid(pos);
    if (!after.isEmpty())
        ops.append({{QStringLiteral("insert"), after}});
    return ops;
}

namespace KjvText {

// Keeps ASCII letters and digits only, in lower case: "LORD'S" becomes "lords".
QString normWord(const QString& word)
{
    QString out;
    const QString lower = word.toLower();
    out.reserve(lower.size());
    for (QChar c : lower) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            out.append(c);
    }
    return out;
}

// Highlight words are compared as given, so they must already be in normWord() form. The ranges
// come out ascending and never overlap, because the scan resumes after each match.
QList<std::pair<int, int>> highlightRanges(const QString& text, const QStringList& highlightWords)
{
    QList<std::pair<int, int>> ranges;
    if (highlightWords.isEmpty())
        return ranges;
    struct Word {
        int start;
        int end;
        QString norm;
    };
    QList<Word> words;
    auto it = wordPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        words.append(
            {int(match.capturedStart()), int(match.capturedEnd()), normWord(match.captured(0))});
    }
    const qsizetype n = words.size();
    const qsizetype m = highlightWords.size();
    qsizetype c = 0;
    while (c < n) {
        qsizetype best = 0;
        // Longest run of consecutive highlight words that begins at this text word, wherever it
        // sits in the list.
        for (qsizetype j = 0; j < m; ++j) {
            qsizetype k = 0;
            while (c + k < n && j + k < m && words[c + k].norm == highlightWords[j + k])
                ++k;
            best = std::max(best, k);
        }
        // A lone match needs three characters, so a stray "of" stays unmarked, but "of God"
        // matching in sequence is marked as one range, the space included.
        if (best >= 2 || (best == 1 && words[c].norm.size() >= 3)) {
            ranges.append({words[c].start, words[c + best - 1].end});
            c += best;
        } else {
            ++c;
        }
    }
    return ranges;
}

QList<KjvRun> buildRuns(const QString& text, bool showItalics, const QStringList& highlightWords)
{
    const QList<std::pair<int, int>> ranges = highlightRanges(text, highlightWords);
    Builder builder {ranges, {}};
    int pos = 0;
    auto it = bracketPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        builder.emitPlain(text.mid(pos, match.capturedStart() - pos), pos, false);
        // The offset skips the opening bracket, keeping it in step with the ranges.
        builder.emitPlain(match.captured(1), int(match.capturedStart()) + 1, showItalics);
        pos = int(match.capturedEnd());
    }
    builder.emitPlain(text.mid(pos), pos, false);
    return builder.runs;
}

} // namespace KjvText

KjvFormattedText::KjvFormattedText(const QString& text, const CanvasTextStyle& style,
    Qt::Alignment textAlign, bool showItalics, const QStringList& highlightWords)
    : m_style(style)
    , m_align(textAlign)
    , m_runs(KjvText::buildRuns(text, showItalics, highlightWords))
{ }

QString KjvFormattedText::displayText() const
{
    QString out;
    for (const KjvRun& run : m_runs)
        out += run.text;
    return out;
}

// Expects the text the runs were built from, as only lengths are compared. A dropped bracket shows
// as a gap: in "a [b]" the second run has offset 3 after 2 characters.
bool KjvFormattedText::isPlain(const QString& text) const
{
    qsizetype length = 0;
    for (const KjvRun& run : m_runs) {
        if (run.italic || run.smallCaps || run.highlighted || run.offset != length)
            return false;
        length += run.text.size();
    }
    return length == text.size();
}

CanvasTextBlock KjvFormattedText::layout(double width) const
{
    // Small capitals are drawn as capitals at 70 % of the size: Qt's own small-caps setting is
    // honoured only for a whole layout's font, not for a range of it.
    constexpr double smallCapsScale = 0.7;
    QString drawn;
    QList<QTextLayout::FormatRange> formats;
    for (const KjvRun& run : m_runs) {
        // Format positions count drawn characters, since source offsets still include the
        // brackets.
        const int start = int(drawn.size());
        drawn += run.smallCaps ? run.text.toUpper() : run.text;
        const int length = int(drawn.size()) - start;
        if (run.italic || run.smallCaps || run.highlighted) {
            QTextCharFormat format;
            if (run.smallCaps) {
                // This sets every font property, so it has to carry the base italic and come
                // before the italic setting below.
                format.setFont(m_style.withSize(m_style.fontSize * smallCapsScale)
                                   .withItalic(m_style.italic || run.italic)
                                   .font(),
                    QTextCharFormat::FontPropertiesAll);
            }
            if (run.italic)
                format.setFontItalic(true);
            if (run.highlighted) {
                format.setBackground(QColor::fromRgba(KjvText::kHighlightBackground));
                format.setForeground(QColor::fromRgba(KjvText::kHighlightText));
            }
            formats.append({start, length, format});
        }
    }
    CanvasTextBlock block(drawn, m_style, m_align, formats);
    block.layout(width);
    return block;
}
