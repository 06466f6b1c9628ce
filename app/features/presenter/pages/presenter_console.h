#pragma once

#include "features/presenter/models/presenter_columns.h"
#include "features/presenter/models/presenter_layout_state.h"
#include "platform/state/provider_container.h"

#include <QWidget>
#include <optional>
#include <vector>

class BottomTabsPanel;
class ColumnSplitGrip;
class DeckPanel;
class GoLivePanel;
class HorizontalResizeGrip;
class PanelCard;
class PreviewPanel;
class QScrollArea;
class ResizableColumn;

// The right group of the console: deck, preview and go-live side by side over the bottom tabs,
// with a grip between each pair. The widths of its three columns come from the canvas; the
// height split is its own while its horizontal grip is dragged and reported once at the end.
class PresenterRightGroup : public QWidget {
    Q_OBJECT
public:
    struct Params {
        bool isDark = false;
        double split = 0.25;
        std::function<void(double)> onSplitChanged = {};
        std::function<void(double)> onDeckPreviewDrag = {};
        std::function<void(double)> onPreviewLiveDrag = {};
        std::function<void()> onResizeEnd = {};
    };

    PresenterRightGroup(ProviderContainer& container, Params params, QWidget* parent = nullptr);

    // The widths of deck, preview and go-live in px; the group is their sum and two grips wide.
    void setColumnWidths(double deck, double preview, double live);
    void setSplit(double split);
    std::optional<double> dragRatio() const { return m_dragRatio; }

    DeckPanel* deck() const { return m_deck; }
    PreviewPanel* preview() const { return m_preview; }
    GoLivePanel* live() const { return m_live; }
    ColumnSplitGrip* deckPreviewGrip() const { return m_deckPreviewGrip; }
    ColumnSplitGrip* previewLiveGrip() const { return m_previewLiveGrip; }
    HorizontalResizeGrip* splitGrip() const { return m_splitGrip; }
    BottomTabsPanel* bottomTabs() const { return m_bottomTabs; }
    // The deck/preview/go-live row's height as laid out now.
    double topHeight() const { return m_topHeight; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    Params m_params;
    std::optional<double> m_dragRatio;
    double m_topHeight = 0;
    std::array<double, 3> m_widths {200, 200, 530};
    QWidget* m_deckBox;
    DeckPanel* m_deck;
    ColumnSplitGrip* m_deckPreviewGrip;
    PreviewPanel* m_preview;
    ColumnSplitGrip* m_previewLiveGrip;
    GoLivePanel* m_live;
    HorizontalResizeGrip* m_splitGrip;
    QWidget* m_bottomBox;
    BottomTabsPanel* m_bottomTabs;
};

// The canvas of the console, at least 1280 × 720: column 0 (transcript over detections), a
// grip and the right group, inside an 8 px padding. Column widths come from the layout
// holder's weights, or from the drag in progress, which saves nothing until it ends.
class PresenterCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 1280;
    static constexpr int kMinHeight = 720;

    PresenterCanvas(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    void setLayoutState(const PresenterLayoutState& state);
    const PresenterLayoutState& layoutState() const { return m_layout; }

    // The drag operations of the three column grips (public for the benchmark and the tests).
    void resizeOuterGrip(double delta);
    void resizeColumn(int index, double delta);
    void commitColFlex();

    const std::optional<PresenterColumns::Widths>& dragWidths() const { return m_dragWidths; }
    double innerWidth() const { return PresenterColumns::innerWidthOf(width()); }
    // The widths laid out now.
    PresenterColumns::Widths columnWidths() const;

    ResizableColumn* transcriptColumn() const { return m_column; }
    QWidget* transcriptColumnBox() const { return m_columnBox; }
    ColumnSplitGrip* outerGrip() const { return m_outerGrip; }
    PresenterRightGroup* rightGroup() const { return m_right; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    PresenterColumns::Widths currentWidths() const;

    ProviderContainer& m_container;
    PresenterLayoutState m_layout;
    std::optional<PresenterColumns::Widths> m_dragWidths;
    QWidget* m_columnBox;
    ResizableColumn* m_column;
    ColumnSplitGrip* m_outerGrip;
    PresenterRightGroup* m_right;
};

// Everything of the console behind the narrow-window check: the usage banner over the canvas
// in a scroll area that scrolls both ways instead of squeezing the columns, and the listeners
// of the console, which live exactly as long as it does.
class PresenterConsole : public QWidget {
    Q_OBJECT
public:
    PresenterConsole(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    PresenterCanvas* canvas() const { return m_canvas; }
    QScrollArea* scrollArea() const { return m_scroll; }
    bool isDark() const { return m_isDark; }
    // Ends the console's listeners ahead of its deletion.
    void stopListening() { m_subscriptions.clear(); }

signals:
    // A value that goes out with the live broadcast changed.
    void broadcastWanted();
    void idleWarningRaised();
    void endedElsewhere();

private:
    void installListeners();

    ProviderContainer& m_container;
    bool m_isDark;
    QScrollArea* m_scroll;
    PresenterCanvas* m_canvas;
    std::vector<ProviderSubscription> m_subscriptions;
};
