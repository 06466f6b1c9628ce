#pragma once

#include "platform/state/provider_container.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>

class ClockTimer;
class FlashIconAction;
class QLabel;

// The listed detections as rows: the record, whether its verse is the preview verse and
// whether it was fired automatically a moment ago.
class HighConfidenceModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { recordRole = Qt::UserRole + 1, stagedRole, glowRole, triggerRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    struct Row {
        QJsonObject record;
        bool staged = false;
        bool glowing = false;
        QString trigger; // empty unless source texts are shown
        bool operator==(const Row&) const = default;
    };
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return m_rows; }

private:
    QList<Row> m_rows;
};

// Draws one detection card: reference and confidence pill, the verse text, the trigger text in
// quotes, and room for the staged card's buttons; the amber glow while just auto-fired.
class HighConfidenceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMargin = 8; // around each card, room for the glow
    static constexpr int kPadding = 12;
    static constexpr int kActionsHeight = 26 + 8;

    explicit HighConfidenceDelegate(bool isDark, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_isDark;
};

// The listed detections, one card each, built as they scroll into view. A tap previews the
// detection's first verse once a double tap is ruled out, a double tap presents it; both show
// it in the search column first. The staged card carries Present, Deck and Copy.
class HighConfidenceList : public QListView {
    Q_OBJECT
public:
    HighConfidenceList(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    ~HighConfidenceList() override;

    // detections in the order given; the trigger text only while showSourceText.
    void setDetections(const QList<QJsonObject>& detections, bool showSourceText);
    HighConfidenceModel* cards() const { return m_model; }
    // The staged card's buttons, or none.
    QWidget* actions() const { return m_actions; }

    void tapRow(int row);
    void doubleTapRow(int row);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    void rebuildRows();
    void placeActions();
    void mirror(const QJsonObject& record);

    ProviderContainer& m_container;
    bool m_isDark;
    HighConfidenceModel* m_model;
    QList<QJsonObject> m_detections;
    bool m_showSourceText = false;
    QWidget* m_actions = nullptr;
    int m_actionsRow = -1;
    std::unique_ptr<ClockTimer> m_tapTimer;
    std::unique_ptr<ClockTimer> m_glowTimer;
    int m_pendingTapRow = -1;
    bool m_swallowRelease = false;
    ProviderSubscription m_stageSub;
};

// The first column of the Verse Context tab: verified detections at least as confident as the
// threshold, with the threshold slider and the broom in its header; folded, a 40 px rail that
// still counts them.
class HighConfidenceColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kEmpty = "No detections at this threshold yet.";
    static constexpr int kHeaderHeight = 40;

    HighConfidenceColumn(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    void setState(bool expanded, double threshold, std::function<void()> toggle,
        std::function<void(double)> onThreshold);
    bool isExpanded() const { return m_expanded; }
    double threshold() const { return m_threshold; }
    void toggle();

    HighConfidenceList* list() const { return m_list; }
    QList<QJsonObject> listed() const { return m_listed; }
    // The rail's badge count (0: no badge).
    int badgeCount() const;
    QString percentLabel() const;
    QWidget* slider() const { return m_slider; }
    FlashIconAction* broom() const { return m_broom; }
    QLabel* emptyLabel() const { return m_emptyLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void relayout();

    ProviderContainer& m_container;
    bool m_isDark;
    bool m_expanded = true;
    double m_threshold = 0.8;
    std::function<void()> m_toggle;
    std::function<void(double)> m_onThreshold;
    QList<QJsonObject> m_listed;
    QWidget* m_header;
    QWidget* m_collapse;
    QLabel* m_caption;
    QLabel* m_percent;
    QWidget* m_slider;
    FlashIconAction* m_broom;
    QWidget* m_railTile;
    HighConfidenceList* m_list;
    QLabel* m_emptyLabel;
    ProviderSubscription m_transcriptionSub;
};
