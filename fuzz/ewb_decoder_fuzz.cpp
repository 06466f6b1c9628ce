// Random bytes into the .ewb decoders and the verse cleaner. Format errors are the expected way
// to refuse input; a crash, a sanitizer report or a broken promise of the cleaner is a finding.

#include "features/bibles/services/book_name_canonicaliser.h"
#include "features/bibles/services/ewb_decoder.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <zlib.h>

namespace {

QByteArray deflated(const QByteArray& bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()), 1)
        != Z_OK)
        std::abort();
    out.resize(qsizetype(size));
    return out;
}

void checkCleaned(const EwbCleanedVerse& cleaned)
{
    const QString& t = cleaned.text;
    if (t.contains(u'|') || t.contains(u'*') || t.contains(QLatin1String("  ")))
        std::abort();
    if (!t.isEmpty() && (t.back().isSpace() || isEwbWhiteSpace(t.back())))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t split = data[1];
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    try {
        switch (mode % 4) {
        case 0: { // a raw verse index
            for (const EwbVerseRecord record : decodeEwbVerseInfo(rest)) {
                if (record.slice.length < 0 || record.slice.length > 1023 || record.slice.offset < 0
                    || record.slice.offset > 524287)
                    std::abort();
            }
            break;
        }
        case 1: { // verse texts, cleaned and assembled one after another
            QList<EwbParsedVerse> verses;
            const QList<QByteArray> parts = rest.split('\n');
            int verse = 0;
            for (const QByteArray& part : parts) {
                ++verse;
                const EwbCleanedVerse cleaned
                    = cleanEwbVerseText(QString::fromUtf8(part), (split & 1) && verse == 1);
                checkCleaned(cleaned);
                assembleEwbVerse(verses, QStringLiteral("Genesis"), {verse, 1}, cleaned);
            }
            for (const EwbParsedVerse& v : verses) {
                if (v.text.isEmpty())
                    std::abort();
            }
            break;
        }
        case 2: { // a well-formed stream of random text under a random index
            const qsizetype infoSize = std::min<qsizetype>(rest.size(), qsizetype(split) * 8);
            const QByteArray info = rest.left(infoSize);
            const QByteArray text = rest.mid(infoSize);
            // The file's share is taken before the verses are built, so it must hold them all.
            EwbFileBudget budget;
            const QList<EwbParsedVerse> verses
                = parseEwbBook(canonicaliseBookName(QString::fromUtf8(text.left(20))), info,
                    deflated(text), budget);
            qsizetype chars = 0;
            for (const EwbParsedVerse& v : verses)
                chars += v.text.size();
            if (verses.size() > budget.verses || chars > budget.textChars)
                std::abort();
            break;
        }
        case 3: // a random stream
            inflateEwbBookStream(rest, 1 << 20);
            break;
        }
    } catch (const EwbFormatError&) { }
    return 0;
}
