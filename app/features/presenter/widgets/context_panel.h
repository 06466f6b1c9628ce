#pragma once

#include "features/presenter/models/context_panel_widths.h"
#include "features/presenter/widgets/high_confidence_column.h"
#include "platform/state/provider_container.h"

#include <QWidget>
#include <optional>

class BibleVersionsColumn;
class ColumnSplitGrip;
class ContextReaderColumn;
class ContextSearchColumn;
class StrongsColumn;

// The search column folded to a 40 px rail: an expand button over "Search" read bottom to top.
class CollapsedSearchRail : public QWidget {
    Q_OBJECT
public:
    CollapsedSearchRail(bool isDark, std::function<void()> expand, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_isDark;
    std::function<void()> m_expand;
};

// The page of the "Verse Context" tab: high-confidence detections, passage search (or its
// rail), Bible versions, the chapter reader and, in Strong's mode, the Strong's column, side by
// side with grips between them. Widths come from the tab's preference holders; a drag shows
// its own pending value and commits once, at its end.
class ContextPanel : public QWidget {
    Q_OBJECT
public:
    ContextPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    const ContextPanelWidths& widths() const { return m_widths; }
    ContextPanelInput input() const;

    HighConfidenceColumn* highConfColumn() const { return m_highConf; }
    ContextSearchColumn* searchColumn() const { return m_search; }
    CollapsedSearchRail* rail() const { return m_rail; }
    QWidget* searchSlot() const { return m_searchSlot; }
    BibleVersionsColumn* versionsColumn() const { return m_versions; }
    ContextReaderColumn* readerColumn() const { return m_reader; }
    StrongsColumn* strongsColumn() const { return m_strongs; }
    ColumnSplitGrip* highConfGrip() const { return m_highConfGrip; }
    ColumnSplitGrip* searchGrip() const { return m_searchGrip; }
    ColumnSplitGrip* versionsGrip() const { return m_versionsGrip; }
    ColumnSplitGrip* strongsGrip() const { return m_strongsGrip; }

    // The panel's body (what the widths are computed for).
    QWidget* body() const { return m_body; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void syncStrongsColumn();
    void reveal();
    void dragGrip(ContextGripColumn column, double delta);
    void endGripDrag();
    std::optional<double>& pendingOf(ContextGripColumn column);

    // The drag under way: the input and the widths when it began and the pointer's way since.
    struct GripDrag {
        ContextGripColumn column;
        ContextPanelInput start;
        ContextPanelWidths shown;
        double moved = 0;
    };

    ProviderContainer& m_container;
    bool m_isDark;
    QWidget* m_body;
    HighConfidenceColumn* m_highConf;
    ColumnSplitGrip* m_highConfGrip;
    QWidget* m_searchSlot;
    ContextSearchColumn* m_search;
    CollapsedSearchRail* m_rail;
    ColumnSplitGrip* m_searchGrip;
    BibleVersionsColumn* m_versions;
    ColumnSplitGrip* m_versionsGrip;
    ContextReaderColumn* m_reader;
    ColumnSplitGrip* m_strongsGrip = nullptr;
    StrongsColumn* m_strongs = nullptr;
    ContextPanelWidths m_widths;
    std::optional<double> m_pendingHighConfWidth;
    std::optional<double> m_pendingSearchWidth;
    std::optional<double> m_pendingVersionsWidth;
    std::optional<double> m_pendingRightRatio;
    // While a grip is dragged the other columns keep where the drag found them.
    bool m_yieldToReader = true;
    std::optional<GripDrag> m_drag;
    std::vector<ProviderSubscription> m_subs;
};
