/*
 * Asks the desktop's file manager over D-Bus to show a file selected, and otherwise opens its
 * folder. The coroutine waits for the reply without blocking the event loop. A good reply ends it;
 * a missing bus or an error reply leaves its reason in whyNotShown and lets control reach the
 * fallback.
 */
#include "reveal_in_folder.h"

#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

// Both parameters are taken by value, so they live in the coroutine's frame across the wait.
QCoro::Task<> revealInFolder(QString path, std::function<QDBusConnection()> sessionBus)
{
    const QFileInfo file(path);
    const QUrl fileUrl = QUrl::fromLocalFile(file.absoluteFilePath());

    QString whyNotShown = QStringLiteral("no session bus");
    const QDBusConnection bus = sessionBus();
    if (bus.isConnected()) {
        QDBusMessage request
            = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id. The URIs are percent-encoded, so a
        // space in a file name travels as %20.
        request << QStringList {fileUrl.toString(QUrl::FullyEncoded)} << QString();
        QDBusPendingCallWatcher watcher(bus.asyncCall(request));
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        if (!watcher.isError())
            co_return;
        whyNotShown = watcher.error().message();
    }

    const QUrl folderUrl = QUrl::fromLocalFile(file.absolutePath());
    qDebug().noquote() << QStringLiteral("revealInFolder: no file manager to select the file "
                                         "(%1); opening %2")
                              .arg(whyNotShown, folderUrl.toLocalFile());
    if (!QDesktopServices::openUrl(folderUrl)) {
        qDebug().noquote() << QStringLiteral("revealInFolder failed: could not open ")
                + folderUrl.toLocalFile();
    }
}
