/*
 * Swaps in a Qt message handler that stores the lines in globals, since a handler is a plain
 * function without an object. A new capture empties them, and its end puts the previous handler
 * back.
 */
#include "log_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_mutex;
QStringList g_lines;
QList<QtMsgType> g_types; // of each line

void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&g_mutex);
    g_lines.append(message);
    g_types.append(type);
}

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
    g_types.clear();
    m_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList LogCapture::linesStartingWith(const QString& prefix) const
{
    QStringList out;
    // lines() locks and returns a copy; holding the non-recursive mutex here as well would
    // deadlock.
    for (const QString& line : lines()) {
        if (line.startsWith(prefix))
            out.append(line);
    }
    return out;
}

QStringList LogCapture::warnings() const
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    for (qsizetype i = 0; i < g_lines.size(); ++i) {
        if (g_types.at(i) == QtWarningMsg)
            out.append(g_lines.at(i));
    }
    return out;
}
