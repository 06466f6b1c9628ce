/*
 * Lays out the shared row of playback controls: play, position, slider, duration, mute and repeat.
 * The setters change only icons, colours, tooltips and texts; the owner supplies the tap actions
 * and pushes in each new state. The row stores no playback state of its own, so it shows what it
 * was last told.
 */
#include "transport_row.h"

#include "core/style/app_colors.h"
#include "core/ui/text_scale.h"
#include "features/media/widgets/icon_tap_button.h"
#include "features/media/widgets/seek_slider.h"

#include <QHBoxLayout>

using namespace AppColors;

TransportRow::TransportRow(bool dark, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
{
    const QRgb text = textColor(dark);
    const QRgb disabled = withAlpha(text, 0.35);
    // The buttons start as paused, not muted and not repeating, and the times as 0:00, until the
    // owner calls the setters.
    m_play = new IconTapButton({.assetPath = QString::fromLatin1(kPlayIcon),
                                   .iconSize = 20,
                                   .color = text,
                                   .disabledColor = disabled,
                                   .tooltip = QStringLiteral("Play")},
        this);
    m_play->setObjectName(QStringLiteral("transportPlay"));
    const auto timeLabel = [&](const char* name) {
        auto* label = new QLabel(QStringLiteral("0:00"), this);
        label->setObjectName(QLatin1String(name));
        TextScale::applyStyle(label, AppTypography::body({.fontSize = 11, .color = text}));
        return label;
    };
    m_position = timeLabel("transportPosition");
    m_slider = new SeekSlider(kAccent, text, this);
    m_duration = timeLabel("transportDuration");
    m_mute = new IconTapButton({.assetPath = QString::fromLatin1(kVolumeIcon),
                                   .color = text,
                                   .disabledColor = disabled,
                                   .tooltip = QStringLiteral("Mute")},
        this);
    m_mute->setObjectName(QStringLiteral("transportMute"));
    m_loop = new IconTapButton({.assetPath = QString::fromLatin1(kRepeatIcon),
                                   .color = text,
                                   .disabledColor = disabled,
                                   .tooltip = QStringLiteral("Repeat: off")},
        this);
    m_loop->setObjectName(QStringLiteral("transportLoop"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(4);
    layout->addWidget(m_play);
    layout->addWidget(m_position);
    // The only stretch factor in the row, so the slider takes the spare width.
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_duration);
    layout->addWidget(m_mute);
    layout->addWidget(m_loop);
}

QRgb TransportRow::textColor(bool dark)
{
    return dark ? slate400 : slate500;
}

QString TransportRow::formatClock(qint64 ms)
{
    // Whole seconds, rounded down, with negative times counted as 0. 75900 ms gives 75 s and
    // "1:15"; there is no hour part, so 3725000 ms gives "62:05".
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void TransportRow::setPlaying(bool playing)
{
    // Icon and tooltip name what a tap will do, not the present state: while playing, the button
    // offers Pause.
    m_play->setAssetPath(QString::fromLatin1(playing ? kPauseIcon : kPlayIcon));
    m_play->setTooltip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void TransportRow::setPlayAction(std::function<void()> onTap)
{
    m_play->setOnTap(std::move(onTap));
}

// Takes the position to show from the caller, which may pass a dragged value instead of the real
// one.
void TransportRow::setTimes(qint64 shownMs, qint64 durationMs)
{
    m_position->setText(formatClock(shownMs));
    m_duration->setText(formatClock(durationMs));
}

void TransportRow::setMuted(bool muted)
{
    // The icon follows the present state, while the tooltip names what a tap will do.
    m_mute->setAssetPath(QString::fromLatin1(muted ? kVolumeOffIcon : kVolumeIcon));
    m_mute->setTooltip(muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
}

void TransportRow::setLoop(bool loop)
{
    // The icon stays the same and only its colour tells on from off; m_dark is kept to find the
    // off colour again.
    m_loop->setColor(loop ? kAccent : textColor(m_dark));
    m_loop->setTooltip(loop ? QStringLiteral("Repeat: on") : QStringLiteral("Repeat: off"));
}
