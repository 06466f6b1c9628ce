#pragma once

#include <QString>
#include <exception>
#include <functional>

// Errors that nobody caught before they reached the application's event dispatch. The
// executable's application object catches what an event handler or slot throws and hands it
// here; the application logic decides where it goes. Until it does, such errors are printed.
namespace UncaughtErrors {

using Handler = std::function<void(const QString& error, const QString& stack)>;

void setHandler(Handler handler);

// Hands the error on to the handler exactly once; never throws.
void report(std::exception_ptr error, const QString& stack);

// The text of a caught exception: what() of a std::exception, else "unknown error".
QString describe(std::exception_ptr error);

// Inside a catch block: logs the error being handled, saying where it was let go, so that an
// error a caller chose to swallow still leaves a line in the log. Never throws.
void logSwallowed(const char* where) noexcept;

// The calling thread's stack, innermost frame first, one "#<n> <function>" line per frame with
// the function's name demangled where the binary exports it. `skipFrames` leaves out that many
// frames above this function (the catch site's own helpers).
QString currentStack(int skipFrames = 0);

} // namespace UncaughtErrors
