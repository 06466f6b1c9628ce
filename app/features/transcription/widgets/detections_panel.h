#pragma once

#include "features/transcription/models/transcription_panel_text.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "platform/state/provider_container.h"

#include <QAbstractListModel>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class Clock;
class FlashActionSlot;
class FlashIconAction;
class PanelCard;
class PresenterEyeToggle;
class QStackedWidget;
class QVariantAnimation;
class SongDetectionView;
struct TranscriptionState;

// The shown detections as rows, newest first, with which one is the verse in preview.
class DetectionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit DetectionListModel(QObject* parent = nullptr);

    // Replaces the rows; `glowing` says per row whether it was auto-fired a moment ago.
    void setDetections(QList<DetectionDisplay> detections, QList<bool> glowing);
    void setPreview(const std::optional<VerseRef>& preview);
    void setShowSourceText(bool show);

    const DetectionDisplay& displayAt(int row) const { return m_rows.at(row); }
    bool isGlowing(int row) const { return m_glowing.value(row); }
    bool showSourceText() const { return m_showSourceText; }
    // The first row that is the verse in preview, or -1.
    int previewRow() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<DetectionDisplay> m_rows;
    QList<bool> m_glowing;
    std::optional<VerseRef> m_preview;
    bool m_showSourceText = false;
};

// Paints one detection card: reference and confidence pill, the verse (translator words in
// italics), the trigger text when asked for, room for the action row on the preview card and
// the amber glow of a card that was just auto-fired.
class DetectionCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kOuterX = 10;
    static constexpr int kOuterY = 5;
    static constexpr int kPadding = 10;
    static constexpr int kGap = 6;
    static constexpr int kActionRowHeight = 26;
    static constexpr double kRadius = 12;
    static constexpr QRgb kGlowColor = 0xFFFFC107;

    DetectionCardDelegate(const DetectionListModel& model, bool isDark, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;

    void clearCache() { m_heights.clear(); }
    static QRect cardRect(const QRect& itemRect);

private:
    int cardHeight(int row, int cardWidth) const;

    const DetectionListModel& m_model;
    bool m_isDark;
    mutable QHash<quint64, int> m_heights; // row and width
};

// The Present, Add to deck and Copy buttons under the verse in preview.
class DetectionActionRow : public QWidget {
    Q_OBJECT
public:
    DetectionActionRow(
        ProviderContainer& container, const DetectionDisplay& display, QWidget* parent = nullptr);
};

// "Calls: n · 12s ago", ticking once a second while listening after a first call.
class DetectionCallCounter : public QLabel {
    Q_OBJECT
public:
    DetectionCallCounter(Clock& clock, QRgb color, QWidget* parent = nullptr);
    ~DetectionCallCounter() override;

    void setValues(int count, std::optional<QDateTime> lastCall, bool isListening);
    bool isTicking() const;

private:
    void rebuildText();

    Clock& m_clock;
    int m_count = 0;
    std::optional<QDateTime> m_lastCall;
    std::unique_ptr<ClockTimer> m_ticker;
};

// The Sermon/Songs switch of the detections panel.
class SermonSongsPill : public QWidget {
    Q_OBJECT
public:
    SermonSongsPill(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    QRect segmentRect(int index) const;
    DetectionMode mode() const { return m_mode; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    ProviderContainer& m_container;
    bool m_isDark;
    DetectionMode m_mode;
    QVariantAnimation* m_fade; // 0: Sermon selected, 1: Songs selected
    ProviderSubscription m_subscription;
};

// The confidence threshold slider (0.2 to 0.7 in steps of 0.1) on a gradient track.
class ThresholdSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr double kMin = 0.2;
    static constexpr int kSteps = 5;

    explicit ThresholdSlider(QWidget* parent = nullptr);
    double threshold() const;
    void showThreshold(double threshold);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The scripture references heard in the sermon, above the threshold, newest first, to preview,
// present, deck or copy; in song mode the song detection view instead.
class DetectionsPanel : public QWidget {
    Q_OBJECT
public:
    DetectionsPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    ~DetectionsPanel() override;

    PanelCard* card() const { return m_card; }
    QListView* listView() const { return m_list; }
    DetectionListModel* model() const { return m_model; }
    QLabel* badge() const { return m_badge; }
    FlashActionSlot* copySlot() const { return m_copy; }
    FlashIconAction* clearAction() const { return m_clear; }
    PresenterEyeToggle* eyeToggle() const { return m_eye; }
    SermonSongsPill* modePill() const { return m_pill; }
    ThresholdSlider* slider() const { return m_slider; }
    QLabel* thresholdLabel() const { return m_percent; }
    DetectionCallCounter* callCounter() const { return m_counter; }
    QLabel* placeholderLabel() const { return m_placeholderLabel; }
    SongDetectionView* songView() const { return m_songs; }
    QWidget* currentBody() const;
    DetectionActionRow* actionRow() const { return m_actionRow; }
    // How often the list was rebuilt from the state (for tests and the benchmark).
    int rebuildCount() const { return m_rebuilds; }

    void tapRow(int row);
    void doubleTapRow(int row);
    void copyAll();

private:
    void refresh(const TranscriptionState& state);
    void refreshBody();
    void placeActionRow();

    ProviderContainer& m_container;
    Clock& m_clock;
    bool m_isDark;
    bool m_listening = false;
    PanelCard* m_card;
    QLabel* m_badge;
    SermonSongsPill* m_pill;
    PresenterEyeToggle* m_eye;
    FlashActionSlot* m_copy;
    FlashIconAction* m_clear;
    QLabel* m_percent;
    ThresholdSlider* m_slider;
    DetectionCallCounter* m_counter;
    QStackedWidget* m_body;
    QWidget* m_placeholder;
    QLabel* m_placeholderLabel;
    QListView* m_list;
    DetectionListModel* m_model;
    DetectionCardDelegate* m_delegate;
    SongDetectionView* m_songs = nullptr;
    QPointer<DetectionActionRow> m_actionRow;
    int m_actionRowIndex = -1;
    int m_rebuilds = 0;
    std::vector<ProviderSubscription> m_subscriptions;
};
