#include "service/log/rotating_log_file.h"

#include <QDateTime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

RotatingLogFile::RotatingLogFile(QString path, qint64 maxBytes, int keptFiles)
    : m_path(std::move(path))
    , m_maxBytes(std::max<qint64>(maxBytes, 1024))
    , m_keptFiles(std::max(keptFiles, 0))
{
    std::lock_guard lock(m_mutex);
    openFile();
}

// Opened as the installation secret is: a link planted at the path could point the log (and
// the owner-only mode given to it) at any file the service may write, and a named pipe or a
// device would hang or swallow it. Only a regular file of the service's own user is taken.
bool RotatingLogFile::openFile()
{
    m_file.close();
    m_size = 0;
    const int fd = ::open(encoded(m_path).constData(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        m_error = errno == ELOOP ? QStringLiteral("%1 is a symbolic link, not a file").arg(m_path)
                                 : QStringLiteral("%1: %2").arg(m_path, systemError());
        return false;
    }
    struct stat info { };
    QString problem;
    if (::fstat(fd, &info) != 0)
        problem = systemError();
    else if (!S_ISREG(info.st_mode))
        problem = QStringLiteral("not a regular file");
    else if (info.st_uid != ::geteuid())
        problem = QStringLiteral("owned by another user");
    else if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        problem = systemError();
    if (!problem.isEmpty()) {
        ::close(fd);
        m_error = QStringLiteral("%1: %2").arg(m_path, problem);
        return false;
    }
    if (!m_file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_error = QStringLiteral("%1: %2").arg(m_path, m_file.errorString());
        return false;
    }
    m_size = qint64(info.st_size);
    m_error.clear();
    return true;
}

bool RotatingLogFile::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_file.isOpen();
}

QString RotatingLogFile::errorString() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void RotatingLogFile::tellOnce(const QString& what)
{
    if (m_told)
        return;
    m_told = true;
    const QByteArray line = "orlinde-service: " + what.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (m_file.isOpen()) {
        const qint64 written = m_file.write(line);
        m_file.flush();
        if (written > 0)
            m_size += written;
    }
}

void RotatingLogFile::rotate()
{
    const auto numbered
        = [this](int n) { return encoded(QStringLiteral("%1.%2").arg(m_path).arg(n)); };
    const QByteArray current = encoded(m_path);
    // rename() replaces what is at the new name, so an older file that cannot move up (something
    // that is no file in its way) is simply overwritten by the next one: only the step that
    // frees the current file's name decides whether there is room.
    bool moved = false;
    if (m_keptFiles == 0) {
        moved = ::unlink(current.constData()) == 0;
    } else {
        ::unlink(numbered(m_keptFiles).constData());
        // A folder among the older names is left where it is: the file before it is simply
        // replaced by the one after.
        const auto isFolder = [](const QByteArray& name) {
            struct stat info { };
            return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        };
        for (int n = m_keptFiles - 1; n >= 1; --n) {
            if (!isFolder(numbered(n)))
                ::rename(numbered(n).constData(), numbered(n + 1).constData());
        }
        moved = ::rename(current.constData(), numbered(1).constData()) == 0;
    }
    if (moved) {
        if (!openFile())
            tellOnce(QStringLiteral("the log cannot be written any more: %1").arg(m_error));
        return;
    }
    // The file cannot be moved aside: it starts over instead of growing without bound.
    const QString why = systemError();
    if (!m_file.resize(0)) {
        m_file.close();
        tellOnce(QStringLiteral("the log %1 could not be rotated (%2) nor emptied; it is not "
                                "written any more")
                     .arg(m_path, why));
        return;
    }
    m_size = 0;
    const QString note = QStringLiteral("the log %1 could not be rotated (%2); it is emptied "
                                        "whenever it is full, its older lines lost")
                             .arg(m_path, why);
    if (m_told) {
        // Said once on the standard error; each emptied file still begins with why.
        const QByteArray line = "orlinde-service: " + note.toUtf8() + '\n';
        const qint64 written = m_file.write(line);
        m_file.flush();
        if (written > 0)
            m_size += written;
        return;
    }
    tellOnce(note);
}

void RotatingLogFile::write(QByteArrayView line)
{
    std::lock_guard lock(m_mutex);
    if (!m_file.isOpen())
        return;
    // A single line longer than the bound is cut, so no file ever passes it.
    const QByteArrayView kept = line.first(std::min<qsizetype>(line.size(), m_maxBytes));
    if (m_size > 0 && m_size + kept.size() > m_maxBytes) {
        rotate();
        if (!m_file.isOpen())
            return;
    }
    const qint64 written = m_file.write(kept.data(), kept.size());
    m_file.flush();
    if (written > 0)
        m_size += written;
}

namespace {

RotatingLogFile* g_serviceLog = nullptr;

void writeToServiceLog(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray line = QDateTime::currentDateTime()
                                .toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz] "))
                                .toUtf8()
        + message.toUtf8() + '\n';
    if (g_serviceLog)
        g_serviceLog->write(line);
    if (type == QtCriticalMsg || type == QtFatalMsg || !g_serviceLog) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
}

} // namespace

void installServiceLog(RotatingLogFile* log)
{
    g_serviceLog = log;
    qInstallMessageHandler(log ? writeToServiceLog : nullptr);
}

} // namespace service
