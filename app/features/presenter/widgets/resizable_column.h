#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class HorizontalResizeGrip;

// Two panels stacked with a horizontal grip between them. The upper one gets `split` of the
// height (less the grip), neither less than 100 px where there is room; a drag follows the
// pointer within 0.2 .. 0.8 and reports its final ratio once, at its end.
class ResizableColumn : public QWidget {
    Q_OBJECT
public:
    struct Params {
        bool isDark = false;
        QWidget* top = nullptr;
        QWidget* bottom = nullptr;
        double split = 0.25;
        std::function<void(double)> onSplitChanged = {};
    };

    explicit ResizableColumn(Params params, QWidget* parent = nullptr);

    // The stored ratio (the layout holder's); a drag in progress keeps its own.
    void setSplit(double split);
    double split() const { return m_params.split; }
    std::optional<double> dragRatio() const { return m_dragRatio; }

    QWidget* top() const { return m_params.top; }
    QWidget* bottom() const { return m_params.bottom; }
    HorizontalResizeGrip* grip() const { return m_grip; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    Params m_params;
    HorizontalResizeGrip* m_grip;
    std::optional<double> m_dragRatio;
    double m_topHeight = 0;
};

// Places `top`, `grip` and `bottom` in a column of `area` with the upper part `topHeight`
// high (rounded to whole pixels; no part below zero).
void placeSplit(QWidget* top, QWidget* grip, QWidget* bottom, const QRect& area, double topHeight);
