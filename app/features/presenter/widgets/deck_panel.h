#pragma once

#include "platform/state/provider_container.h"

#include <QHash>
#include <QList>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;
class DeckListModel;
class PanelCard;
class QStackedLayout;
class QVariantAnimation;

// Draws one deck row: a rounded card with the position on the left, the title and, on the
// row that preview shows, "Send to Live" and copy; on every row the remove button; below, the
// subtitle on one line.
class DeckRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Zone { none, card, sendToLive, copy, remove };

    static constexpr int kCardHeight = 60;
    static constexpr int kGap = 6;
    static constexpr int kIndexWidth = 28;
    static constexpr int kButtonSize = 24;
    static constexpr int kPadding = 8;
    static constexpr double kRadius = 10;

    explicit DeckRowDelegate(bool isDark, QObject* parent = nullptr);

    // The card of the row whose item occupies `option` (the gap below it is left out).
    static QRect cardRect(const QRect& itemRect);
    // Where a point of a row falls; the buttons of an inactive row are only "remove".
    static Zone zoneAt(const QRect& itemRect, bool active, const QPoint& point);
    static QRect buttonRect(const QRect& itemRect, Zone zone);
    static QString tooltipOf(Zone zone);

    // How far each row's colours are from inactive (0) to active (1) while they change; rows
    // not named are drawn as their active flag says.
    void setActiveness(QHash<int, double> activeness) { m_activeness = std::move(activeness); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_isDark;
    QHash<int, double> m_activeness;
};

// The list of the deck: a tap stages a row to preview, a double tap presents it (a double tap
// counts only as a double tap, so the single tap waits out the double-tap time), and the row
// buttons act at once. The list scrolls to its end whenever the deck grows.
class DeckListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kDoubleTapMs = 300;
    static constexpr int kScrollMs = 220;
    static constexpr int kActiveFadeMs = 200;

    DeckListView(
        ProviderContainer& container, DeckListModel* model, bool isDark, QWidget* parent = nullptr);
    ~DeckListView() override;

    QVariantAnimation* scrollAnimation() const { return m_scroll; }
    QVariantAnimation* activeFade() const { return m_activeFade; }
    // Where the point (viewport coordinates) falls, and in which row.
    std::pair<int, DeckRowDelegate::Zone> hit(const QPoint& point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void tap(int row);
    void doubleTap(int row);
    void stage(int row, bool live);
    void copy(int row);
    void scrollToEndAnimated();
    // Starts the colour change of the rows whose active flag changed since they were drawn.
    void fadeActiveRows();

    ProviderContainer& m_container;
    DeckListModel* m_model;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_pendingTap;
    int m_pendingRow = -1;
    QVariantAnimation* m_scroll;
    int m_scrollFrom = 0;
    // The active flag of each row as last drawn, and the rows changing now with their start.
    QList<bool> m_drawnActive;
    QHash<int, double> m_fadeFrom;
    QVariantAnimation* m_activeFade;
};

// The console's deck: what the operator queued with the deck buttons, in the order added.
class DeckPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 44;
    static constexpr auto kBroomIcon = "assets/images/icons/mingcute--broom-line.svg";

    DeckPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    PanelCard* card() const { return m_card; }
    // Null while the deck is empty.
    DeckListView* list() const { return m_list; }
    DeckListModel* model() const { return m_model; }
    QWidget* placeholder() const { return m_placeholder; }
    QWidget* clearAction() const { return m_clear; }

private:
    void refresh();
    void rebuildClearAction(bool enabled);

    ProviderContainer& m_container;
    bool m_isDark;
    PanelCard* m_card;
    QWidget* m_trailing;
    QWidget* m_clear = nullptr;
    bool m_clearEnabled = false;
    QWidget* m_body;
    QStackedLayout* m_bodyLayout;
    QWidget* m_placeholder;
    DeckListModel* m_model;
    DeckListView* m_list = nullptr;
    ProviderSubscription m_subscription;
    ProviderSubscription m_stageSub;
};
