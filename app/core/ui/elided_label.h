#pragma once

#include <QWidget>

// One line of text cut with an ellipsis when it does not fit; it can shrink to nothing, so a
// row gives the space to its neighbours first.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setAlignment(Qt::Alignment alignment);
    // The text as drawn at the current width.
    QString displayedText() const;
    // The text is data (an address, a file name), not the page's own words: cutting it at a
    // narrow width is expected, and its tooltip shows it whole (unless the caller's tooltip
    // says more, such as a file's full path).
    void setIsData(bool isData);
    bool isData() const { return m_isData; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool m_isData = false;
    bool m_ownTooltip = false;
};
