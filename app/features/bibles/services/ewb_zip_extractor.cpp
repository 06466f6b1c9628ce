/*
 * Finds Bible databases inside zip archives and unpacks them into a folder as numbered files. An
 * archive is read whole into memory, size-capped, and minizip walks it through callbacks that
 * serve those bytes; one visitor per entry then either looks at the name or inflates the data. The
 * peek path answers only whether an .ewb entry is listed and remembers its answer in a
 * process-wide cache behind a mutex. The extraction path never reports a bad archive by exception:
 * it returns the files finished so far together with log and diagnostic lines. Both coroutines are
 * thin wrappers that run the blocking work through offLoop.
 */
#include "ewb_zip_extractor.h"

#include "core/log/debug_log.h"
#include "platform/async/off_loop.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <cstring>
#include <minizip/unzip.h>
#include <stdexcept>

namespace {

// Carries a message from any depth of the zip reading up to the catch blocks of the peek and the
// extraction. Those catch std::exception, so failures from other sources end the same way.
class ZipError : public std::runtime_error {
public:
    explicit ZipError(const QString& message)
        : std::runtime_error(message.toStdString())
    { }
};

// Reverses the constructor above: toStdString stored the message as UTF-8, so file names outside
// ASCII survive the trip through what().
QString zipErrorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

QString lastSegment(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Expects a path already in lower case. The words match anywhere in it, so a folder called
// "onedrive-old" counts as well.
bool isCloudOrSystemPath(const QString& lowerPath)
{
    return lowerPath.contains(QLatin1String("onedrive"))
        || lowerPath.contains(QLatin1String("icloud"))
        || lowerPath.contains(QLatin1String("appdata"))
        || lowerPath.contains(QLatin1String("application support"));
}

bool looksLikeSqlite(const char* bytes, qsizetype size)
{
    static const char signature[16]
        = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // The size test comes first because the caller's buffer is filled only up to `size`. The
    // signature is 15 characters plus the zero byte, 16 in all, hence memcmp rather than a string
    // comparison.
    return size >= 16 && std::memcmp(bytes, signature, 16) == 0;
}

// Reads the whole file, refusing anything larger than the cap (also a file that grew since its
// size was checked).
QByteArray readWholeFile(const QString& path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ZipError(file.errorString());
    // Asking for one byte more than the cap exposes an oversized file without reading the rest:
    // with a cap of 10, an 11-byte result is refused below, while a file of exactly 10 passes.
    QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw ZipError(file.errorString());
    if (bytes.size() > maxBytes)
        throw ZipError(QStringLiteral("archive is larger than %1 bytes").arg(maxBytes));
    return bytes;
}

// minizip reads the archive out of memory through these callbacks.
struct MemoryStream {
    // Borrowed, not owned: the caller's byte array has to stay alive and unchanged while the
    // archive is open.
    const QByteArray* data;
    // Stays within 0 and the data size: memSeek refuses targets past the end and memRead advances
    // only by what it copied.
    quint64 pos = 0;
};

voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int mode)
{
    // The mode also carries flags such as "open existing", so only the read and write bits are
    // compared: read plus existing is 1 + 4 = 5, and 5 & 3 leaves 1, which is plain reading.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    // The opaque pointer is the MemoryStream itself, so it comes back as the `stream` argument of
    // the other callbacks.
    return opaque;
}

uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* s = static_cast<MemoryStream*>(stream);
    const quint64 total = quint64(s->data->size());
    if (s->pos >= total)
        return 0;
    // A request reaching past the end is cut short: at position 90 of 100 bytes, asking for 64
    // gives 10, and the next call gives 0.
    const quint64 n = std::min<quint64>(size, total - s->pos);
    std::memcpy(buf, s->data->constData() + s->pos, n);
    s->pos += n;
    return uLong(n);
}

uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream)
{
    return static_cast<MemoryStream*>(stream)->pos;
}

long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<MemoryStream*>(stream);
    const quint64 total = quint64(s->data->size());
    quint64 base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = s->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = total;
        break;
    default:
        return -1;
    }
    // Written as a subtraction so that base + offset cannot wrap around. With 100 bytes, base 80
    // and offset 30, 80 > 70 refuses the move; a huge offset already fails the first test. Landing
    // exactly on the end is allowed.
    if (offset > total || base > total - offset)
        return -1;
    s->pos = base + offset;
    return 0;
}

int ZCALLBACK memClose(voidpf, voidpf)
{
    // There is nothing to release, since the stream is a member of MemoryZip and the bytes belong
    // to its caller.
    return 0;
}

int ZCALLBACK memError(voidpf, voidpf)
{
    return 0;
}

struct ZipEntryInfo {
    QString name;
    bool isDirectory = false;
    bool isEncrypted = false;
};

// An archive decoded from memory; the bytes must outlive it.
class MemoryZip {
public:
    explicit MemoryZip(const QByteArray& bytes)
        : m_stream {&bytes}
    {
        zlib_filefunc64_def funcs {};
        funcs.zopen64_file = memOpen;
        funcs.zread_file = memRead;
        funcs.zwrite_file = memWrite;
        funcs.ztell64_file = memTell;
        funcs.zseek64_file = memSeek;
        funcs.zclose_file = memClose;
        funcs.zerror_file = memError;
        // minizip keeps this address for as long as the archive is open. That is why the class
        // cannot be copied: a copy would share the handle and still read through the first
        // object's stream.
        funcs.opaque = &m_stream;
        m_zip = unzOpen2_64("archive", &funcs);
        if (!m_zip)
            throw ZipError(QStringLiteral("not a zip archive"));
    }
    MemoryZip(const MemoryZip&) = delete;
    MemoryZip& operator=(const MemoryZip&) = delete;
    ~MemoryZip()
    {
        // Reached with an entry still open when a visitor throws between openEntry and closeEntry.
        if (m_entryOpen)
            unzCloseCurrentFile(m_zip);
        unzClose(m_zip);
    }

    // Calls `visit` for every entry in archive order.
    template<class F> void forEachEntry(F&& visit)
    {
        // The visitor works on minizip's current entry, so it may open, read and close that entry
        // but must not move to another. An exception from it ends the walk.
        int rc = unzGoToFirstFile(m_zip);
        while (rc == UNZ_OK) {
            visit(currentEntry());
            rc = unzGoToNextFile(m_zip);
        }
        // Reaching the end of the list is the normal way out; any other code means the directory
        // could not be followed, and entries visited before that have already been handled.
        if (rc != UNZ_END_OF_LIST_OF_FILE)
            throw ZipError(QStringLiteral("damaged directory (error %1)").arg(rc));
    }

    void openEntry()
    {
        if (unzOpenCurrentFile(m_zip) != UNZ_OK)
            throw ZipError(QStringLiteral("cannot open entry"));
        m_entryOpen = true;
    }

    // Up to `size` bytes of the open entry; 0 at its end.
    qsizetype readEntry(char* buffer, unsigned size)
    {
        const int n = unzReadCurrentFile(m_zip, buffer, size);
        if (n < 0)
            throw ZipError(QStringLiteral("entry data is damaged (error %1)").arg(n));
        return n;
    }

    // Checks the CRC when the entry was read to its end.
    void closeEntry()
    {
        // Cleared before the close, so that the destructor does not close the entry a second time
        // when one of the checks below throws.
        m_entryOpen = false;
        const int rc = unzCloseCurrentFile(m_zip);
        if (rc == UNZ_CRCERROR)
            throw ZipError(QStringLiteral("entry fails its checksum"));
        if (rc != UNZ_OK)
            throw ZipError(QStringLiteral("entry data is damaged (error %1)").arg(rc));
    }

private:
    ZipEntryInfo currentEntry()
    {
        unz_file_info64 info {};
        // The first call only fetches the name's length; the second fills a buffer of exactly that
        // size. No terminating zero is needed because QByteArray knows its length.
        if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw ZipError(QStringLiteral("damaged directory entry"));
        QByteArray rawName(qsizetype(info.size_filename), '\0');
        if (unzGetCurrentFileInfo64(
                m_zip, &info, rawName.data(), uLong(rawName.size()), nullptr, 0, nullptr, 0)
            != UNZ_OK)
            throw ZipError(QStringLiteral("damaged directory entry"));
        ZipEntryInfo entry;
        // Bit 11 marks UTF-8 names; older tools wrote their code page, read here as Latin-1.
        entry.name
            = (info.flag & (1u << 11)) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        // A directory is recognised by its name alone, through the trailing slash of the zip
        // format.
        entry.isDirectory = entry.name.endsWith(u'/');
        entry.isEncrypted = (info.flag & 1u) != 0;
        return entry;
    }

    MemoryStream m_stream;
    unzFile m_zip = nullptr;
    bool m_entryOpen = false;
};

// Verdicts of earlier peeks, keyed by path, size and modification time. Peeks may run on several
// threads, so the hash is touched only with the mutex held.
struct PeekCache {
    QMutex mutex;
    QHash<QString, bool> verdicts;
};

PeekCache& peekCache()
{
    static PeekCache cache;
    return cache;
}

// Collects what the worker has to say, so that the coroutine can log it and hand it to the caller
// once the work is done.
struct ExtractOutcome {
    QStringList written;
    QStringList logLines;
    QStringList diagnostics;
};

QString entryFileName(const QString& entryName)
{
    // Both separators count, since some archives use backslashes: "a/b\kjv.ewb" becomes "kjv.ewb".
    // With neither present the cut is -1 and the whole name is kept. The result holds no
    // separator, so the file lands directly in the destination folder.
    const qsizetype cut = std::max(entryName.lastIndexOf(u'/'), entryName.lastIndexOf(u'\\'));
    const QString last = entryName.mid(cut + 1);
    return last.isEmpty() ? QStringLiteral("bible.ewb") : last;
}

ExtractOutcome extractNow(
    const QString& zipPath, const QString& destination, bool ewbOnly, const EwbZipLimits& limits)
{
    ExtractOutcome out;
    const QString fileName = lastSegment(zipPath);
    const QFileInfo info(zipPath);
    // A missing file passes this test and fails in readWholeFile instead, which reports the
    // system's error text.
    if (info.exists() && info.size() > limits.maxArchiveBytes) {
        out.diagnostics.append(QStringLiteral("zip %1: skipped (%2 MB > %3 MB cap)")
                                   .arg(fileName, QString::number(info.size() / (1024 * 1024)),
                                       QString::number(limits.maxArchiveBytes / (1024 * 1024))));
        return out;
    }

    QStringList entryNames;
    // Names the file being written, and is empty while none is. The catch block uses it to delete
    // an unfinished file.
    QString partialFile;
    try {
        const QByteArray bytes = readWholeFile(zipPath, limits.maxArchiveBytes);
        MemoryZip zip(bytes);
        qint64 totalWritten = 0;
        zip.forEachEntry([&](const ZipEntryInfo& entry) {
            if (entry.isDirectory)
                return;
            // Recorded before any filter, so the log also shows the entries that were not
            // extracted.
            entryNames.append(entry.name);
            const QString lowerName = entry.name.toLower();
            const bool namedEwb = lowerName.endsWith(QLatin1String(".ewb"));
            if (ewbOnly && !namedEwb)
                return;
            // Ends the whole extraction, not just this entry. With `ewbOnly` set, encrypted
            // entries of other names have already been passed over.
            if (entry.isEncrypted)
                throw ZipError(QStringLiteral("entry %1 is encrypted").arg(entry.name));

            zip.openEntry();
            // The head decides whether the entry is a database at all; only databases are
            // inflated further.
            char buffer[64 * 1024];
            qsizetype headSize = 0;
            // One read may return fewer bytes than asked for, so it repeats until 16 are there or
            // the entry ends.
            while (headSize < 16) {
                const qsizetype n = zip.readEntry(buffer + headSize, unsigned(16 - headSize));
                if (n == 0)
                    break;
                headSize += n;
            }
            const bool keep = namedEwb || lowerName.endsWith(QLatin1String(".db"))
                || looksLikeSqlite(buffer, headSize);
            if (!keep) {
                // Only the head was read here, so a longer entry is closed without a checksum
                // test.
                zip.closeEntry();
                return;
            }

            // The count of finished files keeps equal names apart: "a/kjv.ewb" and "b/kjv.ewb"
            // become "0_kjv.ewb" and "1_kjv.ewb". The folder has to exist already, as opening a
            // file does not create it.
            const QString target = destination + QLatin1Char('/')
                + QString::number(out.written.size()) + QLatin1Char('_')
                + entryFileName(entry.name);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw ZipError(
                    QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
            partialFile = target;
            qint64 entryBytes = 0;
            // The head is already in the buffer and has left the stream, so it is written as the
            // first chunk. For an empty .ewb entry it is 0 and an empty file results.
            qsizetype chunk = headSize;
            for (;;) {
                entryBytes += chunk;
                totalWritten += chunk;
                // Both limits are tested before the write, so no byte past them reaches the disk.
                // With an entry limit of 100,000, the counts run 16, 65,552, 131,088, and the
                // third chunk is refused unwritten.
                if (entryBytes > limits.maxEntryBytes)
                    throw ZipError(QStringLiteral("entry %1 inflates past %2 bytes")
                                       .arg(entry.name, QString::number(limits.maxEntryBytes)));
                if (totalWritten > limits.maxTotalBytes)
                    throw ZipError(
                        QStringLiteral("archive inflates past %1 bytes").arg(limits.maxTotalBytes));
                if (chunk > 0 && file.write(buffer, chunk) != chunk)
                    throw ZipError(
                        QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
                chunk = zip.readEntry(buffer, sizeof buffer);
                if (chunk == 0)
                    break;
            }
            // The checksum is tested while partialFile is still set, so an entry that fails it is
            // deleted. The flush follows for the same reason: it brings out write errors that
            // buffering had held back.
            zip.closeEntry();
            if (!file.flush())
                throw ZipError(
                    QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
            file.close();
            partialFile.clear();
            out.written.append(target);
        });
    } catch (const std::exception& e) {
        // Unwinding has already closed the QFile, so the file can be removed on Windows too. Files
        // finished earlier stay on disk and in `written`.
        if (!partialFile.isEmpty())
            QFile::remove(partialFile);
        out.logLines.append(QStringLiteral("%1failed to read zip %2: %3")
                                .arg(LogArea::bibles, zipPath, zipErrorText(e)));
        out.diagnostics.append(
            QStringLiteral("zip %1: READ FAILED %2").arg(fileName, zipErrorText(e)));
        return out;
    }

    out.logLines.append(
        QStringLiteral("%1zip %2: entries=[%3] extracted=%4")
            .arg(QLatin1String(LogArea::bibles), zipPath, entryNames.join(QStringLiteral(", ")),
                QString::number(out.written.size())));
    QString joined = entryNames.join(QLatin1Char(','));
    // Shortens only the diagnostic, to 220 characters and an ellipsis; the log line above keeps
    // the full list.
    if (joined.size() > 220)
        joined = joined.left(220) + QChar(0x2026);
    out.diagnostics.append(QStringLiteral("zip %1: entries=[%2] extracted=%3")
                               .arg(fileName, joined)
                               .arg(out.written.size()));
    return out;
}

} // namespace

bool zipListsEwbNow(const QString& file)
{
    const QString lower = file.toLower();
    // Decided from the path alone, before the file is looked up or opened.
    if (isCloudOrSystemPath(lower))
        return false;
    try {
        const QFileInfo info(file);
        if (info.exists() && info.size() > kEwbZipMaxArchiveBytes)
            return false;
        // A changed size or modification time gives a new key, so an edited archive is read again.
        const QString key = lower + QLatin1Char('|') + QString::number(info.size())
            + QLatin1Char('|') + QString::number(info.lastModified().toMSecsSinceEpoch());
        {
            // Held only for the lookup. Reading happens unlocked, so two threads may peek at the
            // same archive at once and store the same verdict.
            QMutexLocker lock(&peekCache().mutex);
            if (auto it = peekCache().verdicts.constFind(key); it != peekCache().verdicts.cend())
                return *it;
        }
        const QByteArray bytes = readWholeFile(file, kEwbZipMaxArchiveBytes);
        MemoryZip zip(bytes);
        bool listsEwb = false;
        // Only names are examined and nothing is inflated. The walk runs to the end even after a
        // match, so a directory damaged further on still throws and gives false.
        zip.forEachEntry([&](const ZipEntryInfo& entry) {
            if (!entry.isDirectory && entry.name.toLower().endsWith(QLatin1String(".ewb")))
                listsEwb = true;
        });
        QMutexLocker lock(&peekCache().mutex);
        peekCache().verdicts.insert(key, listsEwb);
        return listsEwb;
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("%1zip peek failed for %2: %3")
                                  .arg(LogArea::bibles, file, zipErrorText(e));
        // The failure is not cached, so the next call tries the archive again.
        return false;
    }
}

QCoro::Task<bool> zipListsEwb(QString file)
{
    auto peek = offLoop([file] { return zipListsEwbNow(file); });
    co_return co_await std::move(peek);
}

QCoro::Task<QStringList> extractBiblesFromZip(QString zipFile, QString destinationFolder,
    QStringList& diagnostics, bool ewbOnly, EwbZipLimits limits)
{
    // The lambda takes copies and leaves `diagnostics` out: the caller's list is touched only
    // after the await, and has to live until the task finishes.
    auto extraction = offLoop([zipFile, destinationFolder, ewbOnly, limits] {
        return extractNow(zipFile, destinationFolder, ewbOnly, limits);
    });
    ExtractOutcome outcome = co_await std::move(extraction);
    for (const QString& line : std::as_const(outcome.logLines))
        qDebug().noquote() << line;
    diagnostics.append(outcome.diagnostics);
    co_return outcome.written;
}
