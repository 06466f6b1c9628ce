/*
 * Finds one named file in a multipart form body and tidies the file name a client sent with it.
 * The boundary is taken from the Content-Type header, then the body is walked from delimiter to
 * delimiter, reading each part's headers until a part bears the wanted field name. Malformed or
 * oversized input ends the walk with no result instead of an exception. The name is returned as
 * sent, so callers that show it need the separate cleaning step.
 */
#include "service/api/multipart_upload.h"

#include <QList>

namespace service {

namespace {

// Only the comparison is lower-cased; the value keeps its case, since the delimiters in the body
// must match it byte for byte. For boundary="AbC" the result is AbC, without the quotes.
QByteArray boundaryOf(const QByteArray& contentType)
{
    for (const QByteArray& piece : contentType.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (!trimmed.toLower().startsWith("boundary="))
            continue;
        QByteArray value = trimmed.mid(9).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// The value of `name="…"` in a Content-Disposition header (quoted or bare).
std::optional<QByteArray> dispositionParameter(const QByteArray& header, const QByteArray& name)
{
    // The name passed in must be lower case, as only the header's side is folded. The leading
    // "Content-Disposition: form-data" piece has no equals sign and is skipped.
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        if (equals < 0 || trimmed.left(equals).trimmed().toLower() != name)
            continue;
        QByteArray value = trimmed.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

bool reordersText(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::optional<MultipartFile> findMultipartFile(
    const QByteArray& body, const QByteArray& contentType, const QByteArray& field)
{
    const QByteArray boundary = boundaryOf(contentType);
    if (boundary.isEmpty() || boundary.size() > 200)
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = body.indexOf(delimiter);
    // At the top of each round, position is at the start of a delimiter.
    for (int parts = 0; position >= 0 && parts < kMaxMultipartParts; ++parts) {
        position += delimiter.size();
        if (body.mid(position, 2) == "--")
            break; // the closing delimiter
        if (body.mid(position, 2) != "\r\n")
            break;
        position += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", position);
        if (headersEnd < 0 || headersEnd - position > kMaxPartHeaderBytes)
            break;
        const QByteArray headers = body.mid(position, headersEnd - position);
        const qsizetype contentStart = headersEnd + 4;
        // The line break before a delimiter belongs to the delimiter, not to the file's bytes.
        // Without a following delimiter the part is cut short and is not returned.
        const qsizetype next = body.indexOf("\r\n" + delimiter, contentStart);
        if (next < 0)
            break;
        std::optional<QByteArray> name;
        std::optional<QByteArray> fileName;
        for (const QByteArray& line : headers.split('\n')) {
            const QByteArray header = line.trimmed();
            if (!header.toLower().startsWith("content-disposition:"))
                continue;
            name = dispositionParameter(header, "name");
            fileName = dispositionParameter(header, "filename");
        }
        if (name && *name == field)
            return MultipartFile {fileName ? QString::fromUtf8(*fileName) : QString(),
                body.mid(contentStart, next - contentStart)};
        // Steps over the line break only, landing on the next delimiter's dashes.
        position = next + 2;
    }
    return std::nullopt;
}

QString cleanUploadedFileName(const QString& sent)
{
    QString name = sent;
    // Windows paths are split like others: C:\pics\a.png becomes a.png.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : std::as_const(name)) {
        if (c.unicode() >= 0x20 && !(c.unicode() >= 0x7F && c.unicode() <= 0x9F)
            && !reordersText(c.unicode()))
            clean.append(c);
    }
    clean = clean.trimmed().left(255);
    // The cut counts UTF-16 units, so it can split a surrogate pair; the stranded first half is
    // dropped.
    if (!clean.isEmpty() && clean.back().isHighSurrogate())
        clean.chop(1);
    return clean.isEmpty() ? QStringLiteral("image") : clean;
}

} // namespace service
