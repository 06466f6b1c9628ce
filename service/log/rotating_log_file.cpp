#include "service/log/rotating_log_file.h"

#include <QDateTime>
#include <cstdio>

namespace service {

RotatingLogFile::RotatingLogFile(QString path, qint64 maxBytes, int keptFiles)
    : m_path(std::move(path))
    , m_maxBytes(std::max<qint64>(maxBytes, 1024))
    , m_keptFiles(std::max(keptFiles, 0))
{
    std::lock_guard lock(m_mutex);
    openFile();
}

bool RotatingLogFile::openFile()
{
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_size = m_file.size();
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
    return m_file.errorString();
}

void RotatingLogFile::rotate()
{
    m_file.close();
    const auto numbered = [this](int n) { return QStringLiteral("%1.%2").arg(m_path).arg(n); };
    if (m_keptFiles == 0) {
        QFile::remove(m_path);
    } else {
        QFile::remove(numbered(m_keptFiles));
        for (int n = m_keptFiles - 1; n >= 1; --n)
            QFile::rename(numbered(n), numbered(n + 1));
        QFile::rename(m_path, numbered(1));
    }
    openFile();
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
