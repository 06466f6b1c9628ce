/*
 * Turns the pointer's movement over one widget into a tooltip for the part beneath it. An event
 * filter feeds positions to pointerAt(), which asks the widget's callback for a tip and, when the
 * answer changes, drops the old tip and starts the wait. When the wait ends, showNow() shows the
 * tip held in m_current. Placing a card on the screen is a separate function that uses none of
 * this state.
 */
#include "core/ui/region_tooltip.h"

#include "core/style/app_theme.h"

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

void placeTooltipPopup(TooltipPopup* popup, const QRect& anchorGlobal, const QScreen* screen)
{
    const AppTooltipTheme theme = AppTheme::tooltipTheme(false);
    const QRect card = popup->cardRect();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 100000, 100000);
    const int gap = 4;
    int cardX = anchorGlobal.center().x() - card.width() / 2;
    // With a right edge at 1919, a margin of 8 and a card of 200, the card starts at 1711 at most.
    // The left limit is applied last, so it wins when the card is too wide for the screen.
    cardX = std::max(
        area.left() + theme.margin, std::min(cardX, area.right() - theme.margin - card.width()));
    int cardY = anchorGlobal.bottom() + 1 + gap;
    if (cardY + card.height() > area.bottom() - theme.margin)
        cardY = anchorGlobal.top() - gap - card.height();
    // The popup is larger than its card by the shadow margins, so the card's offset is taken off.
    popup->move(cardX - card.left(), cardY - card.top());
}

RegionTooltip::RegionTooltip(QWidget* target, TipAt tipAt, int maxWidth)
    : QObject(target)
    , m_target(target)
    , m_tipAt(std::move(tipAt))
    , m_maxWidth(maxWidth)
    , m_showing([this] { showNow(); })
{
    target->setAttribute(Qt::WA_Hover);
    target->setMouseTracking(true);
    target->installEventFilter(this);
    // of() finds the tooltip by this name.
    setObjectName(QStringLiteral("regionTooltip"));
}

RegionTooltip* RegionTooltip::attach(QWidget* target, TipAt tipAt, int maxWidth)
{
    if (!target)
        return nullptr;
    // Deleted before the new one is made, so the widget never has two filters at work.
    if (RegionTooltip* old = of(target))
        delete old;
    return new RegionTooltip(target, std::move(tipAt), maxWidth);
}

RegionTooltip* RegionTooltip::of(const QWidget* target)
{
    return target ? target->findChild<RegionTooltip*>(
               QStringLiteral("regionTooltip"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void RegionTooltip::showNow()
{
    if (m_current)
        m_showing.show(m_target, m_current->message, m_current->anchor, m_maxWidth);
    else
        m_showing.hide();
}

void RegionTooltip::hideNow()
{
    m_showing.hide();
}

void RegionTooltip::forget()
{
    m_showing.stopWait();
    m_current.reset();
    hideNow();
}

void RegionTooltip::pointerAt(const QPoint& position)
{
    std::optional<Tip> tip = m_tipAt ? m_tipAt(position) : std::nullopt;
    if (tip && tip->message.isEmpty())
        tip.reset();
    // Moving within the same part neither restarts the wait nor brings back a tip that a press has
    // hidden, since the press leaves m_current set.
    if (tip == m_current)
        return;
    forget();
    m_current = std::move(tip);
    if (m_current)
        m_showing.startWait();
}

bool RegionTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
        pointerAt(static_cast<QEnterEvent*>(event)->position().toPoint());
        break;
    case QEvent::MouseMove:
        // Moves with a button held are drags and do not change the tip.
        if (!static_cast<QMouseEvent*>(event)->buttons())
            pointerAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A press never shows the tip; it comes back only on another part.
        m_showing.stopWait();
        hideNow();
        break;
    case QEvent::Leave:
    case QEvent::Wheel:
    case QEvent::Hide:
        forget();
        break;
    case QEvent::ToolTip:
        return true; // ours replaces Qt's own
    default:
        break;
    }
    return false;
}
