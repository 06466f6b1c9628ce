#pragma once

#include "platform/state/provider.h"

#include <QString>
#include <exception>
#include <functional>

// Where the scripture library reports errors it caught and did not fully handle: code, error,
// context and stack, in the order the program's error reporter takes them. The default writes
// a warning to the log; the start-up code points it at the service's error reports.
using BiblesErrorReporter = std::function<void(
    const QString& code, const QString& error, const QString& context, const QString& stack)>;

extern const Provider<BiblesErrorReporter> biblesErrorReporterProvider;

// The text of an exception as a report carries it.
QString describeError(std::exception_ptr error);
