#pragma once

// The sections of the events dashboard; only the page and its tests include this.

#include "features/admin/models/admin_events_figures.h"
#include "platform/state/provider_container.h"

#include <QAbstractListModel>
#include <QLayout>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QSlider;
class QVBoxLayout;
class QBoxLayout;

namespace admin_events_page {

// A row of widgets that wraps when the width runs out.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing, int lineSpacing);
    ~FlowLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> m_items;
    int m_gap;
    int m_lineGap;
};

// One statistic: title with an info mark, the value, a sub-line and the explanation (also its
// tooltip); a red border and value when in alert.
class StatCardWidget : public QWidget {
    Q_OBJECT
public:
    explicit StatCardWidget(QWidget* parent = nullptr);
    void setCard(const admin_events::StatCard& card, bool dark);
    // Title, value, sub-line and explanation as shown.
    QStringList texts() const;
    bool alert() const { return m_card.alert; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    admin_events::StatCard m_card;
    bool m_dark = false;
    QLabel* m_title;
    QLabel* m_value;
    QLabel* m_sub;
    QLabel* m_explanation;
};

// The panel frame: title, optional subtitle, then the body.
class ChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChartPanel(QWidget* parent = nullptr);
    void setTitle(const QString& title, const QString& subtitle);
    void setSubtitleColor(std::optional<QRgb> color);
    // A line under the subtitle, in the secondary colour: what answers the panel's calls here.
    void setNote(const QString& note);
    QString note() const;
    void setDark(bool dark);
    QVBoxLayout* body() const { return m_body; }
    QString title() const;
    QString subtitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
    void showSubtitle();
    bool m_dark = false;
    std::optional<QRgb> m_subtitleColor;
    QLabel* m_title;
    QLabel* m_subtitle;
    QString m_subtitleText;
    QString m_note;
    QVBoxLayout* m_body;
};

// Two panels side by side from 900 px, else stacked.
class ChartRow : public QWidget {
public:
    static constexpr int kSideBySideFrom = 900;
    ChartRow(QWidget* first, QWidget* second, QWidget* parent = nullptr);
    bool sideBySide() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* m_layout;
};

// A legend of toggling chips: square swatches with descriptions (the series legends) or round
// ones (the latency lines).
class LegendRow : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString label;
        QRgb color;
        bool hidden;
        std::optional<QString> description;
        bool round;
    };
    LegendRow(int spacing, int lineSpacing, QWidget* parent = nullptr);
    void setEntries(const QList<Entry>& entries, bool dark, std::function<void(int)> onTap);
    QWidget* chip(int index) const;
    int chipCount() const;

private:
    QList<Entry> m_entries;
    bool m_dark = false;
    std::function<void(int)> m_onTap;
    FlowLayout* m_flow;
};

// The latency distribution: threshold, slider and one bar per latency-sensitive statistic.
class DistributionPanel : public QWidget {
    Q_OBJECT
public:
    explicit DistributionPanel(QWidget* parent = nullptr);
    // Nothing while the statistics load or after they failed.
    void show(const std::optional<QList<AdminEventStat>>& stats, int thresholdMs, bool dark);
    void setDark(bool dark);
    QSlider* slider() const { return m_slider; }
    QStringList rowTexts() const;
    // Each row's label as it is drawn at the row's width: name and what answers it.
    QStringList rowLabelsShown() const;

signals:
    void thresholdChanged(int thresholdMs);

private:
    void rebuildRows();
    ChartPanel* m_panel;
    QWidget* m_controls;
    QLabel* m_caption;
    QLabel* m_thresholdLabel;
    QLabel* m_thresholdValue;
    QSlider* m_slider;
    QWidget* m_rowsBox;
    QVBoxLayout* m_rows;
    QList<admin_events::DistributionRow> m_rowData;
    std::optional<QList<AdminEventStat>> m_stats;
    int m_threshold = 1000;
    bool m_dark = false;
};

// The feed's rows, newest first.
class FeedModel : public QAbstractListModel {
public:
    enum Roles { EventRole = Qt::UserRole + 1, UserNameRole };
    using QAbstractListModel::QAbstractListModel;
    // False when both lists are the ones it already shows.
    bool setEvents(const QList<AdminEvent>& events, const QList<AdminUser>& users);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const AdminEvent& event(int row) const { return m_events[row]; }

private:
    QList<AdminEvent> m_events;
    QList<AdminUser> m_users;
};

// The event's details over the window: summary, metadata ("eventSummary", "metadataBox") and
// the actions "Copy metadata", "Copy full event" and "Close".
QWidget* openEventDetails(QWidget* window, const AdminEvent& event, bool dark);

// The collapsible live feed: header with the rate and "Resume", then the rows.
class FeedSection : public QWidget {
    Q_OBJECT
public:
    FeedSection(ProviderContainer& container, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    void setDark(bool dark);
    void refresh();
    void copyEvent(const AdminEvent& event);
    void openDetails(const AdminEvent& event);

    QWidget* header() const { return m_header; }
    QPushButton* resumeButton() const { return m_resume; }
    QListView* list() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* countLabel() const { return m_count; }
    QWidget* detailsDialog() const { return m_details; }

signals:
    void toggled();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class RowDelegate;
    void restyle();
    ProviderContainer& m_container;
    bool m_expanded = false;
    bool m_dark = false;
    QWidget* m_header;
    QLabel* m_arrow;
    QLabel* m_heading;
    QLabel* m_count;
    QPushButton* m_resume;
    QWidget* m_body;
    QLabel* m_empty;
    QListView* m_list;
    FeedModel* m_model;
    QPointer<QWidget> m_details;
    ProviderSubscription m_subscription;
};

// The user filter while the people list is empty: a user id typed by hand.
class UserIdDialog {
public:
    // The callback gets the trimmed text ("" for "Everyone"), or nothing for "Cancel".
    static QWidget* open(QWidget* window, const QString& current, bool dark,
        std::function<void(std::optional<QString>)> done);
};

// The user filter over the people list: a sheet at the window's bottom.
class UserSheet {
public:
    // The callback runs only when a row is picked: with its id, or nothing for "Everyone".
    static QWidget* open(QWidget* window, const QList<AdminUser>& sortedUsers,
        const std::optional<QString>& current, bool dark,
        std::function<void(std::optional<QString>)> picked);
};

} // namespace admin_events_page
