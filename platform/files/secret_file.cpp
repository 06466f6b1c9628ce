#include "platform/files/secret_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kShortestSecret = 32;
constexpr qsizetype kLongestSecret = 1024;

SecretFileResult refusedSecret(const QString& path, const QString& why)
{
    return SecretFileResult {.secret = {}, .error = QStringLiteral("%1: %2").arg(path, why)};
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What a path that is not a regular file is, for a message a person can act on.
QString notARegularFile(mode_t mode)
{
    const char* kind = S_ISFIFO(mode)    ? "a named pipe (FIFO)"
        : S_ISDIR(mode)                  ? "a folder"
        : S_ISSOCK(mode)                 ? "a socket"
        : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
        : S_ISLNK(mode)                  ? "a symbolic link"
                                         : "something other than a file";
    return QStringLiteral(
        "%1, not a regular file; remove it, and the service makes the secret anew")
        .arg(QLatin1String(kind));
}

} // namespace

SecretFileResult readSecretFile(const QString& path)
{
    if (path.isEmpty())
        return refusedSecret(path, QStringLiteral("no file named"));
    const QByteArray name = QFile::encodeName(path);
    struct stat info { };
    // Looked at before opening: opening a named pipe waits for a writer, a device may do
    // anything; both are refused without being opened.
    if (::lstat(name.constData(), &info) != 0)
        return refusedSecret(path, systemError());
    if (!S_ISREG(info.st_mode))
        return refusedSecret(path, notARegularFile(info.st_mode));
    // O_NOFOLLOW: a link planted in the folder could point at a file someone else controls.
    // O_NONBLOCK: what was swapped in since the look above must not hang the start either.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refusedSecret(path, errno == ELOOP ? notARegularFile(S_IFLNK) : systemError());
    QString problem;
    QByteArray content;
    if (::fstat(fd, &info) != 0)
        problem = systemError();
    else if (!S_ISREG(info.st_mode))
        problem = notARegularFile(info.st_mode);
    else if (info.st_uid != ::geteuid())
        problem = QStringLiteral("owned by another user");
    else if ((info.st_mode & 077) != 0)
        problem = QStringLiteral("readable or writable by group or others (it must be 0600)");
    else if (info.st_size < kShortestSecret || info.st_size > kLongestSecret + 1)
        problem = QStringLiteral("not a secret of this program");
    else {
        content.resize(qsizetype(info.st_size));
        const ssize_t got = ::read(fd, content.data(), size_t(content.size()));
        if (got != ssize_t(content.size()))
            problem = QStringLiteral("cannot be read");
    }
    ::close(fd);
    if (!problem.isEmpty())
        return refusedSecret(path, problem);
    if (content.endsWith('\n'))
        content.chop(1);
    if (content.size() < kShortestSecret || content.contains('\n') || content.contains('\0'))
        return refusedSecret(path, QStringLiteral("not a secret of this program"));
    return SecretFileResult {.secret = content, .error = {}};
}

namespace {

// Writes the secret into the file open on `fd` if it is still empty; the lock keeps a start that
// finds the file between its creation and its first write from writing a secret of its own.
bool fillIfEmpty(int fd, const QByteArray& line)
{
    if (::flock(fd, LOCK_EX) != 0)
        return false;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || info.st_size != 0)
        return true;
    // The umask can only take rights away; this makes sure of the owner's own.
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    written = ::fsync(fd) == 0 && written;
    return written;
}

} // namespace

SecretFileResult readOrCreateSecretFile(const QString& path, const QByteArray& fresh)
{
    if (fresh.size() < kShortestSecret || fresh.size() > kLongestSecret || fresh.contains('\n'))
        return refusedSecret(path, QStringLiteral("the new secret is not usable"));
    const QByteArray name = QFile::encodeName(path);
    const QByteArray line = fresh + '\n';
    // O_EXCL: two starts at once make one file, and an existing file is read, never replaced.
    const int fd = ::open(
        name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno != EEXIST)
            return refusedSecret(path, systemError());
        // Except an empty one: a start that ended between making the file and writing it left
        // a file nothing could have used. Only the owner's own file that nobody else may read
        // is filled; any other is refused as it stands.
        const int existing = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (existing >= 0) {
            struct stat info { };
            if (::fstat(existing, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0
                && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
                fillIfEmpty(existing, line);
            ::close(existing);
        }
        return readSecretFile(path);
    }
    const bool written = fillIfEmpty(fd, line);
    ::close(fd);
    if (!written) {
        ::unlink(name.constData());
        return refusedSecret(path, QStringLiteral("cannot be written"));
    }
    return readSecretFile(path);
}
