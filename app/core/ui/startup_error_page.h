#pragma once

#include <QString>

class QWidget;

// What the main window shows when the application could not start: what went wrong, in place
// of whatever part of the interface was built before the failure, so the window is never blank.
void showStartupError(QWidget* contentArea, const QString& message);
