#pragma once

#include "platform/state/provider_container.h"

#include <QRgb>
#include <QWidget>
#include <memory>

class ClockTimer;
class Clock;

// The app bar's quota ring: the share of this month's transcription time that is left, as a
// 22 px ring in a 40 px box coloured by level, with the figures in its tooltip. It takes no
// space while the monthly limit is under 1 s.
class UsageRingIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBoxSize = 40;
    static constexpr int kRingSize = 22;
    static constexpr double kStrokeWidth = 6;

    explicit UsageRingIndicator(ProviderContainer& container, QWidget* parent = nullptr);
    ~UsageRingIndicator() override;

    // What is drawn now (for tests).
    double fractionLeft() const { return m_fraction; }
    QRgb levelColor() const { return m_level; }
    QString tooltipText() const;

    QSize sizeHint() const override { return {kBoxSize, kBoxSize}; }

    // Draws the ring into a box of any painter: the track, then the arc of what is left.
    static void paintRing(
        QPainter& painter, const QRectF& box, double fractionLeft, QRgb level, QRgb track);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ProviderContainer& m_container;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_tick;
    ProviderSubscription m_subscription;
    double m_fraction = 0;
    QRgb m_level = 0;
};
