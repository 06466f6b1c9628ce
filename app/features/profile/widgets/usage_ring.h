#pragma once

#include <QWidget>

// A circular gauge of time used against a limit: the ring filled to the fraction in its grade
// colour, and in its middle the percentage, the time used and "of" the limit.
class UsageRing : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultDiameter = 200;
    static constexpr double kDefaultStrokeWidth = 14;

    explicit UsageRing(QWidget* parent = nullptr, double diameter = kDefaultDiameter,
        double strokeWidth = kDefaultStrokeWidth);

    void setUsage(qint64 secondsUsed, qint64 limitSeconds);
    qint64 secondsUsed() const { return m_used; }
    qint64 limitSeconds() const { return m_limit; }
    double fraction() const;

    // The three texts in the middle, top to bottom.
    QString percentText() const;
    QString usedText() const;
    QString limitText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_diameter;
    double m_strokeWidth;
    qint64 m_used = 0;
    qint64 m_limit = 0;
};
