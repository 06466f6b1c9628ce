#pragma once

#include "core/ui/dismissible_dialog.h"

// Tells the operator that a start on another device took this device's session over. Its
// `closed` signal is when the person has seen it; null without a context.
DismissibleDialog* showKickedElsewhereDialog(QWidget* context);
