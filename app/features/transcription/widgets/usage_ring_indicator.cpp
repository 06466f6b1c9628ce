/*
 * Keeps a small ring and its tooltip in step with the session usage. A provider change, or a
 * one-second tick during a session, calls refresh(), which sets visibility and tooltip, then
 * stores the fraction and colour and asks for a repaint only if one of them changed. paintEvent()
 * draws from those stored values alone, and the static paintRing() does the geometry without
 * touching the widget.
 */
#include "features/transcription/widgets/usage_ring_indicator.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/orlinde_tooltip.h"
#include "features/transcription/models/usage_ring_figures.h"
#include "features/transcription/providers/session_usage_notifier.h"

#include <QPainter>
#include <QtMath>

using namespace std::chrono_literals;

UsageRingIndicator::UsageRingIndicator(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_clock(container.read(clockProvider))
{
    setFixedSize(kBoxSize, kBoxSize);
    // Attached with no message so that refresh() has a tooltip to fill.
    AppTooltip::attach(this, QString());
    m_subscription = container.listen(sessionUsageProvider, this, [this] { refresh(); });
    // Outside a session the time left does not depend on the clock, so a tick only redraws
    // while one runs.
    m_tick = m_clock.createTimer(TimerMode::repeating, [this] {
        if (m_container.read(sessionUsageProvider).state().hasRunningSession())
            refresh();
    });
    m_tick->start(1s);
    refresh();
}

UsageRingIndicator::~UsageRingIndicator() = default;

QString UsageRingIndicator::tooltipText() const
{
    const AppTooltip* tip = AppTooltip::of(this);
    return tip ? tip->message() : QString();
}

void UsageRingIndicator::refresh()
{
    const SessionUsageState& usage = m_container.read(sessionUsageProvider).state();
    const qint64 now = m_clock.wallMs();
    // A widget without a parent would become a window of its own when shown.
    const bool shown = UsageRingFigures::isShown(usage);
    if (shown == isHidden() && (!shown || parentWidget()))
        setVisible(shown);
    // Done ahead of the early return below, because the text may change while the fraction and
    // colour stay the same.
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(UsageRingFigures::tooltip(usage, now));
    const double fraction = UsageRingFigures::fractionLeft(usage, now);
    const QRgb level = UsageRingFigures::levelColor(fraction);
    if (fraction == m_fraction && level == m_level)
        return;
    m_fraction = fraction;
    m_level = level;
    update();
}

void UsageRingIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppThemeApplier::isDark(this);
    const QRgb track = AppColors::withAlpha(dark ? AppColors::white : AppColors::black, 0.22);
    // Centres the ring: (40 - 22) / 2 leaves 9 px on each side.
    const QRectF box(
        (width() - kRingSize) / 2.0, (height() - kRingSize) / 2.0, kRingSize, kRingSize);
    paintRing(painter, box, m_fraction, m_level, track);
}

void UsageRingIndicator::paintRing(
    QPainter& painter, const QRectF& box, double fractionLeft, QRgb level, QRgb track)
{
    const double half = kStrokeWidth / 2;
    // The pen straddles its path, so the radius shrinks by half the stroke to stay inside the box:
    // 22 px gives 11 - 3 = 8, and the stroke covers 5 to 11 px from the centre.
    const double radius = std::min(box.width(), box.height()) / 2 - half;
    if (radius <= 0)
        return;
    const QPointF centre = box.center();
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // The painter belongs to the caller, so each exit from here on restores its pen and brush.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(AppColors::qcolor(track), kStrokeWidth));
    painter.drawEllipse(circle);
    if (fractionLeft <= 0) {
        painter.restore();
        return;
    }
    // A flat cap ends the arc exactly at 12 o'clock; QPen's default square cap would run past it.
    painter.setPen(QPen(AppColors::qcolor(level), kStrokeWidth, Qt::SolidLine, Qt::FlatCap));
    if (fractionLeft >= 1) {
        painter.drawEllipse(circle);
        painter.restore();
        return;
    }
    // Angles run clockwise from 3 o'clock on the screen; the arc ends at 12 o'clock and its
    // head, a round dot, moves clockwise towards it as the quota is used.
    const double start = (1 - fractionLeft) * 2 * M_PI - M_PI / 2 + half / radius;
    // Below about 6 % left the dot alone is longer than the share, and the clamp keeps the arc
    // from running backwards.
    const double sweep = std::max(0.0, fractionLeft * 2 * M_PI - half / radius);
    // Qt counts angles counter-clockwise in sixteenths of a degree.
    painter.drawArc(
        circle, qRound(-qRadiansToDegrees(start) * 16), qRound(-qRadiansToDegrees(sweep) * 16));
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::qcolor(level));
    const QPointF head(
        centre.x() + radius * std::cos(start), centre.y() + radius * std::sin(start));
    painter.drawEllipse(head, half, half);
    painter.restore();
}
