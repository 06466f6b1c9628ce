/*
 * Draws an on/off switch from its checked state and the theme around it. Clicks and toggling come
 * from QAbstractButton, so the code here only sets the button up and paints it.
 */
#include "core/ui/app_switch.h"

#include "core/style/app_colors.h"
#include "core/ui/app_theme_applier.h"

#include <QPainter>

AppSwitch::AppSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    // Without this a click would leave isChecked() false and the knob would stay at the left.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void AppSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppThemeApplier::isDark(this);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::qcolor(
        isChecked() ? AppColors::sky : (dark ? AppColors::slate600 : AppColors::slate300)));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    // At 44 by 24 the track spans x 1 to 43 and the knob is 18 wide, so it sits at 3 when off and
    // at 23 when on, 2 px from either end.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}
