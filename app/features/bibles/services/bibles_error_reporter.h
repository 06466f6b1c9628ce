#pragma once

#include "platform/state/provider.h"

#include <QString>
#include <exception>
#include <functional>

// Where the scripture library reports errors it caught and did not fully handle: the code, the
// error and what was being done. By default AppErrorHandler::report, which sends it to the
// service; tests put a recorder in its place.
using BiblesErrorReporter
    = std::function<void(const QString& code, std::exception_ptr error, const QString& context)>;

extern const ValueProvider<BiblesErrorReporter> biblesErrorReporterProvider;
