#include "async.h"

#include "platform/diagnostics/uncaught_errors.h"

#include <QDebug>

namespace {
UncaughtErrorHook& hookSlot()
{
    static UncaughtErrorHook hook;
    return hook;
}
} // namespace

QString describeException(std::exception_ptr error)
{
    return UncaughtErrors::describe(std::move(error));
}

void setUncaughtErrorHook(UncaughtErrorHook hook)
{
    hookSlot() = std::move(hook);
}

void reportUncaughtError(const QString& source, std::exception_ptr error)
{
    const QString text = describeException(error);
    qWarning().noquote() << "uncaught error in" << source << ":" << text;
    if (auto& hook = hookSlot()) {
        try {
            // The catch site's stack: the thrower's frames are gone once a task has caught.
            hook(source, text, UncaughtErrors::currentStack(1));
        } catch (...) {
            // A failing hook must never take the program down with it.
            UncaughtErrors::logSwallowed("[async] the uncaught-error hook");
        }
    }
}
