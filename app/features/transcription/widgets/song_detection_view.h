#pragma once

#include "features/songs/models/song_match_display.h"
#include "platform/state/provider_container.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <vector>

class QLabel;
class QStackedLayout;

// The detected songs as list rows, newest first.
class SongMatchListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SongMatchListModel(QObject* parent = nullptr);

    void setMatches(const QList<SongMatchDisplay>& matches);
    const SongMatchDisplay& matchAt(int row) const { return m_matches.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SongMatchDisplay> m_matches;
};

// Paints one match card: title and author, the confidence badge, the dismiss button and the
// matched line (or the note that the song heard is a built-in hymn the library lacks).
class SongMatchCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kPadding = 10;
    static constexpr int kGap = 6;
    static constexpr int kRadius = 10;
    static constexpr int kDismissSize = 24;

    SongMatchCardDelegate(const SongMatchListModel& model, bool isDark, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;

    static QRect cardRect(const QRect& itemRect, double scale);
    static QRect dismissRect(const QRect& itemRect, double scale);
    // The confidence badge of a card showing `confidence`, left of the dismiss button.
    static QRect badgeRect(const QRect& itemRect, double scale, double confidence);
    static int cardHeight(double scale);

private:
    const SongMatchListModel& m_model;
    bool m_isDark;
};

// The detections panel's body in song mode: the cards of the songs heard, or one line telling
// what detection is doing. Tapping a library song's card opens it in the Songs tab.
class SongDetectionView : public QWidget {
    Q_OBJECT
public:
    SongDetectionView(
        ProviderContainer& container, bool isDark, bool isListening, QWidget* parent = nullptr);
    ~SongDetectionView() override;

    void setListening(bool listening);

    QListView* listView() const { return m_list; }
    QString statusText() const;

private:
    void refresh();
    void openInSongsPanel(const SongMatchDisplay& match);
    void onListClicked(const QPoint& point);

    ProviderContainer& m_container;
    bool m_isDark;
    bool m_isListening;
    SongMatchListModel* m_model;
    QListView* m_list;
    QLabel* m_status;
    QStackedLayout* m_stack;
    std::vector<ProviderSubscription> m_subscriptions;
};
