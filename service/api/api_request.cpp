/*
 * Reads the parts of an HTTP request that arrive as text: method names, headers, cookies and
 * form-encoded fields. decodeFormFields splits the encoded text at "&" and the first "=" and
 * decodes the pieces afterwards, so an escaped delimiter stays part of its value. formFields and
 * queryFields escape the decoded fields again to fit them into a QUrlQuery, while queryFieldValue
 * takes one value straight from the decoded list. Nothing here keeps state between calls.
 */
#include "service/api/api_request.h"

namespace service {

QByteArray methodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return QByteArrayLiteral("GET");
    case HttpMethod::Post:
        return QByteArrayLiteral("POST");
    case HttpMethod::Put:
        return QByteArrayLiteral("PUT");
    case HttpMethod::Patch:
        return QByteArrayLiteral("PATCH");
    case HttpMethod::Delete:
        return QByteArrayLiteral("DELETE");
    }
    return {};
}

QByteArray ApiRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray ApiRequest::cookie(QByteArrayView name) const
{
    // An empty name would otherwise match a pair such as "=x", whose character at index 0 is "=".
    if (name.isEmpty())
        return {};
    for (const auto& [key, value] : headers) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& item : value.split(';')) {
            const QByteArray pair = item.trimmed();
            // The size test comes first, so at() stays in range. For the name "sid", "sid=" yields
            // an empty value and "sidx=1" is passed over, as its character at index 3 is "x".
            if (pair.size() > name.size() && pair.startsWith(name) && pair.at(name.size()) == '=')
                return pair.mid(name.size() + 1);
        }
    }
    return {};
}

namespace {

int formHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes first, then UTF-8: QUrl's own decoding leaves some valid characters (the Unicode
// noncharacters) percent-encoded, so a password holding one would never match; and a "%" that
// two hex digits do not follow stays itself, as browsers read it.
QString decodedFormText(QByteArrayView piece, PlusSign plus)
{
    QByteArray bytes;
    bytes.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        // "%4" at the end of the text fails the bounds test and stays as it is; "%41" becomes 4 *
        // 16 + 1 = 65, the letter A.
        if (c == '%' && i + 2 < piece.size() && formHexDigit(piece[i + 1]) >= 0
            && formHexDigit(piece[i + 2]) >= 0) {
            bytes.append(char(formHexDigit(piece[i + 1]) * 16 + formHexDigit(piece[i + 2])));
            i += 2;
        } else {
            bytes.append(c == '+' && plus == PlusSign::blank ? ' ' : c);
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QList<QPair<QString, QString>> decodeFormFields(QByteArrayView encoded, PlusSign plus)
{
    QList<QPair<QString, QString>> fields;
    const auto text = [plus](QByteArrayView piece) { return decodedFormText(piece, plus); };
    qsizetype start = 0;
    // The bound is inclusive: the last piece ends at size(), which sets start to size() + 1 and
    // ends the loop. "a=1&" has size 4, so the second turn sees an empty piece at 4 and leaves
    // start at 5.
    while (start <= encoded.size()) {
        qsizetype end = encoded.indexOf('&', start);
        if (end < 0)
            end = encoded.size();
        const QByteArrayView pair = encoded.sliced(start, end - start);
        if (!pair.isEmpty()) {
            const qsizetype equals = pair.indexOf('=');
            if (equals < 0)
                fields.append({text(pair), QString()});
            else
                fields.append({text(pair.first(equals)), text(pair.sliced(equals + 1))});
        }
        start = end + 1;
    }
    return fields;
}

QUrlQuery fieldsAsQuery(const QList<QPair<QString, QString>>& fields)
{
    // QUrlQuery takes a set item's "%XX" as an encoded byte and, read back fully decoded, gives
    // everything else as it was: so only "%" and its own delimiters are escaped.
    const auto escaped = [](QString text) {
        // The "%" has to go first: replaced after "&", it would turn the new "%26" into "%2526".
        text.replace(u'%', QLatin1String("%25"));
        text.replace(u'&', QLatin1String("%26"));
        text.replace(u'=', QLatin1String("%3D"));
        text.replace(u'#', QLatin1String("%23"));
        text.replace(u'+', QLatin1String("%2B"));
        return text;
    };
    QList<QPair<QString, QString>> items;
    items.reserve(fields.size());
    for (const auto& [key, value] : fields)
        items.append({escaped(key), escaped(value)});
    QUrlQuery query;
    query.setQueryItems(items);
    return query;
}

QUrlQuery formFields(const QByteArray& body)
{
    return fieldsAsQuery(decodeFormFields(body, PlusSign::blank));
}

QUrlQuery queryFields(const QUrlQuery& query)
{
    // The query is taken fully encoded so that a "&" or "=" inside a value is still escaped when
    // the text is split.
    return fieldsAsQuery(
        decodeFormFields(query.query(QUrl::FullyEncoded).toUtf8(), PlusSign::plus));
}

QString queryFieldValue(const QUrlQuery& query, QStringView key, PlusSign plus)
{
    for (const auto& [name, value] :
        decodeFormFields(query.query(QUrl::FullyEncoded).toUtf8(), plus)) {
        if (name == key)
            return value;
    }
    return {};
}

} // namespace service
