#pragma once

#include "features/media/models/picked_background.h"

#include <QCoroTask>
#include <optional>

class QWidget;

class ProviderContainer;

// Opens the background picker over the window of `context` and answers what the operator
// picked, or none when the picker was dismissed. Reads the library through the program's
// container.
QCoro::Task<std::optional<PickedBackground>> showBackgroundPicker(QWidget* context);
// The same over a given container (tests, and screens that hold theirs).
QCoro::Task<std::optional<PickedBackground>> showBackgroundPicker(
    QWidget* context, ProviderContainer& container);
