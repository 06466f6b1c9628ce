/*
 * Builds a Word document as XML strings and zips it in memory. Outline lines become paragraphs
 * through line and paragraph, sectionForPanel joins them for one generation, packageParts wraps
 * the sections in the package's XML parts, and build feeds those parts to minizip. The zip
 * callbacks share one MemoryFile that lives on build's stack, so nothing touches the disk here.
 */
#include "features/studio/services/studio_docx.h"

#include <QtGlobal>
#include <cmath>
#include <stdexcept>
#include <zip.h>

namespace studio_docx {

namespace {

constexpr auto kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr auto kMainNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr auto kRelationshipsNamespace
    = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr auto kSlate = "334155";

// Called with single UTF-16 units after escapeText has taken out the valid surrogate pairs, so a
// surrogate that arrives here is a lone one and is refused.
bool allowedInXml(char32_t c)
{
    if (c < 0x20)
        return c == 0x09 || c == 0x0A || c == 0x0D;
    if (c >= 0xD800 && c <= 0xDFFF)
        return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// The package assembled in memory: minizip writes through these callbacks into a QByteArray.
struct MemoryFile {
    QByteArray bytes;
    qint64 position = 0;
};

// Hands the opaque pointer back as the stream, which is how the other callbacks come to receive
// the MemoryFile. The file name is ignored.
voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int)
{
    return opaque;
}
uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* file = static_cast<MemoryFile*>(stream);
    // A position past the end counts as nothing available, so the read returns 0 instead of a
    // negative length.
    const qint64 available = std::max<qint64>(0, file->bytes.size() - file->position);
    const qint64 n = std::min<qint64>(available, qint64(size));
    memcpy(buf, file->bytes.constData() + file->position, size_t(n));
    file->position += n;
    return uLong(n);
}
uLong ZCALLBACK memWrite(voidpf, voidpf stream, const void* buf, uLong size)
{
    auto* file = static_cast<MemoryFile*>(stream);
    // Writes at the current position, not at the end: minizip goes back to fill in an entry's
    // checksum and sizes once its data is written. With 10 bytes held and the position at 4,
    // writing 3 bytes gives an end of 7, so nothing grows and bytes 4 to 6 are replaced.
    const qint64 end = file->position + qint64(size);
    if (end > file->bytes.size())
        file->bytes.resize(end);
    memcpy(file->bytes.data() + file->position, buf, size);
    file->position = end;
    return size;
}
ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<MemoryFile*>(stream)->position);
}
long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<MemoryFile*>(stream);
    // A base of 0 serves seeking from the start, the one origin without a branch.
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = file->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = file->bytes.size();
    file->position = base + qint64(offset);
    return 0;
}
int ZCALLBACK memClose(voidpf, voidpf)
{
    return 0;
}
int ZCALLBACK memError(voidpf, voidpf)
{
    return 0;
}

} // namespace

QString escapeText(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair is copied whole and the index moves past its second half; tested one by
        // one, both halves would be dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            clean.append(c);
            clean.append(text[++i]);
            continue;
        }
        if (allowedInXml(c.unicode()))
            clean.append(c);
    }
    // The ampersand must go first, or the ones brought in by the other two replacements would be
    // escaped again. \"a<b&c\" becomes \"a<b&amp;c\", then \"a&lt;b&amp;c\".
    clean.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    clean.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    clean.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return clean;
}

// Builds one paragraph with a single run. The order b, color, sz inside w:rPr is the order the
// WordprocessingML schema sets, so a new property has to go in at its proper place.
QString paragraph(
    const QString& text, bool bold, const std::optional<QString>& color, int indentTwips, int size)
{
    QString xml = QStringLiteral("<w:p>");
    if (indentTwips >= 1)
        xml += QStringLiteral("<w:pPr><w:ind w:left=\"%1\"/></w:pPr>").arg(indentTwips);
    xml += QStringLiteral("<w:r><w:rPr>");
    if (bold)
        xml += QStringLiteral("<w:b/>");
    if (color)
        xml += QStringLiteral("<w:color w:val=\"%1\"/>").arg(*color);
    xml += QStringLiteral("<w:sz w:val=\"%1\"/></w:rPr>").arg(size);
    // xml:space keeps leading and trailing blanks. The text is joined with + and not through
    // arg(), so a percent sign followed by a digit in it is not taken for a placeholder.
    xml += QStringLiteral("<w:t xml:space=\"preserve\">") + escapeText(text)
        + QStringLiteral("</w:t></w:r></w:p>");
    return xml;
}

// Kinds differ in weight, colour and size only. Titles, headings and labels ignore the line's
// indent; body and verse lines use it, so 14 points become 280 twips.
QString line(const studio_outline::Line& line)
{
    using studio_outline::K;
    const int indent = int(std::lround(line.indent * 20));
    const QString slate = QString::fromLatin1(kSlate);
    switch (line.kind) {
    case K::docTitle:
        return paragraph(line.text, true, std::nullopt, 0, 30);
    case K::heading:
        return paragraph(line.text, true, std::nullopt, 0, 26);
    case K::label:
        return paragraph(line.text, true, slate, 0, 19);
    case K::body:
        return paragraph(line.text, false, std::nullopt, indent, 22);
    case K::bodyBold:
        return paragraph(line.text, true, std::nullopt, indent, 22);
    case K::verseRef:
        return paragraph(line.text, true, QStringLiteral("0284C7"), indent, 21);
    case K::verseText:
        return paragraph(line.text, false, slate, indent, 21);
    case K::gap:
        // An empty paragraph stands for the blank line between groups.
        return paragraph(QString());
    }
    return QString();
}

QString sectionForPanel(StudioPanel panel, const StudioGeneration& generation)
{
    QString xml = paragraph(studio_outline::panelLabel(panel), true, std::nullopt, 0, 28);
    // What the reader is given says how it was made, as the screen does.
    if (const QString note = studio_outline::disclaimer(panel, generation); !note.isEmpty())
        xml += paragraph(note, false, QStringLiteral("475569"), 0, 18);
    // A missing outline leads to the item list below, while an outline that exists but is empty
    // still returns here, with just the label and any note.
    if (const auto lines = studio_outline::outlineLines(panel, generation)) {
        for (const studio_outline::Line& l : *lines)
            xml += line(l);
        return xml;
    }
    for (const StudioContentItem& item : generation.items) {
        xml += paragraph(
            studio_outline::kindLabel(item.kind), true, QString::fromLatin1(kSlate), 0, 19);
        xml += paragraph(studio_outline::itemText(item));
    }
    return xml;
}

QList<Part> packageParts(const QStringList& sections, const QString& title)
{
    const QString declaration = QString::fromLatin1(kDeclaration);
    QString body = paragraph(title, true, std::nullopt, 0, 32);
    for (const QString& section : sections) {
        if (!section.isEmpty())
            body += section;
    }
    // The override's part name and the relationship's target below must both match the name given
    // to word/document.xml in the returned list; Word finds the main text through them.
    const QString contentTypes = declaration
        + QStringLiteral(
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
            "</Types>");
    const QString rels = declaration
        + QStringLiteral("<Relationships xmlns=\"%1\">"
                         "<Relationship Id=\"rId1\" "
                         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                         "relationships/officeDocument\" Target=\"word/document.xml\"/>"
                         "</Relationships>")
              .arg(QString::fromLatin1(kRelationshipsNamespace));
    const QString documentRels = declaration
        + QStringLiteral("<Relationships xmlns=\"%1\"/>")
              .arg(QString::fromLatin1(kRelationshipsNamespace));
    // arg() applies to the opening tag alone, before the body is added, so percent signs in the
    // user's text stay as they are.
    const QString document = declaration
        + QStringLiteral("<w:document xmlns:w=\"%1\"><w:body>")
              .arg(QString::fromLatin1(kMainNamespace))
        + body + QStringLiteral("</w:body></w:document>");
    return {
        {QStringLiteral("[Content_Types].xml"), contentTypes.toUtf8()},
        {QStringLiteral("_rels/.rels"), rels.toUtf8()},
        {QStringLiteral("word/_rels/document.xml.rels"), documentRels.toUtf8()},
        {QStringLiteral("word/document.xml"), document.toUtf8()},
    };
}

// Runs minizip against a local MemoryFile and returns its bytes. Throws std::runtime_error if the
// package cannot be started, a part fails or the closing fails; a partial package is not returned.
QByteArray build(const QStringList& sections, const QString& title)
{
    MemoryFile file;
    zlib_filefunc64_def functions {};
    functions.zopen64_file = memOpen;
    functions.zread_file = memRead;
    functions.zwrite_file = memWrite;
    functions.ztell64_file = memTell;
    functions.zseek64_file = memSeek;
    functions.zclose_file = memClose;
    functions.zerror_file = memError;
    functions.opaque = &file;

    zipFile zip = zipOpen2_64("studio.docx", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip)
        throw std::runtime_error("the document package could not be started");
    bool ok = true;
    for (const Part& part : packageParts(sections, title)) {
        // A fixed time stamp (1 January 1980), so the same content gives the same bytes.
        zip_fileinfo info {};
        info.tmz_date.tm_mday = 1;
        info.tmz_date.tm_year = 1980;
        const QByteArray name = part.name.toUtf8();
        // The && chain stops at the first step that fails, and the loop then ends without trying
        // further parts.
        ok = zipOpenNewFileInZip64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                 Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0)
                == ZIP_OK
            && zipWriteInFileInZip(zip, part.data.constData(), unsigned(part.data.size())) == ZIP_OK
            && zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    // zipClose stands first in the condition so that it also runs after a failed part, because it
    // releases the handle. It also writes the zip's central directory, so the bytes are complete
    // only after it.
    if (zipClose(zip, nullptr) != ZIP_OK || !ok)
        throw std::runtime_error("the document package could not be written");
    return file.bytes;
}

} // namespace studio_docx
