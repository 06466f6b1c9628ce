#pragma once

#include <QCoroTask>

class QWidget;

// Opens the settings window over the window of `context` and completes when it closes. With
// `autoOpenBgColorPicker` the background colour dialog opens right after the window shows.
// Without a context (or before the state container exists) it completes at once.
QCoro::Task<void> showSettings(QWidget* context, bool autoOpenBgColorPicker = false);
