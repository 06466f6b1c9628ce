/*
 * Draws a pill of four small squares and turns clicks on them into the owner's actions. The pill
 * lays out the squares, gives each a paint function and its actions, and pushes new values into
 * them through refresh. The paint functions read the pill's current values each time they run, so
 * a change of values needs only a repaint. A square sorts presses into tap, double tap and long
 * press with two timers, one for the hold and one for the wait after a first tap. No click changes
 * the values here: the ring moves only when the owner calls setValues.
 */
#include "bg_image_pill_button.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/checkerboard_painter.h"
#include "core/ui/app_icon.h"
#include "core/ui/orlinde_tooltip.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>

using namespace AppColors;

namespace {

constexpr double kOnBorder = 5;
constexpr double kOnRadius = 7;
constexpr int kPad = 4;

QRgb pillIconColor(bool dark)
{
    return dark ? white : black;
}

} // namespace

// ---- PillSquare ----

PillSquare::PillSquare(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
    : QWidget(parent)
    , m_paint(std::move(paint))
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(BgImagePillButton::kSquare, BgImagePillButton::kSquare);
    setCursor(Qt::PointingHandCursor);
    // Attached with an empty text so that refresh can later find the tooltip on the square and
    // fill in the message.
    AppTooltip::attach(this, QString());
}

// Defined here, where clock.h is included, because the header only forward-declares ClockTimer and
// a unique_ptr needs the complete type to delete it.
PillSquare::~PillSquare() = default;

void PillSquare::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

// Sets a flag of the square's own and leaves QWidget's enabled state alone. The press and release
// handlers test the flag themselves.
void PillSquare::setEnabledSquare(bool enabled)
{
    m_enabled = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void PillSquare::setActions(std::function<void()> onTap, std::function<void()> onDoubleOrLong)
{
    m_onTap = std::move(onTap);
    m_onDoubleOrLong = std::move(onDoubleOrLong);
}

void PillSquare::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_enabled)
        painter.setOpacity(0.35);
    m_paint(painter, QRectF(rect()));
    if (m_on) {
        // The ring is drawn at full opacity even if the square below it was dimmed.
        painter.setOpacity(1);
        QPen pen(qcolor(green), kOnBorder);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the border to keep the ring
        // inside the widget. With a border of 5 the inset is 2.5, and the radius of 7 - 2.5 = 4.5
        // gives the outer edge a radius of 7.
        const double inset = kOnBorder / 2;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
            kOnRadius - inset, kOnRadius - inset);
    }
}

// The second press of a double click also arrives here, since QWidget's mouseDoubleClickEvent
// calls mousePressEvent by default.
void PillSquare::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_enabled) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_longFired = false;
    // Without a second action there is no long press to detect, so no hold timer is started.
    if (!m_onDoubleOrLong)
        return;
    m_hold = appClock().createTimer(TimerMode::singleShot, [this] {
        m_longFired = true;
        // Drops a first tap that is still waiting, so that a tap followed by a hold reports the
        // long press alone.
        m_tapWait.reset();
        if (m_onDoubleOrLong)
            m_onDoubleOrLong();
    });
    m_hold->start(
        std::chrono::milliseconds(QGuiApplication::styleHints()->mousePressAndHoldInterval()));
}

void PillSquare::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_enabled) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Ends the hold before anything else, so a short press can't turn into a long one after the
    // button is up. A release after a long press, or one that slid off the square, is not a tap.
    m_hold.reset();
    if (m_longFired || !rect().contains(event->pos()))
        return;
    // With no double action the tap is reported at once, so two quick clicks count as two taps.
    if (!m_onDoubleOrLong) {
        if (m_onTap)
            m_onTap();
        return;
    }
    if (m_tapWait) {
        // The second tap inside the interval: a double tap, and no single tap.
        m_tapWait.reset();
        m_onDoubleOrLong();
        return;
    }
    m_tapWait = appClock().createTimer(TimerMode::singleShot, [this] {
        // Moving the timer into a local empties m_tapWait, so the next tap counts as a first one,
        // and keeps the timer alive while onTap runs.
        auto done = std::move(m_tapWait);
        if (m_onTap)
            m_onTap();
    });
    m_tapWait->start(
        std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
}

// ---- BgImagePillButton ----

BgImagePillButton::BgImagePillButton(Values values, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_values(values)
    , m_actions(std::move(actions))
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    m_squares[0] = new PillSquare(
        [this](QPainter& painter, const QRectF& box) {
            // The square is 26 wide and the ring takes 5 on each side, which leaves 16: the
            // checkerboard fills that opening when on and shrinks to 14 when off.
            const double side = transparentOn() ? 16 : 14;
            const QRectF cell(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
            // The clip and the shift must be undone, because the square draws its ring with the
            // same painter afterwards.
            painter.save();
            QPainterPath clip;
            clip.addRoundedRect(cell, 2, 2);
            painter.setClipPath(clip);
            painter.translate(cell.topLeft());
            CheckerboardPainter::paint(painter, cell.size(), 4);
            painter.restore();
        },
        this);
    m_squares[1] = new PillSquare(
        [this](QPainter& painter, const QRectF& box) {
            const QRectF swatch
                = solidOn() ? box : QRectF(box.center() - QPointF(7, 7), QSizeF(14, 14));
            // The half-pixel inset below puts the 1-pixel outline on pixel centres, which keeps
            // its straight edges sharp.
            painter.setPen(QPen(qcolor(withAlpha(pillIconColor(m_values.isDark), 0.35)), 1));
            painter.setBrush(qcolor(m_values.color));
            painter.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5),
                solidOn() ? kOnRadius : 3, solidOn() ? kOnRadius : 3);
        },
        this);
    m_squares[2] = new PillSquare(
        [this](QPainter& painter, const QRectF& box) {
            AppIcon::paintIcon(painter, QRectF(box.center() - QPointF(9, 9), QSizeF(18, 18)),
                QString::fromLatin1(kPicIcon), pillIconColor(m_values.isDark), devicePixelRatioF());
        },
        this);
    m_squares[3] = new PillSquare(
        [this](QPainter& painter, const QRectF& box) {
            // The icon shows the mode a tap would switch to, not the current one: fill mode shows
            // the fit icon.
            const char* asset = m_values.fitMode == BgFitMode::fill ? kFitIcon : kFillIcon;
            AppIcon::paintIcon(painter, QRectF(box.center() - QPointF(9, 9), QSizeF(18, 18)),
                QString::fromLatin1(asset), pillIconColor(m_values.isDark), devicePixelRatioF());
        },
        this);
    for (int i = 0; i < 4; ++i) {
        m_squares[i]->setObjectName(QStringLiteral("bgSquare%1").arg(i));
        // The squares start 26 + 6 = 32 apart, at 4, 36, 68 and 100. The last ends at 126, and the
        // padding of 4 makes up the 130 that sizeHint gives for the width.
        m_squares[i]->move(kPad + i * (kSquare + kGap), kPad);
    }
    m_squares[0]->setActions(
        [this] {
            if (m_actions.onTransparent)
                m_actions.onTransparent();
        },
        {});
    m_squares[1]->setActions(
        [this] {
            if (m_actions.onSolid)
                m_actions.onSolid();
        },
        [this] {
            if (m_actions.onPickColor)
                m_actions.onPickColor();
        });
    m_squares[2]->setActions(
        [this] {
            if (m_actions.onImage)
                m_actions.onImage();
        },
        [this] {
            if (m_actions.onPickImage)
                m_actions.onPickImage();
        });
    m_squares[3]->setActions(
        [this] {
            if (imageOn() && m_actions.onToggleFit)
                m_actions.onToggleFit();
        },
        {});
    refresh();
}

QSize BgImagePillButton::sizeHint() const
{
    return {2 * kPad + 4 * kSquare + 3 * kGap, 2 * kPad + kSquare};
}

void BgImagePillButton::setValues(const Values& values)
{
    if (values == m_values)
        return;
    m_values = values;
    refresh();
}

QString BgImagePillButton::tooltipOf(int square) const
{
    switch (square) {
    case 0:
        return QStringLiteral("Transparent background — text only, for OBS / NDI or the browser "
                              "display. A normal projector / cast shows text on black.");
    case 1:
        return QStringLiteral(
            "Solid colour background · double-tap or long-press to pick a colour");
    case 2:
        return m_values.hasImage
            ? QStringLiteral("Tap to use last image · double-tap or long-press to change")
            : QStringLiteral("Choose a background image");
    // Covers the fit square, index 3, along with any index outside 0 to 3.
    default:
        if (!imageOn())
            return QStringLiteral("Select an image first");
        return m_values.fitMode == BgFitMode::fill
            ? QStringLiteral("Switch to Fit — image fits with blurred backdrop")
            : QStringLiteral("Switch to Fill — image covers the canvas");
    }
}

// At most one of the first three squares is on. In image mode with no image none is, and the fit
// square is disabled; video mode counts as image even when hasImage is false.
void BgImagePillButton::refresh()
{
    m_squares[0]->setOn(transparentOn());
    m_squares[1]->setOn(solidOn());
    m_squares[2]->setOn(imageOn());
    m_squares[3]->setOn(false);
    m_squares[3]->setEnabledSquare(imageOn());
    for (int i = 0; i < 4; ++i) {
        if (AppTooltip* tooltip = AppTooltip::of(m_squares[i]))
            tooltip->setMessage(tooltipOf(i));
        // setOn skips its repaint when the flag is unchanged, yet the colour, theme or fit mode
        // may still have changed, so each square is repainted here.
        m_squares[i]->update();
    }
    update();
}

void BgImagePillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(withAlpha(pillIconColor(m_values.isDark), 0.35)), 1));
    painter.setBrush(qcolor(withAlpha(sky, 0.12)));
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPillRadius, kPillRadius);
}
