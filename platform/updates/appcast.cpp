/*
 * Turns the XML of an update feed into a list of releases and orders version texts. parseAppcast
 * walks the document forward once with a single stream reader, which readItem and readEnclosure
 * share; each must leave it at the end of its own element so that the caller's loop goes on with
 * the next sibling. Errors inside the nested loops merely end them and are turned into exceptions
 * at the end. compareVersions is independent of the parsing: it splits both texts into runs of
 * digits and letters and compares them pairwise.
 */
#include "appcast.h"

#include <QXmlStreamReader>

namespace {

// Blank text counts as absent, so an empty version element leaves room for the enclosure's
// attribute.
std::optional<QString> nonEmpty(QStringView text)
{
    const QString trimmed = text.trimmed().toString();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The update namespace's own members are told apart from plain RSS ones by having a namespace.
bool isExtension(const QXmlStreamReader& reader, QLatin1StringView localName)
{
    return reader.name() == localName && !reader.namespaceUri().isEmpty();
}

void readEnclosure(const QXmlStreamReader& reader, AppcastItem& item)
{
    for (const QXmlStreamAttribute& attribute : reader.attributes()) {
        // Plain RSS attributes carry no prefix and so no namespace; that keeps the enclosure's own
        // url apart from the update extras.
        const bool extension = !attribute.namespaceUri().isEmpty();
        if (!extension && attribute.name() == QLatin1String("url"))
            item.fileUrl = nonEmpty(attribute.value());
        else if (extension && attribute.name() == QLatin1String("version") && !item.version)
            item.version = nonEmpty(attribute.value());
        else if (extension && attribute.name() == QLatin1String("shortVersionString")
            && !item.displayVersion)
            item.displayVersion = nonEmpty(attribute.value());
        else if (extension && attribute.name() == QLatin1String("os"))
            item.os = nonEmpty(attribute.value());
    }
}

// Expects the reader on the item's start tag and returns with it on the matching end tag. Elements
// may come in any order, because the two sources of a version are merged only after the loop.
AppcastItem readItem(QXmlStreamReader& reader)
{
    AppcastItem item;
    std::optional<QString> enclosureVersion;
    std::optional<QString> enclosureDisplayVersion;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("title") && reader.namespaceUri().isEmpty()) {
            // Including child elements folds markup inside the text into it; the default mode
            // would raise a parse error and lose the whole feed.
            item.title = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (isExtension(reader, QLatin1String("version"))) {
            item.version = nonEmpty(reader.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (isExtension(reader, QLatin1String("shortVersionString"))) {
            item.displayVersion
                = nonEmpty(reader.readElementText(QXmlStreamReader::IncludeChildElements));
        } else if (reader.name() == QLatin1String("enclosure") && reader.namespaceUri().isEmpty()) {
            // Read into a scratch item so that its versions stay apart from the item's own. With
            // several enclosures the last one replaces all four values, including with absent
            // ones.
            AppcastItem fromEnclosure;
            readEnclosure(reader, fromEnclosure);
            item.fileUrl = fromEnclosure.fileUrl;
            item.os = fromEnclosure.os;
            enclosureVersion = fromEnclosure.version;
            enclosureDisplayVersion = fromEnclosure.displayVersion;
            // Moves past the enclosure's end tag; otherwise the next read would return at that tag
            // and end the item early.
            reader.skipCurrentElement();
        } else {
            reader.skipCurrentElement();
        }
    }
    // The item's own elements win over the enclosure's attributes.
    if (!item.version)
        item.version = enclosureVersion;
    if (!item.displayVersion)
        item.displayVersion = enclosureDisplayVersion;
    return item;
}

} // namespace

Appcast parseAppcast(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    Appcast appcast;
    bool sawChannel = false;

    // A failed read and a foreign root element both land here; the reader's error state tells them
    // apart.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("rss")) {
        if (reader.hasError())
            throw AppcastFormatError("not well-formed XML: " + reader.errorString().toStdString());
        throw AppcastFormatError("not an RSS feed");
    }
    while (reader.readNextStartElement()) {
        // Only the first channel is read; later ones are skipped whole.
        if (reader.name() != QLatin1String("channel") || sawChannel) {
            reader.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("item") && reader.namespaceUri().isEmpty())
                appcast.items.append(readItem(reader));
            else if (reader.name() == QLatin1String("title") && reader.namespaceUri().isEmpty())
                appcast.title
                    = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            else
                reader.skipCurrentElement();
        }
    }
    // Reading stops at the first error; the document's end must be reached cleanly too.
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();
    // The loops above end the same way on a parse error as on an end tag, so a truncated feed
    // shows up only here. Its partly read items are dropped with the exception.
    if (reader.hasError())
        throw AppcastFormatError("not well-formed XML: " + reader.errorString().toStdString());
    if (!sawChannel)
        throw AppcastFormatError("the RSS feed has no channel");
    return appcast;
}

namespace {

struct VersionPart {
    bool isNumber = false;
    QStringView text;
};

// "1.0b12" gives 1, 0, b, 12. The parts are views into the given string, which must outlive the
// list.
QList<VersionPart> splitVersion(const QString& version)
{
    QList<VersionPart> parts;
    qsizetype i = 0;
    while (i < version.size()) {
        const QChar c = version.at(i);
        qsizetype end = i + 1;
        if (c.isDigit()) {
            while (end < version.size() && version.at(end).isDigit())
                ++end;
            parts.append({true, QStringView(version).sliced(i, end - i)});
        } else if (c.isLetter()) {
            while (end < version.size() && version.at(end).isLetter())
                ++end;
            parts.append({false, QStringView(version).sliced(i, end - i)});
        }
        // For a separator this is just one step on, with no part added, so "1.0" and "1-0" split
        // alike.
        i = end;
    }
    return parts;
}

// Digit runs of any length, compared without converting (and so without overflow).
int compareNumbers(QStringView a, QStringView b)
{
    // Leading zeros go but one digit stays, so "00" equals "0".
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.sliced(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.sliced(1);
    // Without leading zeros the longer run is the larger number: "10" beats "9". Only equal
    // lengths need comparing digit by digit.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    const QList<VersionPart> left = splitVersion(a);
    const QList<VersionPart> right = splitVersion(b);
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const VersionPart& l = left[i];
        const VersionPart& r = right[i];
        int order = 0;
        if (l.isNumber && r.isNumber)
            order = compareNumbers(l.text, r.text);
        else if (l.isNumber != r.isNumber)
            order = l.isNumber ? 1 : -1; // "1.0.1" is past "1.0b"
        else
            order = l.text.compare(r.text, Qt::CaseInsensitive);
        // Text comparison may return any magnitude, so the result is reduced to its sign.
        if (order != 0)
            return order < 0 ? -1 : 1;
    }
    if (left.size() == right.size())
        return 0;
    const bool leftLonger = left.size() > right.size();
    const VersionPart& next = leftLonger ? left[common] : right[common];
    // For "1.0" against "1.0b1" the first two parts tie and the next one is "b", so the longer
    // text is older and the result is 1. "1.0.0" goes on with a number and is therefore newer than
    // "1.0", not equal to it.
    const int longerIsNewer = next.isNumber ? 1 : -1;
    return leftLonger ? longerIsNewer : -longerIsNewer;
}
