/*
 * Provides the default reporter, a lambda that wraps the caught exception in ReportedError and
 * passes it to AppErrorHandler::report.
 */
#include "bibles_error_reporter.h"

#include "core/services/app_error_handler.h"

const ValueProvider<BiblesErrorReporter> biblesErrorReporterProvider {
    "biblesErrorReporterProvider", [](Ref&) -> BiblesErrorReporter {
        return [](const QString& code, std::exception_ptr error, const QString& context) {
            AppErrorHandler::report(code, ReportedError(error), context);
        };
    }};
