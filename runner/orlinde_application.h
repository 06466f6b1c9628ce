#pragma once

#include <QApplication>

// The program's application object. An exception that escapes an event handler or slot ends at
// the event dispatch: it is reported once (UncaughtErrors) with the stack of the dispatch, the
// event counts as not handled, and the program keeps running.
class OrlindeApplication : public QApplication {
    Q_OBJECT
public:
    OrlindeApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
