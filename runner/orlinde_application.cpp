#include "orlinde_application.h"

#include "platform/diagnostics/uncaught_errors.h"

OrlindeApplication::OrlindeApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{ }

bool OrlindeApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The stack is the dispatch's: the thrower's own frames are gone by now.
        UncaughtErrors::report(std::current_exception(), UncaughtErrors::currentStack());
        return false;
    }
}
