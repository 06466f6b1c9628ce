#include "features/profile/widgets/usage_ring.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "features/profile/models/profile_figures.h"

#include <QFontMetricsF>
#include <QPainter>

using namespace AppColors;

UsageRing::UsageRing(QWidget* parent, double diameter, double strokeWidth)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_strokeWidth(strokeWidth)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void UsageRing::setUsage(qint64 secondsUsed, qint64 limitSeconds)
{
    if (secondsUsed == m_used && limitSeconds == m_limit)
        return;
    m_used = secondsUsed;
    m_limit = limitSeconds;
    update();
}

double UsageRing::fraction() const
{
    return ProfileFigures::quotaFraction(m_used, m_limit);
}

QString UsageRing::percentText() const
{
    return ProfileFigures::percentText(fraction());
}

QString UsageRing::usedText() const
{
    return ProfileFigures::formatHoursMinutes(m_used);
}

QString UsageRing::limitText() const
{
    return QStringLiteral("of ") + ProfileFigures::formatHoursMinutes(m_limit);
}

QSize UsageRing::sizeHint() const
{
    const int side = qCeil(m_diameter);
    return {side, side};
}

void UsageRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppThemeApplier::isDark(this);
    const double fraction = this->fraction();
    const QColor grade = qcolor(ProfileFigures::gradeColor(fraction));

    const double side = std::min({double(width()), double(height()), m_diameter});
    const double radius = (side - m_strokeWidth) / 2;
    if (radius <= 0)
        return;
    const QPointF centre = QRectF(rect()).center();
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(qcolor(dark ? slate700 : slate200), m_strokeWidth));
    painter.drawEllipse(circle);
    // From 12 o'clock clockwise; Qt counts counter-clockwise in sixteenths of a degree.
    painter.setPen(QPen(grade, m_strokeWidth, Qt::SolidLine, Qt::RoundCap));
    const double drawn = ProfileFigures::drawnFraction(fraction);
    painter.drawArc(circle, 90 * 16, -qRound(drawn * 360 * 16));

    // The labels, stacked and centred as one block.
    const double scale = TextScale::scaleFor(this);
    const QRgb main = dark ? slate200 : slate800;
    const QRgb muted = dark ? slate400 : slate500;
    struct Line {
        QString text;
        QFont font;
        QColor color;
        double gapBefore;
    };
    const Line lines[] = {
        {percentText(), AppTypography::heading(40).toFont(scale), grade, 0},
        {usedText(), AppTypography::body({.fontSize = 16, .fontWeight = 600}).toFont(scale),
            qcolor(main), -2},
        {limitText(), AppTypography::caption({.fontSize = 12}).toFont(scale), qcolor(muted), 0},
    };
    double total = 0;
    for (const Line& line : lines)
        total += line.gapBefore + QFontMetricsF(line.font).height();
    double y = centre.y() - total / 2;
    const double textWidth = 2 * (radius - m_strokeWidth);
    for (const Line& line : lines) {
        y += line.gapBefore;
        const QFontMetricsF metrics(line.font);
        painter.setFont(line.font);
        painter.setPen(line.color);
        const QRectF box(centre.x() - textWidth / 2, y, textWidth, metrics.height());
        painter.drawText(
            box, Qt::AlignCenter, metrics.elidedText(line.text, Qt::ElideRight, textWidth));
        y += metrics.height();
    }
}
