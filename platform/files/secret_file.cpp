#include "platform/files/secret_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

} // namespace

SecretFileResult readSecretFile(const QString& path)
{
    if (path.isEmpty())
        return refusedSecret(path, QStringLiteral("no file named"));
    // O_NOFOLLOW: a link planted in the folder could point at a file someone else controls.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refusedSecret(path, systemError());
    struct stat info { };
    QString problem;
    QByteArray content;
    if (::fstat(fd, &info) != 0)
        problem = systemError();
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("not a regular file");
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

SecretFileResult readOrCreateSecretFile(const QString& path, const QByteArray& fresh)
{
    if (fresh.size() < kShortestSecret || fresh.size() > kLongestSecret || fresh.contains('\n'))
        return refusedSecret(path, QStringLiteral("the new secret is not usable"));
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL: two starts at once make one file, and an existing file is read, never replaced.
    const int fd = ::open(
        name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST)
            return readSecretFile(path);
        return refusedSecret(path, systemError());
    }
    const QByteArray line = fresh + '\n';
    // The umask can only take rights away; this makes sure of the owner's own.
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0
        && ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    if (!written) {
        ::unlink(name.constData());
        return refusedSecret(path, QStringLiteral("cannot be written"));
    }
    return readSecretFile(path);
}
