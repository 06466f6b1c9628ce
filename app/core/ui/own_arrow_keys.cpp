/*
 * Keeps the mark as a dynamic property, looked up from a widget through its parents.
 */
#include "core/ui/own_arrow_keys.h"

#include <QWidget>

namespace {

constexpr auto kOwnsArrowKeys = "orlindeOwnsArrowKeys";

} // namespace

void setOwnsArrowKeys(QWidget* widget)
{
    widget->setProperty(kOwnsArrowKeys, true);
}

bool ownsArrowKeys(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->property(kOwnsArrowKeys).toBool())
            return true;
        // The window's own mark counts; its parent window's does not.
        if (w->isWindow())
            break;
    }
    return false;
}
