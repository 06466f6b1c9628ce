/*
 * Turns the OSIS markup of one verse into pieces of reading text, in order, each with its Strong's
 * number or with none. strongsWords() makes a single pass: text and tags outside a w element pile
 * up in one buffer, which is emptied as an untagged piece whenever a tagged word or the end is
 * reached. A tagged word takes its number from the first lemma reference, and normaliseStrongsId()
 * decides whether that reference counts.
 */
#include "service/sword/strongs_markup.h"

#include "service/sword/osis_plain_text.h"
#include "service/sword/osis_tag.h"

namespace service {
namespace {

// The first Strong's number of a lemma attribute ("strong:H0430 strong:H0853" gives H430).
QString lemmaNumber(QStringView body)
{
    const qsizetype at = body.indexOf(u"strong:");
    if (at < 0)
        return {};
    qsizetype end = at + 7;
    while (end < body.size() && (body.at(end).isLetterOrNumber()))
        ++end;
    // Letters are taken into the candidate as well, so a suffixed number such as H1234a is refused
    // whole by normaliseStrongsId() and the word keeps an empty id.
    return normaliseStrongsId(body.mid(at + 7, end - at - 7)).value_or(QString());
}

QString readingText(QStringView markup)
{
    OsisPlainTextOptions options;
    options.bracketAddedWords = false; // the reader removes the brackets before placing words
    return osisToPlainText(markup, options);
}

QString trimToWords(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !text.at(begin).isLetterOrNumber())
        ++begin;
    while (end > begin && !text.at(end - 1).isLetterOrNumber())
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

std::optional<QString> normaliseStrongsId(QStringView id)
{
    if (id.size() < 2 || id.size() > 12)
        return std::nullopt;
    const QChar language = id.at(0).toUpper();
    if (language != u'H' && language != u'G')
        return std::nullopt;
    QStringView digits = id.mid(1);
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    while (digits.size() > 1 && digits.front() == u'0')
        digits = digits.mid(1);
    // The length is checked after the zeros are gone: H0000430 passes as H430, while H000 shrinks
    // to a single 0 and is refused.
    if (digits.size() > 5 || digits == u"0")
        return std::nullopt;
    return QString(language) + digits.toString();
}

QList<StrongsWord> strongsWords(QStringView osis)
{
    QList<StrongsWord> words;
    QString untagged; // markup since the last tagged word, outside left-out elements
    const auto flushUntagged = [&] {
        const QString text = trimToWords(readingText(untagged));
        if (!text.isEmpty())
            words.append(StrongsWord {text, QString()});
        untagged.clear();
    };

    qsizetype i = 0;
    int leftOutDepth = 0;
    while (i < osis.size()) {
        if (osis.at(i) != u'<') {
            const qsizetype next = osis.indexOf(u'<', i);
            const qsizetype end = next < 0 ? osis.size() : next;
            if (leftOutDepth == 0)
                untagged.append(osis.mid(i, end - i));
            i = end;
            continue;
        }
        const qsizetype close = osis.indexOf(u'>', i);
        if (close < 0)
            break; // a cut-off tag: nothing after it is readable
        const QStringView whole = osis.mid(i, close - i + 1);
        const OsisTag tag = readOsisTag(osis.mid(i + 1, close - i - 1));
        i = close + 1;

        if (isLeftOutElement(tag.name)) {
            // A stray closing tag must not push the depth below zero, or the next left-out element
            // would only bring it back to zero and its text would be read.
            if (tag.closing)
                leftOutDepth = std::max(0, leftOutDepth - 1);
            else if (!tag.selfClosing)
                ++leftOutDepth;
            continue;
        }
        if (leftOutDepth > 0)
            continue;
        if (tag.name != u"w" || tag.closing || tag.selfClosing) {
            // Other tags stay in the buffer so that readingText() sees the markup whole.
            untagged.append(whole);
            continue;
        }

        // A tagged word: everything up to its </w>.
        const qsizetype wordEnd = osis.indexOf(u"</w>", i);
        const qsizetype innerEnd = wordEnd < 0 ? osis.size() : wordEnd;
        const QString word = readingText(osis.mid(i, innerEnd - i)).trimmed();
        i = wordEnd < 0 ? osis.size() : wordEnd + 4;
        // The text before the word must go out first to keep the reading order.
        flushUntagged();
        if (!word.isEmpty())
            words.append(StrongsWord {word, lemmaNumber(tag.body)});
    }
    flushUntagged();
    return words;
}

} // namespace service
