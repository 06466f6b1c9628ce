#pragma once

#include <QRgb>
#include <QWidget>
#include <optional>

// An SVG icon asset drawn in a size × size square. With a colour every drawn pixel takes that
// colour and keeps its own coverage; without one the asset keeps its own colours.
class AppIcon : public QWidget {
    Q_OBJECT
public:
    explicit AppIcon(const QString& assetPath = {}, double size = 16,
        std::optional<QRgb> color = std::nullopt, QWidget* parent = nullptr);

    QString assetPath() const { return m_assetPath; }
    void setAssetPath(const QString& assetPath);
    double iconSize() const { return m_size; }
    void setIconSize(double size);
    std::optional<QRgb> color() const { return m_color; }
    void setColor(std::optional<QRgb> color);

    QSize sizeHint() const override;

    // Paints an icon asset into a rectangle of any painter (for components that draw themselves).
    static void paintIcon(QPainter& painter, const QRectF& rect, const QString& assetPath,
        std::optional<QRgb> color, double devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_assetPath;
    double m_size;
    std::optional<QRgb> m_color;
};
