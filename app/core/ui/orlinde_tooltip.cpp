/*
 * Shows a styled tooltip in its own top-level window once the pointer has rested on a widget for
 * the theme's waiting time. An event filter on the target starts and stops a single-shot timer;
 * when it fires, a popup is built for the current message, sized, placed by the target and shown.
 * Leaving, pressing or hiding the target ends both the wait and the popup. Each popup is used once
 * and deletes itself on closing. A wrapper widget offers the same for a child placed inside it.
 */
#include "core/ui/orlinde_tooltip.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/region_tooltip.h"
#include "core/ui/text_scale.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

// Room around the card for its shadow (blur 16, offset 6 downwards).
constexpr int kShadowRoom = 16;

// Escaping comes before the line breaks are put in, otherwise the break tags would be shown as
// text. The message is inserted last, so a percent sign with a digit in it is not taken for a
// placeholder. A line height of 1.4 becomes 140%.
QString htmlFor(const QString& message, double lineHeight)
{
    return QStringLiteral("<div style=\"line-height:%1%;\">%2</div>")
        .arg(qRound(lineHeight * 100))
        .arg(message.toHtmlEscaped().replace(u'\n', QStringLiteral("<br/>")));
}

} // namespace

TooltipPopup::TooltipPopup(const QString& message, int maxWidth, bool isDark)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_label(new QLabel(this))
    , m_isDark(isDark)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The popup has no parent to delete it, so closing it must.
    setAttribute(Qt::WA_DeleteOnClose);
    const AppTooltipTheme theme = AppTheme::tooltipTheme(isDark);

    m_label->setTextFormat(Qt::RichText);
    m_label->setWordWrap(true);
    TextScale::applyStyle(m_label, theme.text);
    m_label->setText(htmlFor(message, theme.text.height.value_or(1.0)));
    // The plain text's width decides: short messages stay on one line, long ones wrap at the
    // limit.
    const QFontMetrics fm(m_label->font());
    int textWidth = 0;
    for (const QString& line : message.split(u'\n'))
        textWidth = std::max(textWidth, fm.horizontalAdvance(line) + 2);
    // Zero or less means no limit from the caller. Lines of 180 and 240 px give 242, and a limit
    // of 200 then makes the longer one wrap.
    if (maxWidth > 0)
        textWidth = std::min(textWidth, maxWidth);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        textWidth = std::min(textWidth, screen->availableGeometry().width() - 4 * theme.margin);
    // An empty message or a very narrow screen still leaves a valid width.
    textWidth = std::max(textWidth, 1);
    m_label->setFixedSize(textWidth, m_label->heightForWidth(textWidth));

    auto* layout = new QVBoxLayout(this);
    const int border = static_cast<int>(std::ceil(theme.borderWidth));
    // The shadow room counted here is taken off again in cardRect, so both must use the same
    // constant. A fractional border is rounded up: 1.5 takes 2 px.
    layout->setContentsMargins(kShadowRoom + theme.paddingHorizontal + border,
        kShadowRoom + theme.paddingVertical + border,
        kShadowRoom + theme.paddingHorizontal + border,
        kShadowRoom + theme.paddingVertical + border);
    layout->addWidget(m_label);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QRect TooltipPopup::cardRect() const
{
    return rect().adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
}

void TooltipPopup::paintEvent(QPaintEvent*)
{
    const AppTooltipTheme theme = AppTheme::tooltipTheme(m_isDark);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(cardRect())
                            .adjusted(theme.borderWidth / 2, theme.borderWidth / 2,
                                -theme.borderWidth / 2, -theme.borderWidth / 2);
    // A soft shadow from a few widening, fading outlines below the card.
    const int steps = 8;
    // The widest shape comes first and the narrower ones stack on it, so the shadow is darkest
    // near the card. With a blur of 16 the spreads run 8, 7, down to 1; with an offset of 6 the
    // shadow reaches 14 px below the card, within the 16 px of room.
    for (int i = steps; i >= 1; --i) {
        const double spread = theme.shadowBlur / 2 * i / steps;
        QPainterPath shadow;
        shadow.addRoundedRect(
            card.translated(0, theme.shadowOffsetY).adjusted(-spread, -spread, spread, spread),
            theme.radius + spread, theme.radius + spread);
        painter.fillPath(shadow,
            qcolor(withAlpha(theme.shadowColor, qAlpha(theme.shadowColor) / 255.0 / steps * 0.9)));
    }
    QPainterPath path;
    path.addRoundedRect(card, theme.radius, theme.radius);
    painter.fillPath(path, qcolor(theme.background));
    painter.setPen(QPen(qcolor(theme.borderColor), theme.borderWidth));
    painter.drawPath(path);
}

TooltipShowing::TooltipShowing(std::function<void()> waited)
{
    const AppTooltipTheme theme = AppTheme::tooltipTheme(false);
    m_waitMs = theme.waitMs;
    m_wait = appClock().createTimer(TimerMode::singleShot, std::move(waited));
}

void TooltipShowing::startWait()
{
    m_wait->start(std::chrono::milliseconds(m_waitMs));
}

void TooltipShowing::stopWait()
{
    m_wait->stop();
}

bool TooltipShowing::isWaiting() const
{
    return m_wait->isActive();
}

// Hiding first keeps at most one popup per object, and an empty message thus also clears the old
// one. The anchor is in the target's coordinates. The target may have been hidden during the wait,
// hence the visibility check.
void TooltipShowing::show(
    QWidget* target, const QString& message, const QRect& anchor, int maxWidth)
{
    hide();
    if (message.isEmpty() || !target->isVisible())
        return;
    m_popup = new TooltipPopup(message, maxWidth, AppThemeApplier::isDark(target));
    // Placing works with the popup's size, so the size is settled first.
    m_popup->adjustSize();
    placeTooltipPopup(
        m_popup, QRect(target->mapToGlobal(anchor.topLeft()), anchor.size()), target->screen());
    m_popup->show();
}

void TooltipShowing::hide()
{
    if (m_popup)
        m_popup->close();
    // Closing only schedules the deletion, so the pointer is dropped at once.
    m_popup = nullptr;
}

// The target is the parent and so deletes the tooltip with itself. The object name must match the
// one that of() searches for.
AppTooltip::AppTooltip(QWidget* target, const QString& message, int maxWidth)
    : QObject(target)
    , m_target(target)
    , m_message(message)
    , m_maxWidth(maxWidth)
    , m_showing([this] { showNow(); })
{
    target->setAttribute(Qt::WA_Hover);
    target->installEventFilter(this);
    setObjectName(QStringLiteral("orlindeTooltip"));
}

AppTooltip* AppTooltip::attach(QWidget* target, const QString& message, int maxWidth)
{
    if (!target)
        return nullptr;
    // Without this, two filters on one target would each open a popup.
    if (AppTooltip* old = of(target))
        delete old;
    return new AppTooltip(target, message, maxWidth);
}

AppTooltip* AppTooltip::of(const QWidget* target)
{
    // Only direct children count, so a tooltip on a nested widget is not mistaken for this one's.
    return target ? target->findChild<AppTooltip*>(
               QStringLiteral("orlindeTooltip"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// A wait under way goes on and will show the new message, as the text is read when the timer
// fires. An open popup is closed and not reopened here.
void AppTooltip::setMessage(const QString& message)
{
    m_message = message;
    m_showing.hide();
}

void AppTooltip::showNow()
{
    m_showing.show(m_target, m_message, m_target->rect(), m_maxWidth);
}

void AppTooltip::hideNow()
{
    m_showing.hide();
}

bool AppTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        // One entry can bring both Enter and HoverEnter; the second must not restart the wait.
        if (!m_showing.popup() && !m_showing.isWaiting())
            m_showing.startWait();
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        m_showing.stopWait();
        hideNow();
        break;
    case QEvent::ToolTip:
        return true; // ours replaces Qt's own
    default:
        break;
    }
    return false;
}

// The tooltip sits on the wrapper, whose layout has no margins, so its area is that of the child.
// A null child leaves the wrapper empty.
OrlindeTooltip::OrlindeTooltip(
    const QString& message, QWidget* child, int maxWidth, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    m_tooltip = AppTooltip::attach(this, message, maxWidth);
}
