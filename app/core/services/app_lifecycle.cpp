/*
 * Merges the application's and the window's hidden flags into one state: each setter notes
 * isHidden() before changing its flag, and update() signals only if the result flipped.
 */
#include "core/services/app_lifecycle.h"

#include <QGuiApplication>

AppLifecycle::AppLifecycle(QObject* parent)
    : QObject(parent)
{
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
            &AppLifecycle::setApplicationState);
    }
}

void AppLifecycle::setApplicationState(Qt::ApplicationState state)
{
    const bool was = isHidden();
    m_appHidden = state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended;
    update(was);
}

void AppLifecycle::setWindowHidden(bool hidden)
{
    const bool was = isHidden();
    m_windowHidden = hidden;
    update(was);
}

void AppLifecycle::update(bool wasHidden)
{
    // Suspending the application while the window is minimised goes from true to true, so hidden()
    // is not emitted twice.
    if (wasHidden == isHidden())
        return;
    if (isHidden())
        emit hidden();
    else
        emit shown();
}

const ObjectProvider<AppLifecycle> appLifecycleProvider {
    "appLifecycleProvider", [](Ref&) { return std::make_unique<AppLifecycle>(); }};
