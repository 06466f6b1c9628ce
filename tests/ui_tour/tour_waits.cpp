#include "tour_waits.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTest>
#include <QWidget>

namespace {

void handlePostedForTour()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Chart items keep their animations as their own children, outside the widget tree.
QList<QAbstractAnimation*> animationsOf(QWidget* window)
{
    QList<QAbstractAnimation*> found = window->findChildren<QAbstractAnimation*>();
    for (QGraphicsView* view : window->findChildren<QGraphicsView*>()) {
        if (!view->scene())
            continue;
        for (QGraphicsItem* item : view->scene()->items()) {
            if (QGraphicsObject* object = item->toGraphicsObject())
                found += object->findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly);
        }
    }
    return found;
}

bool animationRunning(QWidget* window)
{
    for (const QAbstractAnimation* animation : animationsOf(window)) {
        // A total of -1 is an animation that loops for ever (a spinner): it never ends.
        if (animation->state() == QAbstractAnimation::Running && animation->totalDuration() >= 0)
            return true;
    }
    return false;
}

} // namespace

bool waitForAnimations(QWidget* window, int timeoutMs)
{
    handlePostedForTour();
    const bool stopped = QTest::qWaitFor([window] { return !animationRunning(window); }, timeoutMs);
    // What the last frame of an animation changed is laid out and repainted.
    handlePostedForTour();
    return stopped;
}
