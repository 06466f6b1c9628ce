/*
 * Turns dictionary text and lexicon HTML into short display lines and packs such lines into
 * two-column pages. For HTML, flattenHtmlToLines takes the list body, splits it into its outermost
 * items and walks each one recursively, so nested lists come out as marked, indented lines. Plain
 * text goes through chunkPhrase, packTokens or splitDefinitionToLines, which join small parts up
 * to a character limit. streamOf strings blocks of lines together with their headings, and
 * packVisually fills pages from that stream, using heights that its caller measures.
 */
#include "features/stage/render/lexicon_text.h"

#include <QRegularExpression>

namespace LexiconText {

namespace {

// Built on each call, like the rest of the pagination: nothing is cached between layouts.
QRegularExpression phraseSplitPattern(PhraseSplit split)
{
    // The lookbehind leaves the mark on the part before it and consumes only the white space: "a,
    // b; c" gives "a,", "b;" and "c". The dictionary split also breaks after a colon. With Unicode
    // properties on, \s matches no-break spaces too.
    return QRegularExpression(split == PhraseSplit::dictionary ? QStringLiteral(R"((?<=[.;,:])\s+)")
                                                               : QStringLiteral(R"((?<=[.;,])\s+)"),
        QRegularExpression::UseUnicodePropertiesOption);
}

QStringList trimmedParts(const QString& text, const QRegularExpression& pattern)
{
    QStringList parts;
    for (const QString& part : text.split(pattern)) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    return parts;
}

bool startsWithAt(const QString& text, qsizetype at, QLatin1StringView what)
{
    return QStringView(text).mid(at, what.size()).compare(what, Qt::CaseInsensitive) == 0;
}

// "<li" or "<ol" followed by ">" or white space (and something must follow the name).
bool isOpeningTagAt(const QString& text, qsizetype at, QLatin1StringView name)
{
    const qsizetype after = at + name.size();
    if (after >= text.size() || !startsWithAt(text, at, name))
        return false;
    const QChar next = text.at(after);
    return next == QLatin1Char('>') || next.isSpace();
}

const QLatin1StringView kLiOpen("<li");
const QLatin1StringView kLiClose("</li>");
const QLatin1StringView kOlOpen("<ol");
const QLatin1StringView kOlClose("</ol>");

QRegularExpression olBodyPattern()
{
    // The greedy group runs from the first opening tag to the last closing one, so nested lists
    // stay inside the body; a lazy group would stop at the first inner "</ol>".
    return QRegularExpression(QStringLiteral("<ol[^>]*>(.*)</ol>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
}

QString olBody(const QString& html)
{
    const auto match = olBodyPattern().match(html);
    return match.hasMatch() ? match.captured(1) : html;
}

qsizetype nextOlOpen(const QString& text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('<') && isOpeningTagAt(text, i, kOlOpen))
            return i;
    }
    return -1;
}

// The index just past the "</ol>" that closes the list opened at `open`, or -1.
qsizetype findOlEnd(const QString& text, qsizetype open)
{
    // Expects an opening tag at `open`, which raises the depth to 1 at once. Each inner list adds
    // one and takes it off again, so the depth returns to 0 only at the tag that closes the outer
    // list.
    int depth = 0;
    qsizetype i = open;
    while (i < text.size()) {
        if (text.at(i) == QLatin1Char('<')) {
            if (isOpeningTagAt(text, i, kOlOpen)) {
                ++depth;
                i += kOlOpen.size();
                continue;
            }
            if (startsWithAt(text, i, kOlClose)) {
                --depth;
                i += kOlClose.size();
                if (depth == 0)
                    return i;
                continue;
            }
        }
        ++i;
    }
    return -1;
}

// Only the first phrase of an item carries the marker. The item "bind <ol><li>tie</li></ol> firm"
// at depth 0, index 0 gives "1. bind", then "a. tie" indented by three spaces, then "firm" without
// a marker.
void emitListItem(const QString& item, int depth, int index, QList<LexiconLine>& lines)
{
    const QString marker = olPrefix(depth, index);
    bool markerPending = true;
    auto emitText = [&](const QString& html) {
        const QString text = stripHtmlTags(html);
        if (text.isEmpty())
            return;
        for (const QString& phrase : chunkPhrase(text, PhraseSplit::lexicon)) {
            if (markerPending) {
                lines << LexiconLine::phrase(marker + QLatin1Char(' ') + phrase);
                markerPending = false;
            } else {
                lines << LexiconLine::phrase(phrase);
            }
        }
    };

    qsizetype pos = 0;
    while (true) {
        const qsizetype open = nextOlOpen(item, pos);
        if (open < 0) {
            emitText(item.mid(pos));
            return;
        }
        emitText(item.mid(pos, open - pos));
        const qsizetype end = findOlEnd(item, open);
        // A list that is never closed has no end to resume from, so the rest of the item becomes
        // plain text with its tags stripped.
        if (end < 0) {
            emitText(item.mid(open));
            return;
        }
        // The slice ends at this list's own closing tag, so the greedy pattern in olBody cannot
        // run on into a later list of the same item.
        const QStringList nested = splitTopLevelLis(olBody(item.mid(open, end - open)));
        for (int k = 0; k < nested.size(); ++k)
            emitListItem(nested[k], depth + 1, k, lines);
        // Text after a nested list continues the item; it is not a new entry.
        markerPending = false;
        pos = end;
    }
}

} // namespace

// A text within the limit is returned whole, even if it holds split marks. A longer one is filled
// greedily, counting one space per join: with a limit of 20, parts of 8, 9 and 5 characters give
// one phrase of 18 and one of 5. Parts are not cut, so a part over the limit becomes a phrase of
// its own; the pending phrase goes out before it to keep the text order.
QStringList chunkPhrase(const QString& text, PhraseSplit split)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.size() <= kMaxPhraseChars)
        return {trimmed};
    QStringList phrases;
    QString current;
    for (const QString& part : trimmedParts(trimmed, phraseSplitPattern(split))) {
        if (part.size() > kMaxPhraseChars) {
            if (!current.isEmpty())
                phrases << current;
            current.clear();
            phrases << part;
            continue;
        }
        if (!current.isEmpty() && current.size() + 1 + part.size() > kMaxPhraseChars) {
            phrases << current;
            current = part;
        } else {
            current = current.isEmpty() ? part : current + QLatin1Char(' ') + part;
        }
    }
    if (!current.isEmpty())
        phrases << current;
    return phrases;
}

// Up to three parts a line, joined by the separator while the line stays within maxChars; a
// part longer than that stands on a line of its own.
static QList<LexiconLine> packParts(
    const QStringList& parts, int maxChars, const QString& separator)
{
    QList<LexiconLine> lines;
    QString current;
    int count = 0;
    auto close = [&] {
        if (count > 0)
            lines << LexiconLine::phrase(current);
        current.clear();
        count = 0;
    };
    for (const QString& part : parts) {
        if (part.size() > maxChars) {
            close();
            lines << LexiconLine::phrase(part);
            continue;
        }
        // The separator counts towards the limit. With 70 characters and a one-space separator,
        // parts of 30 and 25 make 56; a third of 20 would make 77, so it starts a new line.
        if (count >= 3 || (count > 0 && current.size() + separator.size() + part.size() > maxChars))
            close();
        current = count == 0 ? part : current + separator + part;
        ++count;
    }
    close();
    return lines;
}

QList<LexiconLine> packTokens(const QStringList& words)
{
    QStringList parts;
    for (const QString& raw : words) {
        const QString word = raw.trimmed();
        if (!word.isEmpty())
            parts << word;
    }
    return packParts(parts, kMaxPhraseChars, QStringLiteral(", "));
}

// Unlike chunkPhrase, this splits short texts as well, because packParts allows three parts a
// line: "a, b, c, d" becomes "a, b, c," and "d". The marks stay on their parts, so a space is
// enough to join them.
QList<LexiconLine> splitDefinitionToLines(const QString& text)
{
    constexpr int kMaxDefinitionLineChars = 70;
    const QString collapsed = text.simplified();
    if (collapsed.isEmpty())
        return {};
    const QRegularExpression split(
        QStringLiteral(R"((?<=[,;])\s+)"), QRegularExpression::UseUnicodePropertiesOption);
    return packParts(trimmedParts(collapsed, split), kMaxDefinitionLineChars, QStringLiteral(" "));
}

QString stripHtmlTags(const QString& html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression space(
        QStringLiteral(R"(\s+)"), QRegularExpression::UseUnicodePropertiesOption);
    QString text = html;
    // Tags become spaces, not nothing, so that "a<br>b" gives "a b" and not "ab". White space is
    // collapsed last because both replacements can leave runs of it.
    text.replace(tag, QStringLiteral(" "));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(space, QStringLiteral(" "));
    return text.trimmed();
}

// Returns what stands between each outermost "<li>" and its "</li>", nested lists included:
// "<li>a<ol><li>b</li></ol></li><li>c</li>" gives "a<ol><li>b</li></ol>" and "c". An item that is
// never closed is not returned.
QStringList splitTopLevelLis(const QString& html)
{
    QStringList items;
    int depth = 0;
    qsizetype contentStart = -1;
    qsizetype i = 0;
    while (i < html.size()) {
        if (html.at(i) == QLatin1Char('<')) {
            if (isOpeningTagAt(html, i, kLiOpen)) {
                const qsizetype close = html.indexOf(QLatin1Char('>'), i);
                if (close < 0)
                    return items;
                if (depth == 0)
                    contentStart = close + 1;
                ++depth;
                i = close + 1;
                continue;
            }
            if (startsWithAt(html, i, kLiClose)) {
                if (depth == 1 && contentStart >= 0) {
                    items << html.mid(contentStart, i - contentStart);
                    contentStart = -1;
                }
                --depth;
                i += kLiClose.size();
                continue;
            }
        }
        ++i;
    }
    return items;
}

// The style repeats every four depths: "1.", "a.", "1)", "a)", each level indented by three more
// spaces. Letters wrap after z, so index 27 gives 27 % 26 = 1, a "b" again; the second modulo
// keeps a negative index within the alphabet.
QString olPrefix(int depth, int index)
{
    const QString indent = QStringLiteral("   ").repeated(std::max(depth, 0));
    const QString number = QString::number(index + 1);
    const QString letter = QChar(QLatin1Char('a').unicode() + (index % 26 + 26) % 26);
    switch (depth % 4) {
    case 0:
        return indent + number + QLatin1Char('.');
    case 1:
        return indent + letter + QLatin1Char('.');
    case 2:
        return indent + number + QLatin1Char(')');
    default:
        return indent + letter + QLatin1Char(')');
    }
}

QList<LexiconLine> flattenHtmlToLines(const QString& html)
{
    QList<LexiconLine> lines;
    const QStringList items = splitTopLevelLis(olBody(html));
    for (int i = 0; i < items.size(); ++i)
        emitListItem(items[i], 0, i, lines);
    // Without a usable list item the whole input is shown as plain phrases. Text outside the items
    // appears only through this fallback.
    if (lines.isEmpty()) {
        for (const QString& phrase : chunkPhrase(stripHtmlTags(html), PhraseSplit::lexicon))
            lines << LexiconLine::phrase(phrase);
    }
    return lines;
}

QList<LexiconStreamItem> streamOf(const QList<LexiconBlock>& blocks, bool firstHeadingAsLine)
{
    QList<LexiconStreamItem> stream;
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const LexiconBlock& block = blocks[b];
        // The first heading can be left out as a line, but its items still carry it, so
        // packVisually can name a page after its first item even when the page starts in the
        // middle of a block.
        if (b > 0 || firstHeadingAsLine)
            stream.append({LexiconLine::heading(block.heading), block.heading});
        for (const LexiconLine& line : block.lines)
            stream.append({line, block.heading});
    }
    return stream;
}

QList<LexiconPage> packVisually(const QList<LexiconStreamItem>& items,
    const std::function<int(const LexiconStreamItem&)>& height)
{
    QList<LexiconPage> pages;
    LexiconPage page;
    int leftCount = 0;
    int rightCount = 0;
    auto close = [&] {
        page.heading = !page.left.isEmpty() ? page.left.first().heading
            : !page.right.isEmpty()         ? page.right.first().heading
                                            : QString();
        pages << page;
        page = {};
        leftCount = 0;
        rightCount = 0;
    };
    for (const LexiconStreamItem& item : items) {
        const int h = height(item);
        // An empty left column takes the item whatever its height. An item taller than a column
        // would otherwise fit neither side and close a page with nothing on it.
        if (page.left.isEmpty()) {
            page.left << item;
            leftCount = h;
        } else if (h + leftCount <= kColumnLines) {
            page.left << item;
            // The page is closed only when the item fits neither column; the item then opens the
            // left column of the next page.
            leftCount += h;
        } else if (h + rightCount > kColumnLines) {
            close();
            page.left << item;
            leftCount = h;
        } else {
            page.right << item;
            rightCount += h;
        }
    }
    if (!page.left.isEmpty() || !page.right.isEmpty())
        close();
    // An empty stream still yields one blank page, so callers can count on a first page.
    if (pages.isEmpty())
        pages << LexiconPage {};
    return pages;
}

} // namespace LexiconText
