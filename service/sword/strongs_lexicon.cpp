/*
 * Looks up a Strong's number in the Hebrew or Greek dictionary module and turns the raw markup
 * into a LexiconEntry. StrongsLexicon picks the module and key, and parseLexiconEntry does the
 * rest with small text searches instead of an XML parser. The definition is taken whole first,
 * then cut down in order: derivation, usage list, and what remains as the short meaning. That
 * order matters, because each cut works on the text the one before it left.
 */
#include "service/sword/strongs_lexicon.h"

#include "service/sword/strongs_markup.h"
#include "service/sword/sword_library.h"

#include <QRegularExpression>

namespace service {
namespace {

struct Element {
    QString name;
    QString attributes;
    QString inner;
};

// The first element of that name (and, when given, carrying that attribute text) at any depth;
// its inner markup up to the matching close tag.
std::optional<Element> findElement(QStringView markup, QStringView name,
    const std::function<bool(QStringView attributes)>& accept = {})
{
    const QString open = QLatin1Char('<') + name.toString();
    const QString close = QStringLiteral("</") + name.toString() + QLatin1Char('>');
    qsizetype from = 0;
    while (true) {
        const qsizetype at = markup.indexOf(open, from);
        if (at < 0)
            return std::nullopt;
        const qsizetype after = at + open.size();
        const qsizetype end = markup.indexOf(u'>', after);
        if (end < 0)
            return std::nullopt;
        // Moves past this tag first, so both continue statements below go on with the next
        // candidate.
        from = end + 1;
        // Without this check a search for pron would also stop at a tag named pronoun.
        if (after < markup.size() && !markup.at(after).isSpace() && markup.at(after) != u'>'
            && markup.at(after) != u'/')
            continue; // a longer name that starts alike
        const QStringView attributes = markup.mid(after, end - after);
        if (accept && !accept(attributes))
            continue;
        if (attributes.endsWith(u'/'))
            return Element {name.toString(), attributes.toString(), QString()};
        // Elements of one name do not nest in these dictionaries.
        const qsizetype closeAt = markup.indexOf(close, end + 1);
        if (closeAt < 0)
            return std::nullopt;
        return Element {name.toString(), attributes.toString(),
            markup.mid(end + 1, closeAt - end - 1).toString()};
    }
}

QString decodeEntities(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    // The ampersand comes last so that text is decoded once: "&amp;lt;" ends as "&lt;", not as
    // "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// Tags dropped, line breaks as blanks, the dictionary's braces around renderings dropped, white
// space collapsed.
QString plainText(QStringView markup)
{
    static const QRegularExpression lineBreak(QStringLiteral("<lb\\s*/?>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = markup.toString();
    text.replace(lineBreak, QStringLiteral(" "));
    text.remove(tag);
    text.remove(QLatin1Char('{'));
    text.remove(QLatin1Char('}'));
    // Entities are decoded after the tags are gone; otherwise a decoded "<" could be taken for the
    // start of a tag and removed with the text after it.
    return decodeEntities(text).simplified();
}

QString htmlText(QStringView markup)
{
    QString html;
    qsizetype i = 0;
    // Holds one closer per open hi, empty for a style that has no HTML element here, so that a
    // closing hi takes the entry of its own opening tag.
    QList<QString> closers;
    static const QRegularExpression rend(QStringLiteral("rend=\"([a-z]+)\""));
    while (i < markup.size()) {
        const QChar c = markup.at(i);
        if (c != u'<') {
            const qsizetype next = markup.indexOf(u'<', i);
            const qsizetype end = next < 0 ? markup.size() : next;
            // Text is decoded and then escaped again, so "&lt;" comes out as "&lt;" and not doubly
            // escaped.
            QString text = decodeEntities(markup.mid(i, end - i).toString());
            text.remove(QLatin1Char('{'));
            text.remove(QLatin1Char('}'));
            html += text.toHtmlEscaped();
            i = end;
            continue;
        }
        const qsizetype end = markup.indexOf(u'>', i);
        // An unfinished tag ends the output; the closers still waiting are added below, innermost
        // first.
        if (end < 0)
            break;
        const QStringView tag = markup.mid(i + 1, end - i - 1);
        i = end + 1;
        if (tag.startsWith(u"lb")) {
            html += QStringLiteral("<br/>");
        } else if (tag.startsWith(u"hi")) {
            const QString style = rend.match(tag).captured(1);
            const QString element = style == u"bold" ? QStringLiteral("b")
                : style == u"italic"                 ? QStringLiteral("i")
                : style == u"super"                  ? QStringLiteral("sup")
                                                     : QString();
            closers.append(element.isEmpty() ? QString() : QStringLiteral("</%1>").arg(element));
            if (!element.isEmpty())
                html += QStringLiteral("<%1>").arg(element);
        } else if (tag == u"/hi") {
            if (!closers.isEmpty())
                html += closers.takeLast();
        }
    }
    while (!closers.isEmpty())
        html += closers.takeLast();
    return html.simplified();
}

QString withoutTrailing(QString text, QStringView characters)
{
    text = text.trimmed();
    while (!text.isEmpty() && characters.contains(text.back()))
        text.chop(1);
    return text.trimmed();
}

std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

std::optional<LexiconEntry> parseLexiconEntry(const QString& id, QStringView tei)
{
    // Text without an entryFree element gives no entry at all, whereas an entry without a def is
    // still returned, with the fields read up to then.
    if (!tei.contains(u"<entryFree"))
        return std::nullopt;
    LexiconEntry entry;
    entry.id = id;

    // The lemma is the orth without a type attribute; the transliteration is the one marked
    // "trans".
    const auto isPlainOrth = [](QStringView attributes) { return !attributes.contains(u"type="); };
    if (auto orth = findElement(tei, u"orth", isPlainOrth))
        entry.lemma = plainText(orth->inner);
    if (auto trans = findElement(
            tei, u"orth", [](QStringView attributes) { return attributes.contains(u"\"trans\""); }))
        entry.transliteration = nonEmpty(plainText(trans->inner));
    if (auto pron = findElement(tei, u"pron"))
        entry.pronunciation = nonEmpty(plainText(pron->inner));

    const auto def = findElement(tei, u"def");
    if (!def)
        return entry;
    QString body = def->inner;
    entry.fullDefinition = plainText(body);
    entry.definitionHtml = htmlText(body);

    // Leading zeros are dropped, so Hebrew 00430 becomes H430. The references are collected before
    // the derivation is cut from body, so those inside it count too.
    static const QRegularExpression ref(
        QStringLiteral("target=\"Strongs(Hebrew|Greek):0*(\\d+)\""));
    for (auto it = ref.globalMatch(body); it.hasNext();) {
        const auto match = it.next();
        const QString number
            = (match.captured(1) == u"Hebrew" ? QStringLiteral("H") : QStringLiteral("G"))
            + match.captured(2);
        if (!entry.crossRefs.contains(number))
            entry.crossRefs.append(number);
    }

    // The Greek dictionary marks the derivation; the Hebrew one opens with it up to the first
    // semicolon ("A primitive root;", "From H1;", "Of foreign derivation;").
    if (auto orig = findElement(body, u"orig")) {
        entry.derivation = nonEmpty(withoutTrailing(plainText(orig->inner), u";,"));
        // Cuts the derivation out so that it does not appear again in the short meaning. The 7 is
        // the length of "</orig>".
        body.remove(body.indexOf(QStringLiteral("<orig")),
            body.indexOf(QStringLiteral("</orig>")) + 7 - body.indexOf(QStringLiteral("<orig")));
    }
    QString meaning = plainText(body);

    static const QRegularExpression usageMark(QStringLiteral(":\\s*-{1,2}\\s*"));
    qsizetype usageAt = -1;
    qsizetype usageLength = 0;
    // The last mark wins, since earlier ones can belong to the meaning. "strong: - firm:--mighty."
    // gives the usage "mighty" and leaves "strong: - firm".
    for (auto it = usageMark.globalMatch(meaning); it.hasNext();) {
        const auto match = it.next();
        usageAt = match.capturedStart();
        usageLength = match.capturedLength();
    }
    if (usageAt >= 0) {
        entry.kjvUsage = nonEmpty(withoutTrailing(meaning.mid(usageAt + usageLength), u"."));
        meaning = meaning.left(usageAt);
    }

    if (!entry.derivation) {
        static const QRegularExpression derivationWords(
            QStringLiteral(
                "\\b(root|word|from|of|derivation|origin|prolonged|contraction|same as|compare)\\b|"
                "\\b[HG]\\d+\\b"),
            QRegularExpression::CaseInsensitiveOption);
        // "from H1; a father" gives the derivation "from H1" and the definition "a father". In
        // "strong; mighty" no derivation word stands before the semicolon, so the whole text stays
        // in the meaning.
        const qsizetype semicolon = meaning.indexOf(QLatin1Char(';'));
        if (semicolon > 0 && derivationWords.match(meaning.left(semicolon)).hasMatch()) {
            entry.derivation = nonEmpty(meaning.left(semicolon).trimmed());
            meaning = meaning.mid(semicolon + 1);
        }
    }
    entry.definition = withoutTrailing(meaning, u";,:");
    return entry;
}

bool StrongsLexicon::isInstalled() const
{
    // Both modules are required; one alone does not count as installed.
    return m_library->module(QString::fromLatin1(kHebrewModule))
        && m_library->module(QString::fromLatin1(kGreekModule));
}

std::optional<LexiconEntry> StrongsLexicon::entry(QStringView strongsId) const
{
    const auto id = normaliseStrongsId(strongsId);
    if (!id)
        return std::nullopt;
    // The letter chooses the module and the rest is the key: G25 is looked up as 25 in the Greek
    // one. An id that cannot be normalised or has no raw entry gives nullopt.
    const QString module = QString::fromLatin1(id->startsWith(u'G') ? kGreekModule : kHebrewModule);
    const auto raw = m_library->rawEntry(module, id->mid(1));
    if (!raw)
        return std::nullopt;
    return parseLexiconEntry(*id, *raw);
}

} // namespace service
