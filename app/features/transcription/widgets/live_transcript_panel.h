#pragma once

#include "platform/state/provider_container.h"

#include <QAbstractListModel>
#include <QCache>
#include <QFont>
#include <QHash>
#include <QListView>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class ClockTimer;
class FlashIconAction;
class MicPickerSubHeader;
class PanelCard;
class QLabel;
class QPropertyAnimation;
class QStackedWidget;
class SaveTranscriptToggle;
class SessionControlButton;
struct TranscriptionState;

// A FlashIconAction that is rebuilt when it turns enabled or disabled (the action decides it).
class FlashActionSlot : public QWidget {
    Q_OBJECT
public:
    FlashActionSlot(QString assetPath, QString tooltip, QRgb color, std::function<void()> onTap,
        QWidget* parent = nullptr);
    void setEnabledAction(bool enabled);
    FlashIconAction* action() const { return m_action; }

private:
    void rebuild();

    QString m_assetPath;
    QString m_tooltip;
    QRgb m_color;
    std::function<void()> m_onTap;
    bool m_enabled = false;
    FlashIconAction* m_action = nullptr;
};

// The transcript as rows: one per final line, then the interim text when there is one.
// Changes arrive as inserts, removals and the last row's change, so a view keeps its place.
class TranscriptListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kIsPartialRole = Qt::UserRole + 1;

    explicit TranscriptListModel(QObject* parent = nullptr);

    void setContent(const QStringList& lines, const QString& partial);
    // Tells whether two interim texts take the same height; when they do, a change of the
    // interim text alone updates its row in place instead of laying the whole list out again.
    void setSameHeight(std::function<bool(const QString&, const QString&)> sameHeight)
    {
        m_sameHeight = std::move(sameHeight);
    }
    const QStringList& lines() const { return m_lines; }
    const QString& partial() const { return m_partial; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    // The interim row changed its text but not its height: only that row needs painting (a
    // dataChanged would make the list lay every row out again).
    void partialRowChanged(int row);

private:
    QStringList m_lines;
    QString m_partial;
    std::function<bool(const QString&, const QString&)> m_sameHeight;
};

// Paints one transcript row in the transcript style (16 px, line height 1.5); the interim row
// in italics and grey. Each row's text is laid out once per width and kept: heights of every
// final line, and the laid-out text of the rows painted lately, so neither an interim update
// nor a relayout of a long transcript shapes its lines again. A new width drops both; a new
// text is a new entry. The colour is not part of a laid-out row (it is the painter's pen), so
// the theme never makes a row stale.
class TranscriptLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kItemGap = 4;
    // Laid-out rows kept for painting, per kind (final lines, interim texts): the visible rows
    // of a tall panel and then some.
    static constexpr int kKeptLines = 256;
    static constexpr int kKeptPartials = 4;

    TranscriptLineDelegate(bool isDark, QObject* parent = nullptr);
    ~TranscriptLineDelegate() override;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;

    // The height of an interim text at the width last laid out.
    int partialHeight(const QString& text) const;
    // How many times a row's text has been laid out, over the delegate's life.
    int layoutCount() const { return m_layoutCount; }

private:
    struct LaidOutRow;

    int rowWidth(const QStyleOptionViewItem& option) const;
    void useWidth(int width) const;
    LaidOutRow* laidOut(const QString& text, bool partial) const;
    int textHeight(const QString& text, bool partial, int width) const;

    bool m_isDark;
    QFont m_fonts[2];
    double m_lineHeights[2];
    mutable int m_cachedWidth = -1;
    mutable int m_layoutCount = 0;
    mutable QHash<QString, int> m_heights;
    // [0] final lines, [1] interim texts.
    mutable std::unique_ptr<QCache<QString, LaidOutRow>> m_rows[2];
};

// The sermon's transcript with the transcription's main controls: Start/Stop with the elapsed
// time, saving, copy and clear, the microphone picker, and the lines that follow the newest
// text unless the operator is scrolling.
class LiveTranscriptPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kResumeMs = 10000;
    static constexpr int kFollowMs = 200;
    static constexpr int kResumeScrollMs = 300;

    LiveTranscriptPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    ~LiveTranscriptPanel() override;

    PanelCard* card() const { return m_card; }
    QListView* listView() const { return m_list; }
    TranscriptListModel* model() const { return m_model; }
    SessionControlButton* sessionButton() const { return m_session; }
    SaveTranscriptToggle* saveToggle() const { return m_save; }
    FlashActionSlot* copySlot() const { return m_copy; }
    FlashIconAction* clearAction() const { return m_clear; }
    MicPickerSubHeader* micHeader() const { return m_mic; }
    QLabel* placeholderLabel() const { return m_placeholderLabel; }
    bool showsList() const;
    bool isOperatorScrolling() const { return m_operatorScrolling; }
    QPropertyAnimation* scrollAnimation() const { return m_scroll; }

    void copyTranscript();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(const TranscriptionState& state);
    void onFollowCount(qsizetype count);
    void scheduleFollow();
    void animateToEnd(int durationMs);
    void operatorScrolled();
    void resume();

    ProviderContainer& m_container;
    bool m_isDark;
    PanelCard* m_card;
    SessionControlButton* m_session;
    SaveTranscriptToggle* m_save;
    FlashActionSlot* m_copy;
    FlashIconAction* m_clear;
    MicPickerSubHeader* m_mic;
    QStackedWidget* m_body;
    QWidget* m_placeholder;
    QLabel* m_placeholderLabel;
    QListView* m_list;
    TranscriptListModel* m_model;
    QPropertyAnimation* m_scroll;
    std::unique_ptr<ClockTimer> m_resumeTimer;
    bool m_operatorScrolling = false;
    bool m_followPending = false;
    qsizetype m_followCount = 0;
    std::vector<ProviderSubscription> m_subscriptions;
};
