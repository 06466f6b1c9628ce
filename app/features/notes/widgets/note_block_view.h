#pragma once

#include "platform/state/provider_container.h"

#include <QAbstractScrollArea>
#include <QJsonArray>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class QTextDocument;

// The notes panel's view of the open note when it is not being edited: its blocks listed on the
// output's background colour, in roughly the contrast of the output, the last staged block
// marked. A tap stages a block to preview, a double tap sends it live (without staging first),
// and once clicked the arrow keys and Enter step through the blocks.
class NoteBlockView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double kFontSize = 13;
    static constexpr int kItemPaddingH = 16;
    static constexpr int kItemPaddingV = 12;
    static constexpr auto kEmptyText = "No content. Toggle edit to start writing.";

    struct Actions {
        std::function<void(int)> onTap;
        std::function<void(int)> onDoubleTap;
        // Every key event of the view; the view leaves it for the program's shortcuts too.
        std::function<void(const QKeyEvent&)> onKey;
    };

    NoteBlockView(
        ProviderContainer& container, bool dark, Actions actions, QWidget* parent = nullptr);
    ~NoteBlockView() override;

    void setDark(bool dark);
    void setBlocks(
        QStringList blocks, QList<QJsonArray> blockDeltas, std::optional<int> selectedBlock);
    void setSelectedBlock(std::optional<int> selectedBlock);

    int blockCount() const { return int(m_blocks.size()); }
    // The item under a point of the viewport; -1 for none.
    int blockAt(const QPoint& viewportPoint) const;
    // An item's rectangle in viewport coordinates.
    QRect blockRect(int index) const;

    // Black on a light background (relative luminance 0.5 or more), else white.
    static QColor textColorOn(QColor background);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Item {
        std::unique_ptr<QTextDocument> document;
        int top = 0;
        int height = 0;
    };
    void rebuildItems();
    void relayout();
    QColor background() const;
    QColor textColor() const;
    QColor accent() const;

    ProviderContainer& m_container;
    bool m_dark;
    Actions m_actions;
    QStringList m_blocks;
    QList<QJsonArray> m_blockDeltas;
    std::optional<int> m_selected;
    std::vector<Item> m_items;
    int m_contentHeight = 0;
    std::unique_ptr<ClockTimer> m_tapWait;
    int m_pendingTap = -1;
    bool m_swallowRelease = false;
    ProviderSubscription m_settingsSub;
};
