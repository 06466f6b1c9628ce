/*
 * Draws a turning ring, as a widget of its own or as the icon of a button. AppSpinner and
 * ButtonSpinner each run an endless animation from 0 to 360 degrees and pass the angle to the
 * static paintRing(). The widget repaints itself and turns only between its show and hide events,
 * while the button version renders a pixmap for each step and must be told when to start and stop.
 */
#include "core/ui/app_spinner.h"

#include "core/style/app_colors.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>

using namespace AppColors;

AppSpinner::AppSpinner(int size, QRgb color, double strokeWidth, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(color)
    , m_stroke(strokeWidth)
    , m_turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("appSpinner"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(kTurnMs);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        update();
    });
}

void AppSpinner::setColor(QRgb color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

bool AppSpinner::isTurning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void AppSpinner::paintRing(
    QPainter& painter, const QRectF& box, QRgb color, double strokeWidth, double angle)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its line, so half the stroke is taken off each side to stay in the box:
    // stroke 3 in a 24 px box gives a ring 21 px across.
    const double inset = strokeWidth / 2;
    const QRectF ring = box.adjusted(inset, inset, -inset, -inset);
    // The faint full ring keeps the colour's own transparency: 0.22 for an opaque colour, about
    // 0.11 for a half transparent one.
    painter.setPen(QPen(qcolor(withAlpha(color, 0.22 * qAlpha(color) / 255.0)), strokeWidth));
    painter.drawEllipse(ring);
    // The bright part covers 100 degrees. Its angles are negated to run clockwise: at 90 it starts
    // at six o'clock and ends just past nine.
    QPen arc(qcolor(color), strokeWidth);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts angles anticlockwise in sixteenths of a degree.
    painter.drawArc(ring, int(-angle * 16), -100 * 16);
    painter.restore();
}

void AppSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_color, m_stroke, m_angle);
}

void AppSpinner::showEvent(QShowEvent*)
{
    m_turn->start();
}

void AppSpinner::hideEvent(QHideEvent*)
{
    m_turn->stop();
}

// Returns the page, not the spinner; the name goes to the spinner inside and replaces its default
// one.
QWidget* makeCentredSpinner(
    const QString& name, int size, QRgb color, double strokeWidth, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QGridLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new AppSpinner(size, color, strokeWidth, page);
    spinner->setObjectName(name);
    layout->addWidget(spinner, 0, 0, Qt::AlignCenter);
    return page;
}

ButtonSpinner::ButtonSpinner(QAbstractButton* button, int size, QRgb color, double strokeWidth)
    : QObject(button)
    , m_button(button)
    , m_size(size)
    , m_color(color)
    , m_stroke(strokeWidth)
    , m_turn(new QVariantAnimation(this))
{
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(AppSpinner::kTurnMs);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { showAngle(value.toDouble()); });
}

void ButtonSpinner::setSpinning(bool spinning)
{
    // A repeated start must stop here, or the ring would be saved as the button's own icon.
    if (spinning == m_spinning || !m_button)
        return;
    m_spinning = spinning;
    if (spinning) {
        m_icon = m_button->icon();
        m_iconSize = m_button->iconSize();
        m_button->setIconSize(QSize(m_size, m_size));
        showAngle(0);
        m_turn->start();
    } else {
        // Stopped before the icon goes back, so that no further step replaces it.
        m_turn->stop();
        m_button->setIcon(m_icon);
        m_button->setIconSize(m_iconSize);
    }
}

void ButtonSpinner::showAngle(double angle)
{
    if (!m_button)
        return;
    const double dpr = m_button->devicePixelRatioF();
    // Sized in device pixels: a 16 px ring at ratio 2 gets a 32 px pixmap, still painted in 16 px
    // coordinates.
    QPixmap ring(QSize(m_size, m_size) * dpr);
    ring.setDevicePixelRatio(dpr);
    ring.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is used for the icon.
        QPainter painter(&ring);
        AppSpinner::paintRing(
            painter, QRectF(0.5, 0.5, m_size - 1, m_size - 1), m_color, m_stroke, angle);
    }
    QIcon icon;
    // The same ring whether or not the button takes presses meanwhile.
    icon.addPixmap(ring, QIcon::Normal);
    icon.addPixmap(ring, QIcon::Disabled);
    m_button->setIcon(icon);
}
