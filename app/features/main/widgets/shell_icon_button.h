#pragma once

#include <QRgb>
#include <QWidget>

// A round icon button of the app bar: the icon centred in a 40 × 40 box, a faint circle under
// the pointer, a themed tooltip.
class ShellIconButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBoxSize = 40;

    ShellIconButton(const QString& assetPath, double iconSize, const QString& tooltip,
        QWidget* parent = nullptr);

    QString assetPath() const { return m_assetPath; }
    void setAssetPath(const QString& assetPath);
    QString tooltip() const;
    void setTooltip(const QString& tooltip);
    double iconSize() const { return m_iconSize; }
    QRgb color() const { return m_color; }
    void setColor(QRgb color);

    QSize sizeHint() const override { return {kBoxSize, kBoxSize}; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_assetPath;
    double m_iconSize;
    QRgb m_color = 0xFFFFFFFF;
    bool m_hovered = false;
    bool m_pressed = false;
};
