#include "platform/files/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerOnlyFolder = 0700;
constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kGroupAndOthers = 077;

bool narrow(const QByteArray& path, const struct stat& info)
{
    if ((info.st_mode & kGroupAndOthers) == 0)
        return true;
    return ::chmod(path.constData(), info.st_mode & 0700) == 0;
}

} // namespace

bool makePrivateFolder(const QString& path, bool narrowExisting)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());

    // The missing part of the path, outermost first.
    QStringList missing;
    QString existing = absolute;
    struct stat info { };
    while (::stat(QFile::encodeName(existing).constData(), &info) != 0) {
        if (errno != ENOENT)
            return false;
        missing.prepend(existing);
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    if (!S_ISDIR(info.st_mode))
        return false;

    for (const QString& folder : std::as_const(missing)) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), kOwnerOnlyFolder) != 0 && errno != EEXIST)
            return false;
        // mkdir applies the umask, which can only take rights away; an odd one could take the
        // owner's own.
        if (::chmod(name.constData(), kOwnerOnlyFolder) != 0)
            return false;
    }
    if (missing.isEmpty() && narrowExisting)
        return narrow(QFile::encodeName(absolute), info);
    return true;
}

bool makePrivateFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    // No truncation: an existing file keeps its content and only loses rights.
    const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, kOwnerOnlyFile);
    if (fd < 0) {
        struct stat info { };
        return ::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && narrow(name, info);
    }
    struct stat info { };
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && (info.st_mode & kGroupAndOthers) != 0)
        ok = ::fchmod(fd, info.st_mode & 0700) == 0;
    ::close(fd);
    return ok;
}

void narrowSqliteCompanions(const QString& databasePath)
{
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QByteArray name = QFile::encodeName(databasePath + QLatin1String(suffix));
        struct stat info { };
        if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode))
            narrow(name, info);
    }
}

QString programDataFile(const QString& name)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("orlinde/") + name);
}
