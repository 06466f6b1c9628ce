#pragma once

#include <QRgb>
#include <QWidget>
#include <functional>

// A square icon that acts on a click: drawn in its colour, or in the disabled colour while it
// has no action (and then it ignores clicks). It takes no keyboard focus. The tooltip is the
// kit's.
class IconTapButton : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString assetPath = {};
        double iconSize = 18;
        int padding = 3;
        QRgb color = 0xFF000000;
        QRgb disabledColor = 0x59000000;
        QString tooltip = {};
        std::function<void()> onTap = {};
    };

    explicit IconTapButton(Params params, QWidget* parent = nullptr);

    void setAssetPath(const QString& assetPath);
    void setColor(QRgb color);
    void setTooltip(const QString& tooltip);
    void setOnTap(std::function<void()> onTap);

    const Params& params() const { return m_params; }
    bool isActionable() const { return static_cast<bool>(m_params.onTap); }
    QString tooltip() const { return m_params.tooltip; }
    QRgb currentColor() const { return isActionable() ? m_params.color : m_params.disabledColor; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Params m_params;
};
