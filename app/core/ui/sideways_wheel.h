#pragma once

class QAbstractScrollArea;

// A strip that scrolls only sideways (its scroll bar hidden) would leave a mouse user no way
// to reach the controls past its edge: the wheel's up and down move it left and right.
void enableSidewaysWheel(QAbstractScrollArea* area);
// Whether `area` is such a strip: one meant to scroll sideways.
bool hasSidewaysWheel(const QAbstractScrollArea* area);
