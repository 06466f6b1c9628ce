#pragma once

#include "features/media/models/picked_background.h"

#include <QCoroTask>
#include <optional>

class QWidget;

// Opens the background picker over the window of `context` and answers what the operator
// picked, or none when the picker was dismissed. This version has no picker yet: it answers
// "dismissed" at once.
QCoro::Task<std::optional<PickedBackground>> showBackgroundPicker(QWidget* context);
