/*
 * Binds the reporting holder to AppErrorHandler's static calls and turns exceptions into text and
 * text into exceptions.
 */
#include "error_reporting_provider.h"

#include "core/services/app_error_handler.h"

#include <stdexcept>

QString errorText(std::exception_ptr error)
{
    // A null pointer carries no exception to describe, so it gives an empty string without
    // building a ReportedError.
    if (!error)
        return QString();
    return ReportedError(error).text();
}

std::exception_ptr describedError(const QString& text)
{
    return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

const ValueProvider<ErrorReporting> errorReportingProvider {
    "errorReportingProvider", [](Ref&) {
        return ErrorReporting {
            .report =
                [](const QString& code, std::exception_ptr error, const QString& context,
                    const QString& stack) {
                    // An empty stack is handed on as nullopt, so the handler can tell "no stack"
                    // from a stack text.
                    AppErrorHandler::report(code, ReportedError(error), context,
                        stack.isEmpty() ? std::nullopt : std::optional<QString>(stack));
                },
            .setToken
            = [](const std::optional<QString>& token) { AppErrorHandler::setToken(token); },
        };
    }};
