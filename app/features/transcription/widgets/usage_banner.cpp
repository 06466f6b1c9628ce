/*
 * Shows a coloured strip whose text and colour follow the time left in a running session. Provider
 * changes and a one-second timer both lead to refresh(), which works out the level anew and, when
 * one level replaces another of a different colour, starts a fade. Painting asks color() for the
 * current blend, so the animation only has to request repaints while its value runs from 0 to 1.
 */
#include "features/transcription/widgets/usage_banner.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/text_scale.h"
#include "features/transcription/providers/session_usage_notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

using namespace std::chrono_literals;

UsageBanner::UsageBanner(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_clock(container.read(clockProvider))
{
    setObjectName(QStringLiteral("usageBanner"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    layout->addWidget(new AppIcon(QStringLiteral("assets/images/icons/mingcute--warning-line.svg"),
        16, AppColors::white, this));
    m_label = new QLabel(this);
    TextScale::applyStyle(m_label,
        AppTypography::label({.fontSize = 13, .fontWeight = 700, .color = AppColors::white}));
    layout->addWidget(m_label, 1);
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(200);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_subscription = container.listen(sessionUsageProvider, this, [this] { refresh(); });
    m_tick = m_clock.createTimer(TimerMode::repeating, [this] { refresh(); });
    m_tick->start(1s);
    // Comes last because refresh() uses the label and the animation created above.
    refresh();
}

// Defined here because the header only forward-declares ClockTimer, and std::unique_ptr needs the
// complete type to delete it.
UsageBanner::~UsageBanner() = default;

QString UsageBanner::text() const
{
    return m_level ? m_level->text : QString();
}

QRgb UsageBanner::color() const
{
    return AppColors::lerp(m_from, m_to, m_fade->currentValue().toDouble());
}

void UsageBanner::refresh()
{
    const SessionUsageState& usage = m_container.read(sessionUsageProvider).state();
    std::optional<TranscriptionText::UsageBannerLevel> level;
    if (usage.hasRunningSession())
        level = TranscriptionText::usageBannerLevel(usage.liveRemainingSeconds(m_clock.wallMs()));
    if (level != m_level) {
        if (level) {
            const bool wasShown = m_level.has_value();
            // Read before m_to and the animation change, so a fade cut off halfway goes on from
            // the blended colour instead of jumping.
            m_from = wasShown ? color() : level->color;
            m_to = level->color;
            m_fade->stop();
            // Without a fade the animation is put at its end, where color() gives m_to.
            if (wasShown && m_from != m_to)
                m_fade->start();
            else
                m_fade->setCurrentTime(m_fade->duration());
            m_label->setText(level->text);
        }
        m_level = level;
    }
    const bool shown = m_level.has_value();
    // Acts only when the wanted state differs from the widget's own flag. Without a parent it may
    // hide but not show, since it would open as a window.
    if (shown == isHidden() && (!shown || parentWidget()))
        setVisible(shown);
    update();
}

void UsageBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::qcolor(color()));
}
