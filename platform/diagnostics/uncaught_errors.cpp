/*
 * Turns exceptions that nobody caught into text and passes them to one process-wide handler, or to
 * the log while none is set. report gets its text from describe, and logSwallowed does the same
 * for the exception currently being handled; both keep their own failures inside. currentStack is
 * independent of them: it captures the calling thread's frames and formats them through frameText,
 * and its result can be given to report as the stack.
 */
#include "platform/diagnostics/uncaught_errors.h"

#include <QDebug>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>

namespace UncaughtErrors {

namespace {

// A function-local static is constructed on first use, so the slot is ready even for a call made
// during static initialisation.
Handler& handlerSlot()
{
    static Handler handler;
    return handler;
}

// "module(mangled+0x1f) [0x...]" as backtrace_symbols writes it, with the name demangled;
// the module and offset when the binary does not name the function.
QString frameText(const char* symbol)
{
    // For "/opt/app(_Z3runv+0x1f) [0x4011]", open is 8, plus 16 and close 21; where becomes "app",
    // the mangled name "_Z3runv", and the result "run() (app)".
    const QByteArray line(symbol);
    const qsizetype open = line.indexOf('(');
    const qsizetype plus = line.indexOf('+', open);
    const qsizetype close = line.indexOf(')', open);
    if (open < 0 || close < 0)
        return QString::fromLocal8Bit(line);
    const QByteArray module = line.left(open);
    const qsizetype moduleNameStart = module.lastIndexOf('/') + 1;
    const QByteArray where = module.mid(moduleNameStart);
    // No name stands before the offset, as in "/opt/app(+0x1f)", which gives "app(+0x1f)".
    if (plus < 0 || plus > close || plus == open + 1)
        return QString::fromLocal8Bit(where + line.mid(open, close - open + 1));
    const QByteArray mangled = line.mid(open + 1, plus - open - 1);
    // Demangling fails for plain C names such as main, which are then shown as they stand. The
    // returned buffer comes from malloc, hence std::free.
    int status = -1;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status), &std::free);
    const QString name = status == 0 && demangled ? QString::fromLocal8Bit(demangled.get())
                                                  : QString::fromLocal8Bit(mangled);
    return name + QStringLiteral(" (") + QString::fromLocal8Bit(where) + QLatin1Char(')');
}

} // namespace

void setHandler(Handler handler)
{
    handlerSlot() = std::move(handler);
}

QString describe(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown error");
    try {
        // An exception_ptr can't be inspected directly; rethrowing it is the way to reach what().
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void report(std::exception_ptr error, const QString& stack)
{
    // Covers the handler too: what it throws is logged and dropped, and the error isn't offered to
    // it again.
    try {
        const QString text = describe(error);
        if (const Handler& handler = handlerSlot()) {
            handler(text, stack);
            return;
        }
        qWarning().noquote() << "Uncaught error:" << text
                             << (stack.isEmpty() ? QString() : "\n" + stack);
    } catch (...) {
        // Reporting an error must never become one.
        logSwallowed("[errors] reporting an uncaught error");
    }
}

void logSwallowed(const char* where) noexcept
{
    try {
        qWarning().noquote() << QString::fromUtf8(where) + QStringLiteral(": ignored error:")
                             << describe(std::current_exception());
    } catch (...) {
        // Logging an error must never become one.
    }
}

QString currentStack(int skipFrames)
{
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // backtrace_symbols allocates the pointers and their strings as one block, so freeing the
    // array frees them all.
    const std::unique_ptr<char*, decltype(&std::free)> symbols(
        backtrace_symbols(frames, count), &std::free);
    if (!symbols)
        return QString();
    // Numbering restarts at the first frame kept: with skipFrames 2, frames 0 to 2 are dropped and
    // frame 3 becomes "#0". Skipping past the last frame gives an empty string.
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1 + std::max(0, skipFrames); i < count; ++i)
        lines.append(QStringLiteral("#%1 %2").arg(
            QString::number(lines.size()), frameText(symbols.get()[i])));
    return lines.join(QLatin1Char('\n'));
}

} // namespace UncaughtErrors
