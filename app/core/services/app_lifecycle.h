#pragma once

#include "platform/state/provider.h"

#include <QObject>

// Whether the program is on screen, told as the two moments that matter to work that must not
// run behind the person's back: hidden (or paused) and shown again (or resumed). Only the
// application being hidden or suspended, or the main window being hidden or minimised, counts
// as hidden; focus moving to another program (active to inactive and back) changes nothing, or
// every click elsewhere would look like a return.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // Follows QGuiApplication::applicationStateChanged when there is a QGuiApplication.
    explicit AppLifecycle(QObject* parent = nullptr);

    // The application's state as the platform reports it.
    void setApplicationState(Qt::ApplicationState state);
    // The main window was hidden or minimised (true), or is on screen again (false).
    void setWindowHidden(bool hidden);

    bool isHidden() const { return m_appHidden || m_windowHidden; }

signals:
    void hidden();
    void shown();

private:
    void update(bool wasHidden);

    bool m_appHidden = false;
    bool m_windowHidden = false;
};

// The one lifecycle of the program; the start-up tells it about the main window.
extern const ObjectProvider<AppLifecycle> appLifecycleProvider;
