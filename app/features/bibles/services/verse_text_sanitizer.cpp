/*
 * Cleans a verse's text of leftovers such as stray markup, leaked cross-references and garbled
 * characters, with rules picked by the version's abbreviation. The patterns and replacement verses
 * sit in one shared table, built on the first call and only read afterwards. A few verses of one
 * version are swapped whole; other text is copied and passed down a fixed sequence of edits. That
 * order matters, because several patterns are tied to the start or end of the text and see what
 * the earlier edits left there. Blanks are tidied last, and only if something changed.
 */
#include "verse_text_sanitizer.h"

#include "scripture/book_tables.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The rules were written against JavaScript regular expressions. PCRE differs in two places
// that matter here: its \s knows only ASCII white space, and its $ also matches before a final
// line break. The patterns below therefore spell out JavaScript's \s and use \z for the end.
const QString kSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}]");
const QString kEnd = QStringLiteral("\\z");

// Must accept the same characters as kSpace, so that trimming and the patterns agree on what a
// blank is. U+200B lies just past the 2000-200A range and does not count.
bool isJsSpace(QChar c)
{
    const char16_t u = c.unicode();
    switch (u) {
    case u'\t':
    case u'\n':
    case 0x0B:
    case u'\f':
    case u'\r':
    case u' ':
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return u >= 0x2000 && u <= 0x200A;
    }
}

// Differs from QString::trimmed, which leaves U+FEFF in place and strips U+0085. For text that is
// all blanks, start reaches end, the second loop does not run and the result is empty.
QString jsTrim(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isJsSpace(text.at(start)))
        ++start;
    while (end > start && isJsSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// No options are set, so matching is case-sensitive, \d takes ASCII digits only and ^ means the
// start of the whole text. The assertion catches a bad pattern in debug builds only; optimize()
// compiles it now rather than during later matches.
QRegularExpression compile(const QString& pattern)
{
    QRegularExpression re(pattern);
    Q_ASSERT_X(re.isValid(), "VerseTextSanitizer", qPrintable(re.errorString()));
    re.optimize();
    return re;
}

// Deletes the leftmost match, if any.
void removeFirst(QString& text, const QRegularExpression& re)
{
    const QRegularExpressionMatch m = re.match(text);
    if (m.hasMatch())
        text.remove(m.capturedStart(), m.capturedLength());
}

// Replaces the leftmost match, if any, by its first group.
void replaceFirstWithGroup1(QString& text, const QRegularExpression& re)
{
    const QRegularExpressionMatch m = re.match(text);
    if (m.hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(), m.captured(1));
}

struct Rules {
    const QChar cent {0x00A2};
    const QChar emDash {0x2014};
    const QChar eAcute {0x00E9};
    const QChar softHyphen {0x00AD};
    const QChar zwsp {0x200B};
    const QChar apostrophe {0x0027};
    const QChar backtick {0x0060};
    // Three literal characters, the middle one a real question mark. The strings built from it are
    // replaced as plain text, not as patterns, so it needs no escaping. It must stay declared
    // above them, since members are initialised in declaration order.
    const QString mojPrefix = QString::fromUtf16(u"\u00C3?\u00C2");
    const QString mojCircledC = mojPrefix + QChar(0x00A9);
    const QString mojQuestion = mojPrefix + QChar(u'?');
    const QString mojControl = mojPrefix + QChar(0x0090);
    // Both quote lists are pasted inside square brackets in the patterns, so a ], \, ^ or - added
    // here could change the meaning of the class.
    const QString closeQuotes = QString::fromUtf16(u"\"'\u2019\u201D");
    const QString quoteChars = QString::fromUtf16(u"\"'\u2018\u2019\u201C\u201D");

    QString bookAlternation;
    QRegularExpression leakedRef;
    QRegularExpression leadingOrphanNum;
    QRegularExpression trailingCitation;
    QRegularExpression trailingSemiRef;
    QRegularExpression trailingRangeRef;
    QRegularExpression trailingBookHeader;
    QRegularExpression leadingBackslash;
    QRegularExpression leadingPlusOrCaret;
    QRegularExpression trailingVnMarker;
    QRegularExpression leadingCent;
    QRegularExpression trailingBracketRef;
    QRegularExpression blankRun;

    // Keyed "book:chapter:verse", as in "Luke:4:18"; sanitize builds the same form, so the book's
    // spelling must match exactly.
    QHash<QString, QString> ncvVerses;

    Rules()
    {
        // The canonical names, with the singular "Psalm" that leaked references also use.
        // Escaped, since a name is a literal and must not act as a pattern.
        QStringList names;
        for (const QString& book : bibleBooks) {
            names.append(QRegularExpression::escape(book));
            if (book == QLatin1String("Psalms"))
                names.append(QStringLiteral("Psalm"));
        }
        // The order of the names does not matter: each pattern using them requires blanks and a
        // number next, so "Psalm" cannot match just the front of "Psalms".
        bookAlternation = names.join(QLatin1Char('|'));

        const QString& s = kSpace;
        // Group 1 is the quote to keep: `him.” Isaiah 40:3-5 He` becomes `him.” He`. The range may
        // lack its last number, as in "40:3-".
        leakedRef
            = compile(QStringLiteral("([") + closeQuotes + QStringLiteral("]) +(") + bookAlternation
                + QStringLiteral(")") + s + QStringLiteral("+\\d{1,3}:\\d{1,3}(?:-\\d{0,3})?"));
        // The lookahead demands a capital, optionally after a quote, so "18 The" loses its number
        // while "40 days" keeps it.
        leadingOrphanNum
            = compile(QStringLiteral("^\\d{1,3} (?=[") + quoteChars + QStringLiteral("]?[A-Z])"));
        // Takes a reference broken off after the colon: "heaven; Psalm 110:" becomes "heaven".
        // With a verse number after the colon it does not match.
        trailingCitation = compile(s + QStringLiteral("*[;,]?") + s + QStringLiteral("+(?:")
            + bookAlternation + QStringLiteral(")") + s + QStringLiteral("+\\d{1,3}:") + s
            + QStringLiteral("*") + kEnd);
        trailingSemiRef = compile(QStringLiteral("([") + closeQuotes + QStringLiteral("])") + s
            + QStringLiteral("*;") + s + QStringLiteral("*\\d{1,3}:") + s + QStringLiteral("*")
            + kEnd);
        // The quote before the comma is required, so `go.”, 12` is cut to `go.”` but a sentence
        // merely ending in ", 12" is left alone.
        trailingRangeRef = compile(QStringLiteral("([") + closeQuotes + QStringLiteral("])") + s
            + QStringLiteral("*,") + s + QStringLiteral("*\\d{1,3}") + s + QStringLiteral("*")
            + kEnd);
        trailingBookHeader = compile(QStringLiteral("([.!?") + closeQuotes + QStringLiteral("])")
            + s + QStringLiteral("+Book") + s + QStringLiteral("*") + kEnd);
        leadingBackslash = compile(QStringLiteral("^\\\\") + s + QStringLiteral("*"));
        // The caret is not first inside the brackets, so it stands for itself.
        leadingPlusOrCaret = compile(QStringLiteral("^[+^]") + s + QStringLiteral("*"));
        trailingVnMarker
            = compile(s + QStringLiteral("*<VN>\\d+") + s + QStringLiteral("*") + kEnd);
        leadingCent = compile(QStringLiteral("^") + QRegularExpression::escape(QString(cent)) + s
            + QStringLiteral("*"));
        // Matches a single closing reference such as "[Fulfilled in Matthew 1:23]". The class has
        // no semicolon or colon, so a bracket listing several references stays whole.
        trailingBracketRef = compile(s + QStringLiteral("*\\[(?:Fulfilled in )?[A-Za-z0-9 ]+") + s
            + QStringLiteral("+\\d{1,3}:\\d{1,3}\\.?\\]") + s + QStringLiteral("*") + kEnd);
        blankRun = compile(QStringLiteral(" {2,}"));

        // Verses that NCV files carry so damaged (split quotations, leaked poetry markup) that
        // only the whole verse in that version's wording repairs them.
        ncvVerses = {
            {QStringLiteral("Luke:4:18"),
                QString::fromUtf16(
                    u"\u201CThe Lord has put his Spirit in me, because he appointed me to tell "
                    u"the Good News to the poor. He has sent me to tell the captives they are "
                    u"free and to tell the blind that they can see again. God sent me to free "
                    u"those who have been treated unfairly")},
            {QStringLiteral("Luke:4:19"),
                QString::fromUtf16(u"and to announce the time when the Lord will show his "
                                   u"kindness.\u201D")},
            {QStringLiteral("Luke:20:17"),
                QString::fromUtf16(u"But Jesus looked at them and said, \u201CThen what does "
                                   u"this verse mean: \u2018The stone that the builders "
                                   u"rejected became the cornerstone\u2019?")},
            {QStringLiteral("Mark:11:9"),
                QString::fromUtf16(u"Some of the people were walking ahead of Jesus and "
                                   u"others were following him, shouting, \u201CPraise God! "
                                   u"God bless the One who comes in the name of the "
                                   u"Lord!")},
            {QStringLiteral("Matthew:21:9"),
                QString::fromUtf16(u"The crowds that were in front of him and behind him were "
                                   u"shouting, \u201CPraise to the Son of David! God bless the "
                                   u"One who comes in the name of the Lord! Praise to God in "
                                   u"heaven!\u201D")},
            {QStringLiteral("Revelation:15:3"),
                QString::fromUtf16(u"They sang the song of Moses, the servant of God, and the "
                                   u"song of the Lamb: \u201CYou do great and wonderful "
                                   u"things, Lord God Almighty. Everything the Lord does is "
                                   u"right and true, King of the nations.")},
            {QStringLiteral("Revelation:15:4"),
                QString::fromUtf16(u"Everyone will respect you, Lord, and will honor you. Only "
                                   u"you are holy. All the nations will come and worship you, "
                                   u"because the right things you have done are now made "
                                   u"known.\u201D")},
            {QStringLiteral("2 Corinthians:6:17"),
                QString::fromUtf16(u"\u201CLeave those people, and be separate, says the Lord. "
                                   u"Touch nothing that is unclean, and I will accept "
                                   u"you.\u201D")},
        };
    }
};

const Rules& rules()
{
    // Built once, on the first call; other threads arriving meanwhile wait for it. The constructor
    // reads kSpace and kEnd, so that first call must not come from another file's static
    // initialiser, which may run before they exist.
    static const Rules instance;
    return instance;
}

// Compares whole names, case included, so the names passed must be in upper case like the version
// they are tested against.
template<typename... Names> bool isOneOf(const QString& version, Names... names)
{
    return ((version == QLatin1String(names)) || ...);
}

} // namespace

QString VerseTextSanitizer::sanitize(
    const QString& text, const QString& abbreviation, const QString& book, int chapter, int verse)
{
    const Rules& r = rules();
    const QString version = abbreviation.toUpper();

    if (version == QLatin1String("NCV")) {
        const QString key = book + QLatin1Char(':') + QString::number(chapter) + QLatin1Char(':')
            + QString::number(verse);
        // The stored wording is returned as it stands, whatever the incoming text was, and skips
        // the edits and the tidying below.
        if (auto it = r.ncvVerses.constFind(key); it != r.ncvVerses.constEnd())
            return *it;
    }

    QString out = text;

    if (version == QLatin1String("AMP"))
        out.remove(QStringLiteral("-->"));

    if (isOneOf(version, "NIV1984", "YLT", "NASB", "TLV"))
        out.replace(r.backtick, r.apostrophe);

    if (version == QLatin1String("CSB"))
        out.remove(r.zwsp);

    // The markup goes first because it can hide a match: in `”} Isaiah 40:3` the brace separates
    // the quote from the blank that leakedRef expects. This replace acts on every match, not just
    // the first.
    if (version == QLatin1String("NCV")) {
        out.remove(QLatin1Char('{'));
        out.remove(QLatin1Char('}'));
        out.remove(QLatin1Char('>'));
        out.replace(r.leakedRef, QStringLiteral("\\1"));
    }

    // The text is not trimmed yet, so a number with a blank before it is not matched.
    if (isOneOf(version, "NCV", "DRV", "NIVA1984"))
        removeFirst(out, r.leadingOrphanNum);

    // Each rule works on the end left by the one before: `free.” ; 35: Isaiah 61:` first loses "
    // Isaiah 61:", and only then can the semicolon rule reduce it to `free.”`.
    if (version == QLatin1String("NCV")) {
        removeFirst(out, r.trailingCitation);
        replaceFirstWithGroup1(out, r.trailingSemiRef);
        replaceFirstWithGroup1(out, r.trailingRangeRef);
        replaceFirstWithGroup1(out, r.trailingBookHeader);
    }

    if (isOneOf(version, "TLV", "NIVA"))
        out.remove(r.softHyphen);

    if (version == QLatin1String("VUL"))
        out.remove(QLatin1Char('%'));

    if (isOneOf(version, "DRV", "WB"))
        removeFirst(out, r.leadingBackslash);

    if (version == QLatin1String("MSG")) {
        out.replace(r.mojCircledC, QString(r.eAcute));
        out.replace(r.mojQuestion, QString(r.apostrophe));
        out.replace(r.mojControl, QString(r.emDash));
        removeFirst(out, r.leadingPlusOrCaret);
    }

    if (version == QLatin1String("NIVA1984"))
        removeFirst(out, r.trailingVnMarker);

    if (version == QLatin1String("TLB"))
        removeFirst(out, r.leadingCent);

    if (version == QLatin1String("GNT"))
        out.replace(QStringLiteral("W_ hat"), QStringLiteral("What"));

    if (version == QLatin1String("AMPC"))
        removeFirst(out, r.trailingBracketRef);

    // A verse no rule touched keeps its own spacing; only a cleaned one is tidied, since the
    // removals above leave doubled and dangling blanks behind.
    if (out == text)
        return text;
    // Only runs of plain spaces collapse; tabs and line breaks inside the verse stay. Spacing that
    // was already doubled in a changed verse is tidied too, and the result is empty if nothing but
    // blanks remained.
    out.replace(r.blankRun, QStringLiteral(" "));
    return jsTrim(out);
}
