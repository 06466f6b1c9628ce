/*
 * Turns one marked-up verse entry into plain reading text in a single pass. The loop in
 * osisToPlainText sorts the input into tags, entities, stray markers and ordinary characters, and
 * passes what is kept to a Writer. The Writer decides on blanks: it collapses white space and
 * remembers a gap until the next character shows whether a blank is needed. Skipped elements and
 * added-word spans are tracked beside it, so a tag's effect depends on what is open at that point.
 */
#include "service/sword/osis_plain_text.h"

#include "service/sword/osis_tag.h"

#include <QList>

namespace service {
namespace {

// Elements that separate the text around them like a line break.
bool isBreak(QStringView name)
{
    // Opening and closing tags both count. In "Lord</l><l>He" the gap is marked twice but is one
    // flag, so the result is "Lord He".
    return name == u"l" || name == u"lg" || name == u"lb" || name == u"p" || name == u"div"
        || name == u"chapter" || name == u"milestone" || name == u"list" || name == u"item"
        || name == u"verse";
}

// After one of these characters a pending gap adds no blank; closesText does the same for the
// character that follows the gap.
bool opensText(QChar c)
{
    return c.isSpace() || c == u'(' || c == u'[' || c == u'\u201C' || c == u'\u2018'
        || c == u'\u00AB' || c == u'\u00BF' || c == u'\u00A1';
}

bool closesText(QChar c)
{
    return c.isSpace() || c == u',' || c == u'.' || c == u';' || c == u':' || c == u'!' || c == u'?'
        || c == u')' || c == u']' || c == u'\u2019' || c == u'\u201D' || c == u'\u00BB'
        || c == u'\u2026';
}

// The value of attribute `name` in a tag body; empty when absent.
QStringView attribute(QStringView body, QStringView name)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = body.indexOf(name, from);
        if (at < 0)
            return {};
        const qsizetype eq = at + name.size();
        // The name must start a word and be followed directly by = and a quote. In subtype="x"
        // type="added", a search for type passes over the end of subtype and returns added.
        const bool startsWord = at > 0 && body.at(at - 1).isSpace();
        if (startsWord && eq + 1 < body.size() && body.at(eq) == u'='
            && (body.at(eq + 1) == u'"' || body.at(eq + 1) == u'\'')) {
            const QChar quote = body.at(eq + 1);
            const qsizetype close = body.indexOf(quote, eq + 2);
            if (close < 0)
                return {};
            return body.mid(eq + 2, close - eq - 2);
        }
        from = eq;
    }
}

// "&amp;" and friends; returns the decoded character and how many characters it took.
std::optional<std::pair<QString, qsizetype>> decodeEntity(QStringView rest)
{
    const qsizetype semicolon = rest.indexOf(u';');
    // rest starts at the ampersand, so this allows names of one to nine characters, enough for
    // "#x10FFFF". On nullopt the caller writes the ampersand as ordinary text.
    if (semicolon < 2 || semicolon > 10)
        return std::nullopt;
    const QStringView name = rest.mid(1, semicolon - 1);
    QString text;
    if (name == u"amp")
        text = QStringLiteral("&");
    else if (name == u"lt")
        text = QStringLiteral("<");
    else if (name == u"gt")
        text = QStringLiteral(">");
    else if (name == u"quot")
        text = QStringLiteral("\"");
    else if (name == u"apos")
        text = QStringLiteral("'");
    else if (name.startsWith(u'#')) {
        bool ok = false;
        const uint code = name.startsWith(u"#x") || name.startsWith(u"#X")
            ? name.mid(2).toUInt(&ok, 16)
            : name.mid(1).toUInt(&ok, 10);
        // Zero, surrogate halves and values above the Unicode limit are not characters, so they
        // are refused before the conversion.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        const char32_t c = code;
        text = QString::fromUcs4(&c, 1);
    } else {
        return std::nullopt;
    }
    return std::make_pair(text, semicolon + 1);
}

// A USFM character marker left in the text ("\nd ", "\+nd*"); its length, or 0.
qsizetype usfmMarkerLength(QStringView rest)
{
    // Starts after the backslash. "\nd " gives 4 and "\+nd*" gives 5, while a backslash without a
    // lowercase letter after it gives 0 and stays in the text.
    qsizetype i = 1;
    if (i < rest.size() && rest.at(i) == u'+')
        ++i;
    const qsizetype letters = i;
    while (i < rest.size() && rest.at(i) >= u'a' && rest.at(i) <= u'z')
        ++i;
    if (i == letters)
        return 0;
    while (i < rest.size() && rest.at(i).isDigit())
        ++i;
    if (i < rest.size() && rest.at(i) == u'*')
        return i + 1;
    // An opening marker is followed by one blank that belongs to it.
    if (i < rest.size() && rest.at(i) == u' ')
        return i + 1;
    return i;
}

class Writer {
public:
    void text(QChar c)
    {
        if (c.isSpace()) {
            // The blank before an opening bracket already separates it from the word before.
            if (!m_out.isEmpty() && !m_out.back().isSpace() && m_out.back() != u'[')
                m_out += u' ';
            // White space in the source already separates the runs, so a pending gap is settled
            // here.
            m_gap = false;
            return;
        }
        // With a gap pending, "word" followed by "[" becomes "word [", but a full stop is attached
        // directly.
        if (m_gap && !m_out.isEmpty() && !opensText(m_out.back()) && !closesText(c))
            m_out += u' ';
        m_gap = false;
        m_out += c;
    }

    void text(const QString& s)
    {
        for (QChar c : s)
            text(c);
    }

    void openBracket() { text(QChar(u'[')); }

    // Something between two runs of text was left m_out or broke the line: the runs still need
    // a blank between them unless one is already there or punctuation separates them.
    void markGap() { m_gap = true; }

    void closeBracket()
    {
        bool hadBlank = false;
        // Blanks at the end of the span move outside the bracket: "[is " becomes "[is] ".
        while (!m_out.isEmpty() && m_out.back() == u' ') {
            m_out.chop(1);
            hadBlank = true;
        }
        if (!m_out.isEmpty() && m_out.back() == u'[') {
            m_out.chop(1); // nothing was added after all
        } else {
            m_out += u']';
        }
        if (hadBlank)
            m_out += u' ';
    }

    QString finish()
    {
        while (!m_out.isEmpty() && m_out.back().isSpace())
            m_out.chop(1);
        return m_out;
    }

private:
    QString m_out;
    bool m_gap = false;
};

} // namespace

QString osisToPlainText(QStringView osis, const OsisPlainTextOptions& options)
{
    Writer writer;
    struct OpenChange {
        bool added = false;
        bool bracketed = false;
    };
    // One entry per open transChange, of whatever type, so a closing tag is matched with its own
    // opening tag and not with an outer added span.
    QList<OpenChange> changes;
    int addedDepth = 0;
    QStringView skipping; // name of the left-out element being skipped
    int skipNesting = 0;

    qsizetype i = 0;
    while (i < osis.size()) {
        const QChar c = osis.at(i);
        if (c == u'<') {
            const qsizetype close = osis.indexOf(u'>', i + 1);
            if (close < 0) {
                // A "<" that no ">" follows is kept as text, unless it lies inside a skipped
                // element.
                if (skipping.isEmpty())
                    writer.text(c);
                ++i;
                continue;
            }
            const OsisTag tag = readOsisTag(osis.mid(i + 1, close - i - 1));
            i = close + 1;

            if (!skipping.isEmpty()) {
                // Same-named elements are counted so that an inner close does not end the skip. In
                // <note>a<note>b</note>c</note> the count goes 0, 1, 0 and the second close ends
                // it. Other tags inside are ignored.
                if (tag.name == skipping && !tag.selfClosing) {
                    if (!tag.closing) {
                        ++skipNesting;
                    } else if (skipNesting > 0) {
                        --skipNesting;
                    } else {
                        skipping = {};
                        writer.markGap();
                    }
                }
                continue;
            }
            if (isLeftOutElement(tag.name)) {
                if (!tag.closing && !tag.selfClosing) {
                    skipping = tag.name;
                    skipNesting = 0;
                }
                writer.markGap();
                continue;
            }
            if (tag.name == u"transChange" && !tag.selfClosing) {
                if (!tag.closing) {
                    const bool added = attribute(tag.body, u"type") == u"added";
                    // A span can sit inside another added span: one pair of brackets.
                    const bool bracketed = added && options.bracketAddedWords && addedDepth == 0;
                    if (added) {
                        ++addedDepth;
                        // Some modules set added words flush against their neighbours.
                        writer.markGap();
                    }
                    if (bracketed)
                        writer.openBracket();
                    changes.append({added, bracketed});
                } else if (!changes.isEmpty()) {
                    const OpenChange open = changes.takeLast();
                    if (open.bracketed)
                        writer.closeBracket();
                    if (open.added) {
                        --addedDepth;
                        writer.markGap();
                    }
                }
                continue;
            }
            if (isBreak(tag.name))
                writer.markGap();
            // Other tags vanish without a gap, so <hi>L</hi>ORD reads as "LORD".
            continue;
        }

        if (!skipping.isEmpty()) {
            ++i;
            continue;
        }
        if (c == u'&') {
            if (auto entity = decodeEntity(osis.mid(i))) {
                writer.text(entity->first);
                i += entity->second;
                continue;
            }
        } else if (c == u'\\') {
            if (const qsizetype length = usfmMarkerLength(osis.mid(i))) {
                i += length;
                continue;
            }
        } else if (c == u'\u00B6') {
            ++i;
            continue;
        } else if ((c == u'[' || c == u']') && addedDepth > 0 && options.bracketAddedWords) {
            // The module's own brackets inside an added span say the same as ours.
            ++i;
            continue;
        }
        writer.text(c);
        ++i;
    }
    // Spans still open at the end of the entry get their closing bracket here, so the brackets
    // stay paired.
    while (!changes.isEmpty()) {
        if (changes.takeLast().bracketed)
            writer.closeBracket();
    }
    return writer.finish();
}

} // namespace service
