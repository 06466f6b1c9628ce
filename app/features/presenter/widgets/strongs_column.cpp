#include "features/presenter/widgets/strongs_column.h"

#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/ui/context_tab_parts.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/verses/widgets/strongs_card.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace AppColors;

ContextSwitch::ContextSwitch(bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("strongsSwitch"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize ContextSwitch::sizeHint() const
{
    return {int(std::round(kTrackWidth * kScale)), int(std::round(kTrackHeight * kScale))};
}

void ContextSwitch::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

void ContextSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    if (m_on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(green));
    } else {
        painter.setPen(QPen(qcolor(m_isDark ? slate500 : slate400), 1.5));
        painter.setBrush(qcolor(m_isDark ? slate700 : slate200));
    }
    painter.drawRoundedRect(track, radius, radius);
    const double thumb = m_on ? track.height() - 6 : track.height() - 12;
    const double cx = m_on ? track.right() - radius : track.left() + radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(m_on ? white : (m_isDark ? slate400 : slate500)));
    painter.drawEllipse(QPointF(cx, track.center().y()), thumb / 2, thumb / 2);
}

void ContextSwitch::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit toggled(!m_on);
}

StrongsModeToggle::StrongsModeToggle(ProviderContainer& container, QRgb textColor, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("strongsModeToggle"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_label = new ElidedLabel(QStringLiteral("Strong's Definitions"), this);
    TextScale::applyStyle(m_label, AppTypography::caption().withColor(textColor));
    row->addWidget(m_label);
    m_switch = new ContextSwitch(textColor == white, this);
    row->addWidget(m_switch);
    connect(m_switch, &ContextSwitch::toggled, this,
        [this](bool on) { m_container.read(strongsModeNotifierProvider)->set(on); });
    m_sub = container.listen(strongsModeProvider, this, [this](bool on) { m_switch->setOn(on); });
    m_switch->setOn(container.read(strongsModeProvider).state());
}

void StrongsModeToggle::setLabelShown(bool shown)
{
    if (shown == labelShown())
        return;
    m_label->setVisible(shown);
    if (shown) {
        if (AppTooltip* tip = AppTooltip::of(m_switch))
            tip->setMessage(QString());
    } else if (AppTooltip* tip = AppTooltip::of(m_switch)) {
        tip->setMessage(m_label->text());
    } else {
        AppTooltip::attach(m_switch, m_label->text());
    }
}

bool StrongsModeToggle::labelShown() const
{
    return !m_label->isHidden();
}

int StrongsModeToggle::fullWidth() const
{
    return m_label->sizeHint().width() + 8 + m_switch->sizeHint().width();
}

StrongsColumn::StrongsColumn(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("strongsColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new ContextHeaderStrip(isDark, this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 0, 8, 0);
    m_toggle = new StrongsModeToggle(container, isDark ? white : black, strip);
    row->addWidget(m_toggle);
    row->addStretch(1);
    layout->addWidget(strip);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget(m_scroll);
    holder->setAutoFillBackground(false);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(8, 8, 8, 8);
    m_card = new StrongsCard(container, isDark, holder);
    holderLayout->addWidget(m_card);
    holderLayout->addStretch(1);
    m_scroll->setWidget(holder);
    layout->addWidget(m_scroll, 1);
}

void StrongsColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(AppTheme::forBrightness(m_isDark).card.color));
}

void GreenTrackShape::paint(QPainter& painter, const QRectF& track)
{
    QLinearGradient gradient(track.topLeft(), track.topRight());
    gradient.setColorAt(0, qcolor(kFrom));
    gradient.setColorAt(1, qcolor(kTo));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.restore();
}
