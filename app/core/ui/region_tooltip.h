#pragma once

#include "core/ui/orlinde_tooltip.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class QScreen;

// Puts a tooltip card centred below the anchor (global coordinates) when the screen has room
// for it, else above, kept inside the screen's margin. Shared by every kit tooltip.
void placeTooltipPopup(TooltipPopup* popup, const QRect& anchorGlobal, const QScreen* screen);

// The kit's tooltip for the parts of one widget that are not widgets of their own (the tiles
// of a view, the buttons a row paints): the widget says which tip, if any, lies under the
// pointer and the rectangle it belongs to. The tip shows after the theme's wait once the
// pointer rests on one part, under that part, for as long as it rests there; moving to another
// part starts the wait anew. A press, a wheel turn or leaving the widget hides it. Owned by the
// widget.
class RegionTooltip : public QObject {
    Q_OBJECT
public:
    struct Tip {
        QString message;
        // In the widget's coordinates.
        QRect anchor;

        bool operator==(const Tip&) const = default;
    };
    using TipAt = std::function<std::optional<Tip>(const QPoint&)>;

    // Attaches the tooltip (replacing an earlier one of the same widget) and turns on the
    // widget's mouse tracking.
    static RegionTooltip* attach(QWidget* target, TipAt tipAt, int maxWidth = 320);
    static RegionTooltip* of(const QWidget* target);

    // The part the pointer rests on, while there is one.
    const std::optional<Tip>& current() const { return m_current; }
    // The popup while it is shown, else null.
    TooltipPopup* popup() const { return m_showing.popup(); }
    int waitMs() const { return m_showing.waitMs(); }

    void showNow();
    void hideNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RegionTooltip(QWidget* target, TipAt tipAt, int maxWidth);
    void pointerAt(const QPoint& position);
    void forget();

    QWidget* m_target;
    TipAt m_tipAt;
    int m_maxWidth;
    std::optional<Tip> m_current;
    TooltipShowing m_showing;
};
