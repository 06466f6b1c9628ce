#pragma once

#include <QString>
#include <functional>

// Where the casting feature's failures go ("presenter-005" … "presenter-009"): code, the
// error's text, the context and a stack trace (empty: C++ has none to give). Never throws,
// never waits.
using CastingErrorReporter = std::function<void(
    const QString& code, const QString& error, const QString& context, const QString& stackTrace)>;

// The one door from this feature to the error reports.
void reportCastingError(
    const QString& code, const QString& error, const QString& context, const QString& stackTrace);
