#pragma once

#include <QString>
#include <QtGlobal>

// Seconds as a player reports them, in whole milliseconds truncated toward zero; a value that
// is not a finite number or does not fit in 64 bits counts as 0, as an unknown one does.
qint64 positionMsFromSeconds(double seconds);

// A millisecond position as the seconds of a "seek" command: the shortest decimal text that
// reads back as the same number, never in exponent form, with at least one digit after the
// point (1500 gives "1.5", 90000 gives "90.0").
QString seekSecondsText(qint64 positionMs);
