#pragma once

#include <QLayout>
#include <QList>

// Lays its widgets out left to right and starts a new line where the next one would pass the
// right edge, each line's widgets centred on the line's height; a narrow window gets more
// lines instead of a strip that scrolls sideways. Its height follows its width.
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(
        QWidget* parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 8);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Places the items in `rect` (or only measures, with `place` false); the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> m_items;
    int m_horizontalSpacing;
    int m_verticalSpacing;
};
