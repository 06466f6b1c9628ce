#pragma once

#include "features/transcription/models/transcription_panel_text.h"
#include "platform/state/provider_container.h"

#include <QRgb>
#include <QWidget>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class QLabel;
class QVariantAnimation;

// A full-width strip over the console while a session runs and the month's quota is nearly
// used up: an hour, half an hour or five minutes left. Outside those it takes no space.
class UsageBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    explicit UsageBanner(ProviderContainer& container, QWidget* parent = nullptr);
    ~UsageBanner() override;

    std::optional<TranscriptionText::UsageBannerLevel> level() const { return m_level; }
    QString text() const;
    // The strip's colour right now (animated between levels).
    QRgb color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ProviderContainer& m_container;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_tick;
    ProviderSubscription m_subscription;
    std::optional<TranscriptionText::UsageBannerLevel> m_level;
    QRgb m_from = 0;
    QRgb m_to = 0;
    QVariantAnimation* m_fade;
    QLabel* m_label;
};
