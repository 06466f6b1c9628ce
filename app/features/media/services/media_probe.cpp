/*
 * Derives what a media row says about a file: its type and display name from the name alone, its
 * fingerprint from the content, and a random id. The fingerprint goes from `fingerprint` (off the
 * UI loop) through `fingerprintNow`, which measures and opens the file, to `fingerprintDevice`,
 * which hashes samples. Name lookups answer with an empty or fallback value, whereas file trouble
 * throws through `failProbe`.
 */
#include "media_probe.h"

#include "platform/async/off_loop.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <stdexcept>

namespace {

QString suffixOf(const QString& path)
{
    // Cutting at the last separator first keeps a dot in a folder name from counting: "/a.b/clip"
    // has no suffix.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

[[noreturn]] void failProbe(const QString& what)
{
    throw std::runtime_error(what.toStdString());
}

// Adds to the hash only once the full length is read, so a short read never yields a fingerprint.
// A length of zero adds nothing.
void readExactly(QIODevice& device, qint64 offset, qint64 length, QCryptographicHash& hash)
{
    if (!device.seek(offset))
        failProbe(QStringLiteral("could not seek to %1: %2").arg(offset).arg(device.errorString()));
    QByteArray buffer(length, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < length) {
        const qint64 got = device.read(buffer.data() + filled, length - filled);
        if (got < 0)
            failProbe(QStringLiteral("could not read: %1").arg(device.errorString()));
        // The file became shorter than its measured size; without this check the loop would never
        // end.
        if (got == 0)
            failProbe(QStringLiteral("the file ended after %1 bytes").arg(offset + filled));
        filled += got;
    }
    hash.addData(buffer);
}

} // namespace

std::optional<MediaType> MediaProbe::typeForPath(const QString& path)
{
    static const QStringList images {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
        QStringLiteral(".png"), QStringLiteral(".webp"), QStringLiteral(".gif"),
        QStringLiteral(".bmp")};
    static const QStringList videos {QStringLiteral(".mp4"), QStringLiteral(".mov"),
        QStringLiteral(".m4v"), QStringLiteral(".webm"), QStringLiteral(".mkv")};
    // The suffix keeps its dot, as in the lists. "a.jpg.part" gives ".part", so an unfinished copy
    // has no type.
    const QString suffix = suffixOf(path);
    if (suffix.isEmpty())
        return std::nullopt;
    if (images.contains(suffix))
        return MediaType::image;
    if (videos.contains(suffix))
        return MediaType::video;
    return std::nullopt;
}

bool MediaProbe::isPartFile(const QString& name)
{
    return name.toLower().endsWith(QLatin1String(".part"));
}

QString MediaProbe::displayNameFromFileName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // " clip .mp4" gives "clip"; ".gif" leaves an empty stem and so stays ".gif".
    const QString stem = (dot < 0 ? fileName : fileName.left(dot)).trimmed();
    return stem.isEmpty() ? fileName : stem;
}

QString MediaProbe::newId()
{
    quint8 bytes[16];
    QRandomGenerator* random = QRandomGenerator::system();
    for (quint8& byte : bytes)
        byte = quint8(random->bounded(256));
    // The version goes into the high half of byte 6: 0xAB becomes 0x4B.
    bytes[6] = quint8((bytes[6] & 0x0F) | 0x40);
    // The variant sets the top two bits of byte 8 to 10: 0xFF becomes 0xBF.
    bytes[8] = quint8((bytes[8] & 0x3F) | 0x80);
    const QString hex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4)
        + u'-' + hex.mid(20, 12);
}

QCoro::Task<QString> MediaProbe::fingerprint(QString path)
{
    auto reading = offLoop([path] { return fingerprintNow(path); });
    co_return co_await std::move(reading);
}

QString MediaProbe::fingerprintNow(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        failProbe(QStringLiteral("%1 does not exist").arg(path));
    if (!info.isFile())
        failProbe(QStringLiteral("%1 is not a file").arg(path));
    // Measured once; this size decides which parts are read and also starts the fingerprint text.
    const qint64 size = info.size();
    // Unbuffered: a buffered device would read ahead past the head into the middle.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        failProbe(QStringLiteral("could not open %1: %2").arg(path, file.errorString()));
    return fingerprintDevice(file, size); // the QFile closes itself, also when this throws
}

// The reconciler recognises moved files by comparing this text with stored ones, so changing the
// samples or the format breaks the match with existing rows.
QString MediaProbe::fingerprintDevice(QIODevice& device, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    readExactly(device, 0, std::min(size, kSampleBytes), hash);
    // For 200000 bytes the tail starts at 134464, and bytes 65536 to 134463 stay unread. For
    // 100000 it starts at 34464 and overlaps the head, which is harmless as long as it is always
    // done alike.
    if (size > kSampleBytes)
        readExactly(device, size - kSampleBytes, kSampleBytes, hash);
    return QString::number(size) + u'-' + QString::fromLatin1(hash.result().toHex());
}
