#pragma once

#include "platform/state/provider.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

// AppErrorHandler as the sign-in code reaches it: through one holder, so tests can listen to
// the reports instead of sending them.
struct ErrorReporting {
    // AppErrorHandler::report: code, the error (its text form is composed by the reporter),
    // context text and stack ("" when none). Never throws, never waits.
    std::function<void(const QString& code, std::exception_ptr error, const QString& context,
        const QString& stack)>
        report;
    // The bearer token that reports carry; none while nobody is signed in.
    std::function<void(const std::optional<QString>& token)> setToken;
};

extern const ValueProvider<ErrorReporting> errorReportingProvider;

// Wraps a plain description as an error for report().
std::exception_ptr describedError(const QString& text);

// The text form of an error, as reports spell it: "ApiException(<status>): <message>" for a
// service reply, what() of any other exception.
QString errorText(std::exception_ptr error);
