#pragma once

#include <QImage>
#include <QString>
#include <gtest/gtest.h>

// Compares a rendered picture with tests/ui/reference/<name>.png. Anti-aliased edges may
// differ by up to `channelTolerance` per channel; at most `maxMismatchFraction` of the pixels
// may differ by more. On a mismatch the actual picture is written beside the build as
// <build>/ui-actual-<name>.png for a look.
//
// To (re)generate the references after an intended change of the look, run the test program
// with ORLINDE_UPDATE_REFERENCES=1; it writes every compared picture as the new reference and
// passes. Look at the new files before committing them.
::testing::AssertionResult matchesReference(const QImage& actual, const QString& name,
    int channelTolerance = 24, double maxMismatchFraction = 0.01);

// Renders a widget (and its children) onto a transparent image at device pixel ratio 1.
QImage renderWidget(QWidget* widget, const QColor& background = Qt::transparent);
