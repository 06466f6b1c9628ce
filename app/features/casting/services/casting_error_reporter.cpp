/*
 * Forwards a casting failure to the application's error handler, passing an empty stack trace as
 * none.
 */
#include "casting_error_reporter.h"

#include "core/services/app_error_handler.h"

void reportCastingError(
    const QString& code, const QString& error, const QString& context, const QString& stackTrace)
{
    AppErrorHandler::report(code, error, context,
        stackTrace.isEmpty() ? std::nullopt : std::optional<QString>(stackTrace));
}
