#pragma once

class DismissibleDialog;
class QWidget;

// Opens the settings over the window of `context`, as a dialog that a click outside closes.
// `autoOpenBgColorPicker` asks for the background colour picker to open at once. The dialog is
// returned so a caller may wait for its `closed` signal; the app bar does not.
DismissibleDialog* showSettings(QWidget* context, bool autoOpenBgColorPicker = false);
