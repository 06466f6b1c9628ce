#pragma once

class QWidget;

// A slider or spin box inside a scrolling page would catch the wheel of someone scrolling
// past it and change its value on the way. It takes the wheel only while it has the focus (a
// click or Tab gives it); otherwise the wheel goes on to the page behind it.
void takeWheelOnlyWhenFocused(QWidget* control);
