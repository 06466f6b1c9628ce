/*
 * Runs a callback on the later shows of a widget, through an event filter object that the widget
 * owns, so the watcher goes when the widget does.
 */
#include "core/ui/shown_again.h"

#include <QEvent>

namespace {

class ShownAgainWatcher : public QObject {
public:
    // A widget already visible here has had its first showing, so its next show event runs the
    // callback.
    ShownAgainWatcher(QWidget* widget, std::function<void()> callback)
        : QObject(widget)
        , m_callback(std::move(callback))
        , m_shown(widget->isVisible())
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            if (m_shown)
                m_callback();
            m_shown = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_callback;
    bool m_shown;
};

} // namespace

void whenShownAgain(QWidget* widget, std::function<void()> callback)
{
    new ShownAgainWatcher(widget, std::move(callback));
}
