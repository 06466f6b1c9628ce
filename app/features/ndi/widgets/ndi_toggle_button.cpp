#include "ndi_toggle_button.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"
#include "core/ui/orlinde_tooltip.h"
#include "features/ndi/providers/ndi_notifier.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

using namespace AppColors;

namespace {

QCoro::Task<void> awaitThenTell(QCoro::Task<void> call, QPointer<NdiToggleButton> button)
{
    co_await std::move(call);
    if (button)
        emit button->toggleFinished();
}

} // namespace

NdiToggleButton::NdiToggleButton(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    NdiNotifier& notifier = container.read(ndiNotifierProvider);
    // Always true; reading it makes the sender ready before the first click.
    notifier.isSupported();
    AppTooltip::attach(this, QString(), AppTooltip::kUnconstrained);
    refresh(notifier.state());
    m_subscription = container.listen(
        ndiNotifierProvider, this, [this](const NdiState& state) { refresh(state); });
}

QRgb NdiToggleButton::iconColor(const NdiState& state, bool isDark)
{
    if (state.isActive)
        return green;
    return withAlpha(isDark ? white : black, 0.45);
}

QString NdiToggleButton::tooltipText(const NdiState& state)
{
    if (state.isActive && state.usingFallbackName())
        return QStringLiteral("Stop NDI broadcast (using fallback name '") + *state.activeName
            + QStringLiteral("')");
    if (state.isActive)
        return QStringLiteral("Stop NDI broadcast");
    if (state.lastError)
        return QStringLiteral("NDI broadcast failed: ") + *state.lastError;
    return QStringLiteral("Broadcast to NDI");
}

QSize NdiToggleButton::sizeHint() const
{
    const int side = int(std::ceil(kIconSize)) + 2 * kPadding;
    return {side, side};
}

void NdiToggleButton::refresh(const NdiState& state)
{
    m_state = state;
    if (AppTooltip* tooltip = AppTooltip::of(this))
        tooltip->setMessage(tooltipText(state));
    update();
}

void NdiToggleButton::toggle()
{
    // Decided by the state this button shows, as the operator saw it when clicking.
    const bool stop = m_state.isActive;
    QPointer<NdiToggleButton> self(this);
    NdiNotifier& notifier = m_container.read(ndiNotifierProvider);
    launch(awaitThenTell(stop ? notifier.stopBroadcast() : notifier.startBroadcast(), self),
        QStringLiteral("ndi-toggle"));
}

void NdiToggleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(highlight, qcolor(withAlpha(m_isDark ? white : black, 0.08)));
    }
    AppIcon::paintIcon(painter, QRectF(kPadding, kPadding, kIconSize, kIconSize),
        QString::fromLatin1(kIconAsset), currentIconColor(), devicePixelRatioF());
}

void NdiToggleButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    toggle();
}

void NdiToggleButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void NdiToggleButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}
