#include "debug_log.h"

#include <QTime>
#include <cstdio>

QString formatDebugLogLine(const QTime& localTime, const QString& message)
{
    return QLatin1Char('[') + localTime.toString(QStringLiteral("HH:mm:ss.zzz"))
        + QStringLiteral("] ") + message;
}

namespace {

void timeStampedHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const QByteArray line = formatDebugLogLine(QTime::currentTime(), message).toUtf8();
    // Unbuffered and one write per line: lines from a crash must not be lost in a buffer.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace

void installDebugLog()
{
    qInstallMessageHandler(timeStampedHandler);
}
