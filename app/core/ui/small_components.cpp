/*
 * Small painted widgets: an alignment icon, a checkerboard, a loader and two click-feedback boxes.
 * The first two repaint only when a setter brings a different value. The other three each own a
 * QVariantAnimation whose every value change asks for a repaint, and the paint code works out
 * colours and positions from the animation's current value. The click-feedback boxes run the
 * caller's callback from the mouse release, and that callback may delete the widget.
 */
#include "core/ui/small_components.h"

#include "core/async/clock.h"
#include "core/style/checkerboard_painter.h"
#include "core/style/curves.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/orlinde_tooltip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

using namespace AppColors;

// --- VerticalAlignIcon ---------------------------------------------------------------------

VerticalAlignIcon::VerticalAlignIcon(
    VerticalAlignSlot position, QRgb color, int size, QWidget* parent)
    : QWidget(parent)
    , m_position(position)
    , m_color(color)
    , m_size(size)
{
    setFixedSize(size, size);
}

void VerticalAlignIcon::setPosition(VerticalAlignSlot position)
{
    if (m_position == position)
        return;
    m_position = position;
    update();
}

void VerticalAlignIcon::setColor(QRgb color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void VerticalAlignIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    VerticalAlignIconPainter::paint(painter, m_position, m_size, m_color);
}

// --- CheckerboardBackground ------------------------------------------------------------------

CheckerboardBackground::CheckerboardBackground(double cellSize, QWidget* parent)
    : QWidget(parent)
    , m_cellSize(cellSize)
{ }

void CheckerboardBackground::setCellSize(double cellSize)
{
    if (m_cellSize == cellSize)
        return;
    m_cellSize = cellSize;
    update();
}

void CheckerboardBackground::paintEvent(QPaintEvent*)
{
    // The last row and column are whole squares; the widget's own bounds clip them.
    QPainter painter(this);
    CheckerboardPainter::paint(painter, size(), m_cellSize);
}

// --- BouncingDotsLoader ----------------------------------------------------------------------

namespace {

// Each dot takes 12 + 2 * 4 = 20 px across, so three of them fill the 60 px of the size hint.
constexpr double kDotSize = 12;
constexpr double kDotMargin = 4;
constexpr double kDotRise = 8;

} // namespace

BouncingDotsLoader::BouncingDotsLoader(QWidget* parent)
    : QWidget(parent)
    , m_controller(new QVariantAnimation(this))
{
    m_controller->setStartValue(0.0);
    m_controller->setEndValue(1.0);
    m_controller->setDuration(kCycleMs);
    // Loops until stopped, so showEvent() and hideEvent() decide when it runs and a hidden loader
    // asks for no repaints.
    m_controller->setLoopCount(-1);
    connect(m_controller, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumSize(sizeHint());
}

// Each dot runs 0.2 of a cycle ahead of the one to its left, and half a sine wave lifts it from
// rest to the peak and back. At v = 0.3 dot 1 has p = 0.5 and s = 1, so it is raised 8 px at alpha
// 1; dot 2 peaked at v = 0.1 and dot 0 follows at v = 0.5.
BouncingDotsLoader::Dot BouncingDotsLoader::dotAt(double v, int i)
{
    const double p = std::fmod(v + 0.2 * i, 1.0);
    const double s = std::sin(std::numbers::pi * p);
    return {kDotRise * s, 0.5 + 0.5 * s};
}

void BouncingDotsLoader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double v = m_controller->currentValue().toDouble();
    const QRgb primary = palette().color(QPalette::Highlight).rgba();
    const double rowWidth = 3 * (kDotSize + 2 * kDotMargin);
    const double left = (width() - rowWidth) / 2;
    // The dots rest low in the 24 px row so that the full rise stays inside it.
    const double restTop = height() - kDotSize - (24 - kDotSize - kDotRise) / 2;
    // At a height of 24, restTop is 24 - 12 - 2 = 10, so a dot travels between y = 10 and y = 2
    // and keeps 2 px free above and below.
    for (int i = 0; i < 3; ++i) {
        const Dot dot = dotAt(v, i);
        painter.setBrush(qcolor(withAlpha(primary, dot.alpha)));
        const double x = left + kDotMargin + i * (kDotSize + 2 * kDotMargin);
        painter.drawEllipse(QRectF(x, restTop - dot.raise, kDotSize, kDotSize));
    }
}

void BouncingDotsLoader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_controller->state() != QAbstractAnimation::Running)
        m_controller->start();
}

void BouncingDotsLoader::hideEvent(QHideEvent* event)
{
    m_controller->stop();
    QWidget::hideEvent(event);
}

// --- FlashIconAction -------------------------------------------------------------------------

namespace {

constexpr int kFlashPadding = 6;
constexpr double kFlashRadius = 8;

} // namespace

FlashIconAction::FlashIconAction(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_flash(new QVariantAnimation(this))
{
    m_flash->setStartValue(0.0);
    m_flash->setEndValue(1.0);
    m_flash->setDuration(m_params.flashDurationMs);
    m_flash->setEasingCurve(Curves::easeOut());
    connect(m_flash, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // sizeHint() reads m_params.size, so this depends on m_params being initialised first.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    if (isEnabledAction())
        setCursor(Qt::PointingHandCursor);
    if (!m_params.tooltip.isEmpty())
        AppTooltip::attach(this, m_params.tooltip, AppTooltip::kUnconstrained);
}

QSize FlashIconAction::sizeHint() const
{
    // Rounded up so that a fractional icon still fits between the paddings: 18 gives 18 + 12 = 30,
    // and 18.5 gives 19 + 12 = 31.
    const int side = static_cast<int>(std::ceil(m_params.size)) + 2 * kFlashPadding;
    return {side, side};
}

// A disabled action shows its colour at alpha 0.3, and one not yet clicked shows it plain. After a
// click the colour runs from green at t = 0 to its own at t = 1, where it stays once the animation
// has stopped.
QRgb FlashIconAction::currentIconColor() const
{
    if (!isEnabledAction())
        return withAlpha(m_params.color, 0.3);
    if (!m_flashed)
        return m_params.color;
    // Before the first frame of a restarted animation its value is still the start.
    const double t = m_flash->state() == QAbstractAnimation::Running
        ? m_flash->currentValue().toDouble()
        : 1.0;
    return lerp(green, m_params.color, t);
}

void FlashIconAction::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered && isEnabledAction()) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()), kFlashRadius, kFlashRadius);
        painter.fillPath(
            highlight, qcolor(withAlpha(palette().color(QPalette::WindowText).rgba(), 0.08)));
    }
    AppIcon::paintIcon(painter, QRectF(kFlashPadding, kFlashPadding, m_params.size, m_params.size),
        m_params.assetPath, currentIconColor(), devicePixelRatioF());
}

void FlashIconAction::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isEnabledAction() || event->button() != Qt::LeftButton || !rect().contains(event->pos())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // onTap may delete this widget, for instance by closing the panel it sits in; the members
    // below must not be touched then.
    QPointer<FlashIconAction> alive(this);
    m_params.onTap();
    if (!alive)
        return;
    ++m_flashCount;
    m_flashed = true;
    // Every click starts the fade again from green.
    m_flash->stop();
    m_flash->start();
    update();
}

void FlashIconAction::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void FlashIconAction::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// --- FlashOnTapIcon --------------------------------------------------------------------------

FlashOnTapIcon::FlashOnTapIcon(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_glow(new QVariantAnimation(this))
{
    // Both ends stay 0 until the first tap; setGlowing() sets the ends of each fade.
    m_glow->setDuration(m_params.flashDurationMs);
    m_glow->setEasingCurve(Curves::easeOut());
    m_glow->setStartValue(0.0);
    m_glow->setEndValue(0.0);
    connect(m_glow, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the child to the layout makes this widget its parent, and so its owner.
    if (m_params.child)
        layout->addWidget(m_params.child);
    if (m_params.onTap)
        setCursor(Qt::PointingHandCursor);
}

// Here g is the strength of the glow: the animated value during a fade, otherwise the end that
// m_glowing stands for. Full strength is flashColor at alpha 0.3.
QRgb FlashOnTapIcon::backgroundColor() const
{
    const double g = m_glow->state() == QAbstractAnimation::Running
        ? m_glow->currentValue().toDouble()
        : (m_glowing ? 1.0 : 0.0);
    return lerp(transparent, withAlpha(m_params.flashColor, 0.3), g);
}

void FlashOnTapIcon::paintEvent(QPaintEvent*)
{
    const QRgb background = backgroundColor();
    if (qAlpha(background) == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), m_params.borderRadius, m_params.borderRadius);
    painter.fillPath(box, qcolor(background));
}

void FlashOnTapIcon::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_params.onTap && event->button() == Qt::LeftButton && rect().contains(event->pos()))
        handleTap();
    else
        QWidget::mouseReleaseEvent(event);
}

void FlashOnTapIcon::setOnTap(std::function<void()> onTap)
{
    m_params.onTap = std::move(onTap);
    setCursor(m_params.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Lights the box before onTap runs and books the fade-out for flashDurationMs after it returns. A
// further tap while the box is glowing does not prolong it: setGlowing(true) returns early and the
// first tap's timer still ends the glow. With 220 ms and taps at 0 and 100, it starts to fade at
// about 220.
void FlashOnTapIcon::handleTap()
{
    setGlowing(true);
    QPointer<FlashOnTapIcon> alive(this);
    m_params.onTap();
    if (!alive)
        return;
    // The timer dies with the widget, so a widget removed meanwhile is never touched.
    appClock().singleShot(
        std::chrono::milliseconds(m_params.flashDurationMs), this, [this] { setGlowing(false); });
}

// A fade starts from the strength on show, so turning round half-way causes no jump: switched off
// at 0.6, it runs from 0.6 down to 0.
void FlashOnTapIcon::setGlowing(bool glowing)
{
    if (m_glowing == glowing)
        return;
    // Read before m_glowing changes and the animation stops, since both decide which value is
    // taken.
    const double from = m_glow->state() == QAbstractAnimation::Running
        ? m_glow->currentValue().toDouble()
        : (m_glowing ? 1.0 : 0.0);
    m_glowing = glowing;
    m_glow->stop();
    m_glow->setStartValue(from);
    m_glow->setEndValue(glowing ? 1.0 : 0.0);
    m_glow->start();
    update();
}
