#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <functional>

// Shows a file in the desktop's file manager with the file selected (FileManager1's ShowItems
// on the session bus); where no file manager answers, opens the folder that holds it. The path
// goes to the file manager as a file URL, never through a shell. A failure is only logged
// ("revealInFolder failed: " and why); nothing is shown to the user.
QCoro::Task<> revealInFolder(
    QString path, std::function<QDBusConnection()> sessionBus = &QDBusConnection::sessionBus);
