#pragma once

#include "core/ui/scrim_card.h"
#include "features/songs/models/song.h"
#include "features/songs/models/songs_panel_layout.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/song_import_provider.h"
#include "platform/state/provider_container.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AppIcon;
class AppSpinner;
class ClockTimer;
class ColumnSplitGrip;
class FocusNode;
class OrlindeInput;
class QLabel;
class QPushButton;
class QTimer;
class QVariantAnimation;
class TextEditingController;

// The folder picker a sync falls back on. The program's opens a folder dialog; tests answer.
class SongFolderPicker {
public:
    virtual ~SongFolderPicker() = default;
    // The chosen folder, or none when the operator cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QWidget* context) = 0;
};
extern const ObjectProvider<SongFolderPicker> songFolderPickerProvider;

// "<label> library not found": asks whether the operator wants to point at the folder by hand.
class SourceNotFoundDialog : public ScrimCard {
    Q_OBJECT
public:
    static SourceNotFoundDialog* open(QWidget* context, SongSource source);
    // Closes it once with the answer; `answered` tells the waiting sync.
    void answer(bool choose);

    QLabel* titleLabel() const { return m_title; }
    QLabel* bodyLabel() const { return m_body; }
    QPushButton* chooseButton() const { return m_choose; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void answered(bool choose);

protected:
    void restyle() override;

private:
    SourceNotFoundDialog(QWidget* window, SongSource source);

    QLabel* m_title = nullptr;
    QLabel* m_body = nullptr;
    QLabel* m_ask = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_choose = nullptr;
    bool m_answered = false;
};

// True when the operator chose to pick the folder; dismissing the dialog otherwise is false.
QCoro::Task<bool> showSourceNotFoundDialog(QWidget* context, SongSource source);

// The 40 px strip at the top of every column of the panel.
class SongsSubheader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    static constexpr int kInset = 12;
    SongsSubheader(bool dark, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dark;
};

// The body of a songs column: its list, a progress ring while the column loads, or a
// centred placeholder text. The list comes unstyled for the rows of a delegate; its model,
// delegate and focus are the column's.
class SongsColumnBody : public QStackedWidget {
    Q_OBJECT
public:
    SongsColumnBody(bool dark, QWidget* parent = nullptr);

    QListView* list() const { return m_list; }
    void showList();
    void showProgress();
    void showPlaceholder(const QString& text);
    bool showsList() const;
    // "list", "progress" or "placeholder".
    QString state() const;
    // The placeholder's text while it shows, else empty.
    QString placeholder() const;

private:
    QListView* m_list;
    QWidget* m_progress;
    QLabel* m_placeholder;
};

// A round icon button; with a long-press action, holding it past the platform's press-and-hold
// time runs that instead of the tap.
class SongsIconButton : public QWidget {
    Q_OBJECT
public:
    SongsIconButton(const QString& asset, int box, int icon, QRgb color, QWidget* parent = nullptr);
    void setColor(QRgb color);
    QRgb color() const { return m_color; }
    void setTooltip(const QString& text);
    QString tooltip() const { return m_tooltip; }
    std::function<void()> onTap;
    std::function<void()> onLongPress;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_asset;
    int m_icon;
    QRgb m_color;
    QString m_tooltip;
    QTimer* m_hold;
    bool m_longPressed = false;
    bool m_hovered = false;
};

// One source of the library column: its label and caption (the filter's tap area), the sync
// button (long press: a full disk search) and the override button, or a spinner while busy.
class SongSourceRow : public QWidget {
    Q_OBJECT
public:
    SongSourceRow(ProviderContainer& container, SongSource source, bool dark, QWidget* parent);

    static QString pluralSongs(int count);
    // Songs on disk the library lacks; none while the figures are not at hand.
    static std::optional<int> pendingFor(const std::optional<SourceSyncStatus>& figures);
    static QString captionFor(
        const SongImportStatus& status, const std::optional<SourceSyncStatus>& figures);

    SongSource source() const { return m_source; }
    QString caption() const;
    QRgb captionColor() const;
    QString syncTooltip() const;
    QString overrideTooltip() const;
    bool isBusy() const;
    bool isHighlighted() const { return m_highlighted; }
    SongsIconButton* syncButton() const { return m_sync; }
    SongsIconButton* overrideButton() const { return m_override; }
    AppSpinner* spinner() const { return m_spinner; }
    QWidget* tapArea() const { return m_tapArea; }
    // The figures shown (kept from the last computation while a new one runs).
    std::optional<SourceSyncStatus> figures() const { return m_figures; }

    // Finds the folder and runs a sync; without a folder asks for one. A second start of the
    // same source while one is under way is ignored.
    QCoro::Task<void> handleTap(SyncMode mode, bool forceFull = false);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void readFigures();

    ProviderContainer& m_container;
    SongSource m_source;
    bool m_dark;
    bool m_highlighted = false;
    std::optional<SourceSyncStatus> m_figures;
    QWidget* m_tapArea;
    QLabel* m_label;
    QLabel* m_caption;
    SongsIconButton* m_sync;
    SongsIconButton* m_override;
    AppSpinner* m_spinner;
    QWidget* m_gap;
    ProviderSubscription m_statusSub;
    ProviderSubscription m_figuresSub;
    ProviderSubscription m_filterSub;
};

// The left column: the "All" row and the three source rows, or a 40 px rail when collapsed.
class SongLibraryColumn : public QWidget {
    Q_OBJECT
public:
    SongLibraryColumn(ProviderContainer& container, bool dark, QWidget* parent);

    static QString countText(const std::optional<int>& count);
    SongSourceRow* row(SongSource source) const;
    QWidget* allRow() const { return m_allRow; }
    QString allCountText() const;
    bool isAllHighlighted() const;
    QWidget* hideButton() const { return m_hide; }
    QWidget* showButton() const { return m_show; }
    void setExpanded(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshAll();

    ProviderContainer& m_container;
    bool m_dark;
    QWidget* m_expanded;
    QWidget* m_collapsed;
    QWidget* m_allRow;
    QLabel* m_allCount;
    SongsIconButton* m_hide;
    SongsIconButton* m_show;
    QList<SongSourceRow*> m_rows;
    std::optional<int> m_count;
    ProviderSubscription m_countSub;
    ProviderSubscription m_filterSub;
};

// The entries of a search or the browse list, with the selected song highlighted.
class SongResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PreviewRole = Qt::UserRole + 1, SelectedRole, SongIdRole };
    using QAbstractListModel::QAbstractListModel;
    void setEntries(QList<SongListItem> entries);
    void setSelectedId(std::optional<qint64> id);
    const QList<SongListItem>& entries() const { return m_entries; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SongListItem> m_entries;
    std::optional<qint64> m_selected;
};

// The middle column: the search field over the search results or the browse list.
class SongSearchColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 250;
    static constexpr auto kHint = "Search songs\u2026";

    SongSearchColumn(ProviderContainer& container, bool dark, QWidget* parent);
    ~SongSearchColumn() override;

    OrlindeInput* input() const { return m_input; }
    QString query() const { return m_query; }
    bool isLoading() const { return m_loading; }
    // "list", "progress" or "placeholder", and the placeholder's text.
    QString bodyState() const;
    QString placeholder() const;
    QListView* list() const { return m_list; }
    SongResultsModel* model() const { return m_model; }
    // The rows shown now (search results or the browse list).
    QList<SongListItem> shownEntries() const { return m_model->entries(); }
    bool isHintSuppressed() const { return m_hintSuppressed; }

    // What Ctrl+F does on the Songs tab.
    void focusFromShortcut();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onChanged(const QString& text);
    void runSearch(const QString& text);
    QCoro::Task<void> search(QString query, std::optional<SongSource> source, quint64 generation);
    void refreshBody();
    void setHintSuppressed(bool suppressed);

    ProviderContainer& m_container;
    bool m_dark;
    TextEditingController* m_controller;
    FocusNode* m_focusNode;
    OrlindeInput* m_input;
    std::unique_ptr<ClockTimer> m_debounce;
    QString m_pendingText;
    QString m_query;
    QList<SongListItem> m_results;
    bool m_loading = false;
    bool m_hintSuppressed = false;
    bool m_registered = false;
    quint64 m_generation = 0;
    std::optional<SongSource> m_filter;
    SongsColumnBody* m_body;
    SongResultsModel* m_model;
    QListView* m_list;
    ProviderSubscription m_browseSub;
    ProviderSubscription m_filterSub;
    ProviderSubscription m_selectedSub;
};

// One row of the sections list: a section label, or a chunk with its running ordinal.
struct SongSectionItem {
    bool isHeader = false;
    QString text = {};
    int ordinal = -1;
    bool operator==(const SongSectionItem&) const = default;
};

// Headers and chunks of a song, cut with `linesPerChunk`; the ordinals run over the whole song.
QList<SongSectionItem> songSectionItems(const QList<SongSection>& sections, int linesPerChunk);

class SongSectionsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { HeaderRole = Qt::UserRole + 1, OrdinalRole, HighlightRole, DividerAboveRole };
    using QAbstractListModel::QAbstractListModel;
    void setItems(QList<SongSectionItem> items);
    void setHighlighted(QSet<int> ordinals);
    const QList<SongSectionItem>& items() const { return m_items; }
    int chunkCount() const;
    // The first row of the chunk with that ordinal, or -1.
    int rowForOrdinal(int ordinal) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SongSectionItem> m_items;
    QSet<int> m_highlighted;
};

// A small picker wheel of the items 1 to 8, 20 px apart, that turns to a new value over 150 ms.
class SongLinesWheel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 150;
    static constexpr int kItemSpacing = 20;

    SongLinesWheel(int value, QRgb foreground, QWidget* parent);
    void setValue(int value);
    // The item at the centre, counted from 0; between two items while it turns.
    double position() const { return m_position; }
    QVariantAnimation* turn() const { return m_turn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRgb m_foreground;
    double m_position;
    QVariantAnimation* m_turn;
};

// "Lines" and a wheel of 1 to 8 with up and down arrows.
class SongLinesPill : public QWidget {
    Q_OBJECT
public:
    SongLinesPill(int value, QRgb foreground, std::function<void(int)> onChanged, QWidget* parent);
    void setValue(int value);
    int value() const { return m_value; }
    void nudge(int step);
    // Without its "Lines" caption, for a narrow column.
    void setCompact(bool compact);
    QWidget* upButton() const { return m_up; }
    QWidget* downButton() const { return m_down; }
    SongLinesWheel* wheel() const { return m_wheel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_value;
    QRgb m_foreground;
    std::function<void(int)> m_onChanged;
    SongLinesWheel* m_wheel;
    QLabel* m_caption;
    SongsIconButton* m_up;
    SongsIconButton* m_down;
};

// Where the lyrics sit on the live screen: four segments that never take the keyboard focus.
class SongAlignmentPill : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSegment = 26;
    static constexpr int kGap = 4;
    SongAlignmentPill(SongChunkAlignment value, QRgb foreground,
        std::function<void(SongChunkAlignment)> onChanged, QWidget* parent);
    void setValue(SongChunkAlignment value);
    SongChunkAlignment value() const { return m_value; }
    void tap(SongChunkAlignment value);
    QRect segmentRect(SongChunkAlignment value) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    SongChunkAlignment m_value;
    QRgb m_foreground;
    std::function<void(SongChunkAlignment)> m_onChanged;
};

// The right column: the selected song's sections cut into chunks; tap to preview, double tap to
// go live, Up and Down to step the live chunk.
class SongSectionsColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kNoSongText
        = "Tap a search result to see its sections here. Single-tap a chunk to preview, "
          "double-tap to send live. Arrow keys jump straight to live.";
    static constexpr auto kLoadFailedText = "Could not load this song.";

    SongSectionsColumn(ProviderContainer& container, bool dark, QWidget* parent);

    QString title() const;
    // "placeholder", "progress" or "list".
    QString bodyState() const;
    QString placeholder() const;
    QListView* list() const { return m_list; }
    SongSectionsModel* model() const { return m_model; }
    SongLinesPill* linesPill() const { return m_lines; }
    SongAlignmentPill* alignmentPill() const { return m_alignment; }

    void tapChunk(int ordinal);
    void doubleTapChunk(int ordinal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideTitle();
    void rebuild();
    void refreshHighlight();
    bool onKey(QKeyEvent* event);
    void scheduleScroll(
        const std::optional<SongChunkRef>& previous, const std::optional<SongChunkRef>& next);
    void scrollToOrdinal(int ordinal);
    std::optional<qint64> songId() const;

    ProviderContainer& m_container;
    bool m_dark;
    QLabel* m_title;
    SongLinesPill* m_lines;
    SongAlignmentPill* m_alignment;
    SongsColumnBody* m_body;
    QListView* m_list;
    SongSectionsModel* m_model;
    std::unique_ptr<ClockTimer> m_tapTimer;
    int m_pendingTapOrdinal = -1;
    int m_pressedRow = -1;
    bool m_swallowRelease = false;
    QVariantAnimation* m_scroll;
    ProviderSubscription m_detailSub;
    ProviderSubscription m_selectedIdSub;
    ProviderSubscription m_layoutSub;
    ProviderSubscription m_selectedSub;
    ProviderSubscription m_liveSub;
    ProviderSubscription m_previewSub;
};

// The page of the console's Songs tab: library, search and sections side by side, with grips
// between them whose final positions are stored in the account's layout.
class SongsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinLibraryWidth = 220;
    static constexpr double kMaxLibraryWidth = 480;
    static constexpr double kRailWidth = 40;
    static constexpr double kGap = 8;
    static constexpr double kMinColumnWidth = 200;
    // What the sections column keeps in a window too small for both minimums.
    static constexpr double kNarrowSectionsWidth = 230;

    SongsPanel(ProviderContainer& container, bool dark, QWidget* parent = nullptr);

    struct Widths {
        double library = 0;
        double search = 0;
        double sections = 0;
    };
    // The columns' widths for a panel `width` wide, from the layout and a running drag.
    Widths widthsFor(double width) const;

    SongLibraryColumn* libraryColumn() const { return m_library; }
    SongSearchColumn* searchColumn() const { return m_search; }
    SongSectionsColumn* sectionsColumn() const { return m_sections; }
    ColumnSplitGrip* libraryGrip() const { return m_libraryGrip; }
    ColumnSplitGrip* middleGrip() const { return m_middleGrip; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void refreshFigures();
    double maxLibraryWidth(double width) const;

    ProviderContainer& m_container;
    bool m_dark;
    std::optional<double> m_dragLibraryWidth;
    std::optional<double> m_dragSearchRatio;
    SongLibraryColumn* m_library;
    SongSearchColumn* m_search;
    SongSectionsColumn* m_sections;
    ColumnSplitGrip* m_libraryGrip;
    ColumnSplitGrip* m_middleGrip;
    ProviderSubscription m_layoutSub;
    ProviderSubscription m_tabsSub;
};
