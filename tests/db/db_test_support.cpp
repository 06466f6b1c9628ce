/*
 * Installs a Qt message handler for the object's lifetime and gathers warning texts in one
 * mutex-guarded list. All instances share that list and each constructor clears it, so keep one
 * capture alive at a time.
 */
#include "db_test_support.h"

#include <QMutexLocker>

namespace {
QMutex captureMutex;
QStringList captured;
} // namespace

WarningCapture::WarningCapture()
{
    QMutexLocker lock(&captureMutex);
    captured.clear();
    _previous = qInstallMessageHandler(&WarningCapture::handler);
}

WarningCapture::~WarningCapture()
{
    qInstallMessageHandler(_previous);
}

QStringList WarningCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return captured;
}

void WarningCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtWarningMsg)
        return;
    QMutexLocker lock(&captureMutex);
    captured.append(text);
}
