#pragma once

class QWidget;

// The arrow keys step the live verse from anywhere in the signed-in window but a text input.
// A few views use them for their own stepping (the reader's verse list, a song's sections, the
// note blocks); they say so here, and keep the keys while they have focus. Every other view
// (lists, tables, tab bars, scroll areas) leaves the arrows to the shortcuts.
void setOwnsArrowKeys(QWidget* widget);
// True for `widget` or a parent of it marked above.
bool ownsArrowKeys(const QWidget* widget);
