/*
 * Turns RTF and HTML-escaped lyrics into plain text by replacements in a fixed order. stripRtf()
 * cuts whole destination groups, decodes escapes, removes the markup left over, tidies the lines
 * and hands them to decodeHtmlEntities(), which also works alone. Replacements that must be
 * computed go through replaceEach(). Escapes are decoded one at a time and may yield half a
 * surrogate pair, so lone halves are replaced only after the pass in which two halves can meet.
 */
#include "lyric_text_cleaning.h"

#include <QRegularExpression>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

LyricTextError::LyricTextError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

// Every match of `pattern` replaced by what `replacement` makes of it, in one pass.
QString replaceEach(const QString& text, const QRegularExpression& pattern,
    const std::function<QString(const QRegularExpressionMatch&)>& replacement)
{
    // Matches are sought in the original text, so what a replacement yields is not searched again
    // in this pass: "&amp;lt;" becomes "&lt;", not "<".
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    if (!it.hasNext())
        return text;
    QString out;
    out.reserve(text.size());
    // End of the last match in `text`; the stretch from here to the next match is copied
    // unchanged.
    qsizetype copied = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out.append(QStringView(text).mid(copied, match.capturedStart() - copied));
        out.append(replacement(match));
        copied = match.capturedEnd();
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

// One code point as UTF-16; values up to 0xFFFF are one code unit, lone surrogates included
// (a pair of them written as two escapes thus makes one character).
QString fromCodePoint(char32_t codePoint)
{
    if (codePoint <= 0xFFFF)
        return QString(QChar(char16_t(codePoint)));
    // Example: 0x1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits
    // 0x200 give 0xDE00.
    const char32_t v = codePoint - 0x10000;
    const std::array<QChar, 2> pair {
        QChar(char16_t(0xD800 + (v >> 10))), QChar(char16_t(0xDC00 + (v & 0x3FF)))};
    return QString(pair.data(), 2);
}

// Lone surrogates left by escapes cannot be stored as UTF-8: each becomes U+FFFD.
QString replaceLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // Steps over the low half of a proper pair, which the next round would otherwise take
            // for a lone one.
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

// Windows-1252 for 0x80 to 0x9F; the five bytes it leaves undefined keep their own value.
char16_t cp1252ToUnicode(int byte)
{
    static constexpr std::array<char16_t, 32> high {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026,
        0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090,
        0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
        0x0153, 0x009D, 0x017E, 0x0178};
    // Example: 0x92 is entry 18, U+2019. Values outside the table's range equal their Unicode code
    // point and pass unchanged.
    if (byte >= 0x80 && byte <= 0x9F)
        return high[size_t(byte - 0x80)];
    return char16_t(byte);
}

// Cuts every group that opens with "{" + word: from that brace to the brace closing it. After a
// cut the search resumes a word's length before it (the cut can join text into a new opening),
// so large inputs stay near-linear; the result equals searching again from the start. The text
// is built as `out` (already searched) plus the unread rest of `text`.
QString stripGroupsByDestination(const QString& text, QStringView word)
{
    const QString needle = u'{' + word.toString();
    if (!text.contains(needle))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype rest = 0;
    qsizetype searchFrom = 0;
    // Reads the joined text by one position: below out.size() it lies in `out`, from there on in
    // `text`, starting at `rest`. Positions `found`, `close` and `searchFrom` all count this way.
    auto at = [&](qsizetype pos) -> QChar {
        return pos < out.size() ? out.at(pos) : text.at(rest + pos - out.size());
    };
    for (;;) {
        const qsizetype current = out.size() + (text.size() - rest);
        qsizetype found = -1;
        // Looks first for openings that start in `out`, including those that run across the join
        // into the unread rest; indexOf() on `text` alone would miss these.
        for (qsizetype p = searchFrom; p < out.size() && found < 0; ++p) {
            if (p + needle.size() > current)
                break;
            bool same = true;
            for (qsizetype k = 0; k < needle.size() && same; ++k)
                same = at(p + k) == needle.at(k);
            if (same)
                found = p;
        }
        if (found < 0) {
            // From here an opening can only lie wholly in the unread part, so the search runs on
            // `text` and its index is turned back into a joined position.
            const qsizetype from = rest + std::max<qsizetype>(0, searchFrom - out.size());
            const qsizetype index = text.indexOf(needle, from);
            if (index < 0)
                break;
            found = out.size() + (index - rest);
        }
        // `found` is the group's own "{", which raises the level to 1; the "}" met at level 1 is
        // thus its partner. In "{\info{a}b}" the first "}" only lowers 2 to 1.
        qsizetype level = 0;
        qsizetype close = -1;
        for (qsizetype q = found; q < current; ++q) {
            const QChar c = at(q);
            if (c == u'{') {
                ++level;
            } else if (c == u'}') {
                if (level == 1) {
                    close = q;
                    break;
                }
                --level;
            }
        }
        // A group that is not closed stays in the text, and the search ends here.
        if (close < 0)
            break;
        // Taken before `out` changes, since `close` and `rest` are worked out against the old
        // size. Example: in "ab{\info x}cd" with `out` empty, found is 2 and close is 10; `out`
        // becomes "ab" and `rest` 11, the "c".
        const qsizetype outSize = out.size();
        if (close < outSize) {
            out.remove(found, close + 1 - found);
        } else {
            // The opening lies in the unread part, so the text before it moves to `out`; otherwise
            // the group began in `out`, which is cut back to the opening.
            if (found >= outSize)
                out.append(QStringView(text).mid(rest, found - outSize));
            else
                out.truncate(found);
            rest += close + 1 - outSize;
        }
        // The needle is one character longer than `word`, so an opening formed by the join starts
        // at most word.size() characters before the cut.
        searchFrom = std::max<qsizetype>(0, found - word.size());
    }
    out.append(QStringView(text).mid(rest));
    return out;
}

// RTF writes code units above 32767 as negative 16-bit numbers: -10179 plus 65536 is 55357, or
// 0xD83D, a high surrogate that pairs with the low one of the next escape. -70000 stays negative
// and throws, as does a number too long for 64 bits.
QString unicodeEscape(const QRegularExpressionMatch& match)
{
    bool ok = false;
    qint64 number = match.capturedView(1).toLongLong(&ok);
    if (!ok)
        throw LyricTextError(QStringLiteral("Invalid Unicode escape: %1").arg(match.captured(0)));
    if (number < 0)
        number += 65536;
    if (number < 0 || number > qint64(kLastCodePoint))
        throw LyricTextError(QStringLiteral("Invalid value: Not in range 0..1114111: %1")
                                 .arg(QString::number(number)));
    return fromCodePoint(char32_t(number));
}

// A null string means the name is unknown. Both results are static, so the returned reference
// stays valid.
const QString& entityFor(const QString& lowerName)
{
    static const QHash<QString, QString> table {{QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")}, {QStringLiteral("amp"), QStringLiteral("&")},
        {QStringLiteral("lt"), QStringLiteral("<")}, {QStringLiteral("gt"), QStringLiteral(">")},
        {QStringLiteral("nbsp"), QStringLiteral(" ")},
        {QStringLiteral("copy"), QStringLiteral("\u00A9")},
        {QStringLiteral("reg"), QStringLiteral("\u00AE")},
        {QStringLiteral("trade"), QStringLiteral("\u2122")},
        {QStringLiteral("hellip"), QStringLiteral("\u2026")},
        {QStringLiteral("mdash"), QStringLiteral("\u2014")},
        {QStringLiteral("ndash"), QStringLiteral("\u2013")},
        {QStringLiteral("lsquo"), QStringLiteral("\u2018")},
        {QStringLiteral("rsquo"), QStringLiteral("\u2019")},
        {QStringLiteral("ldquo"), QStringLiteral("\u201C")},
        {QStringLiteral("rdquo"), QStringLiteral("\u201D")}};
    static const QString none;
    const auto it = table.constFind(lowerName);
    return it == table.constEnd() ? none : *it;
}

// The pattern lets hex digits through without an "x", so "&#12a;" arrives here, fails as a decimal
// number and stays as written; "&#x41;" gives "A".
QString entityReplacement(const QRegularExpressionMatch& match)
{
    const QStringView inner = match.capturedView(1);
    if (inner.startsWith(u'#')) {
        bool ok = false;
        const qint64 number = inner.startsWith(u"#x") ? inner.mid(2).toLongLong(&ok, 16)
                                                      : inner.mid(1).toLongLong(&ok, 10);
        if (!ok || number < 1)
            return match.captured(0);
        if (number > qint64(kLastCodePoint))
            throw LyricTextError(QStringLiteral("Invalid value: Not in range 0..1114111: %1")
                                     .arg(QString::number(number)));
        return fromCodePoint(char32_t(number));
    }
    const QString& replacement = entityFor(inner.toString().toLower());
    return replacement.isNull() ? match.captured(0) : replacement;
}

} // namespace

QString stripRtf(const QString& text)
{
    if (text.isEmpty())
        return QString();
    static const std::array<QStringView, 9> destinations {u"\\fonttbl", u"\\colortbl",
        u"\\stylesheet", u"\\info", u"\\pict", u"\\object", u"\\header", u"\\footer", u"\\*"};
    static const QRegularExpression hexByte(QStringLiteral("\\\\'([0-9a-fA-F]{2})"));
    static const QRegularExpression unicode(QStringLiteral("\\\\u(-?\\d+)\\??"));
    // The word boundary keeps "\pard" from ending a line; controlWord removes it later.
    static const QRegularExpression par(QStringLiteral("\\\\par\\b"));
    static const QRegularExpression line(QStringLiteral("\\\\line\\b"));
    static const QRegularExpression tab(QStringLiteral("\\\\tab\\b"));
    // Takes the number and one delimiting space along: "\b0 Grace" leaves "Grace".
    static const QRegularExpression controlWord(QStringLiteral("\\\\[a-zA-Z]+-?\\d* ?"));
    static const QRegularExpression backslashBeforeBreak(QStringLiteral("\\\\(?=[\\r\\n])"));
    static const QRegularExpression braces(QStringLiteral("[{}]"));
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));

    QString s = text;
    // Goes before the decoding, so that font names, colour tables and the like never mix with the
    // lyrics.
    for (QStringView word : destinations)
        s = stripGroupsByDestination(s, word);
    s = replaceEach(s, hexByte, [](const QRegularExpressionMatch& m) {
        const int byte = m.capturedView(1).toInt(nullptr, 16);
        return QString(QChar(byte < 128 ? char16_t(byte) : cp1252ToUnicode(byte)));
    });
    s = replaceEach(s, unicode, unicodeEscape);
    s.replace(par, QStringLiteral("\n"));
    s.replace(line, QStringLiteral("\n"));
    s.replace(tab, QStringLiteral(" "));
    // RTF's non-breaking space and hyphen; plain ones take their place so that the words around
    // them stay apart.
    s.replace(QStringLiteral("\\~"), QStringLiteral(" "));
    s.replace(QStringLiteral("\\_"), QStringLiteral("-"));
    s.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    s.replace(QStringLiteral("\\{"), QStringLiteral("{"));
    s.replace(QStringLiteral("\\}"), QStringLiteral("}"));
    s.remove(controlWord);
    s.remove(backslashBeforeBreak);
    s.remove(braces);

    QStringList lines;
    for (QStringView part : QStringView(s).split(u'\n')) {
        QString cleaned = part.toString();
        cleaned.replace(blanks, QStringLiteral(" "));
        // Trimming also takes the "\r" of a CRLF break and comes before the test, so a line of
        // blanks alone is dropped.
        cleaned = cleaned.trimmed();
        if (!cleaned.isEmpty())
            lines.append(cleaned);
    }
    // Entities come last, so characters they yield escape the markup removal: "&#123;" leaves a
    // "{". The outer call is needed because decodeHtmlEntities() returns text without "&" as it
    // came, lone surrogates included.
    return replaceLoneSurrogates(decodeHtmlEntities(lines.join(u'\n')));
}

QString decodeHtmlEntities(const QString& text)
{
    if (text.isEmpty() || !text.contains(u'&'))
        return text;
    // The ";" is required: "&amp" without it stays as written.
    static const QRegularExpression entityPattern(QStringLiteral("&(#x?[0-9a-fA-F]+|[a-zA-Z]+);"));
    return replaceLoneSurrogates(replaceEach(text, entityPattern, entityReplacement));
}
