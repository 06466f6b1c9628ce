/*
 * Builds zip archives by way of a temporary file, writes byte arrays to disk and supplies a SQLite
 * file header, throwing std::runtime_error when a checked step fails.
 */
#include "zip_fixture.h"

#include <QFile>
#include <QTemporaryFile>
#include <minizip/zip.h>
#include <stdexcept>

namespace zip_fixture {

QByteArray archive(const QList<Entry>& entries)
{
    QTemporaryFile temp;
    if (!temp.open())
        throw std::runtime_error("no temporary file");
    // fileName() is empty until the file has been opened; closing keeps the file on disk for
    // minizip to overwrite, and temp removes it on return.
    const QByteArray path = QFile::encodeName(temp.fileName());
    temp.close();
    zipFile zip = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("zipOpen64 failed");
    for (const Entry& entry : entries) {
        zip_fileinfo info {};
        const QByteArray name = entry.first.toUtf8();
        // Negative window bits give the raw deflate data that zip requires; flag bit 11 marks the
        // name as UTF-8.
        if (zipOpenNewFileInZip4_64(zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                Z_DEFLATED, 6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                1 << 11, 1)
                != ZIP_OK
            || zipWriteInFileInZip(zip, entry.second.constData(), unsigned(entry.second.size()))
                != ZIP_OK
            || zipCloseFileInZip(zip) != ZIP_OK)
            throw std::runtime_error("writing a zip entry failed");
    }
    zipClose(zip, nullptr);
    QFile file(temp.fileName());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the archive back");
    return file.readAll();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture");
}

QByteArray sqliteHeader()
{
    // 15 characters plus the literal's terminating zero make 16.
    return QByteArray("SQLite format 3", 16);
}

} // namespace zip_fixture
