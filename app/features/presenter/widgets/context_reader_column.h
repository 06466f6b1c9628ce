#pragma once

#include "features/stage/models/verse_ref.h"
#include "features/verses/models/verse_word_tag.h"
#include "features/verses/render/tappable_verse_text.h"
#include "platform/state/provider_container.h"

#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>

class ElidedLabel;
class QLabel;
class QStackedLayout;
class QVariantAnimation;
class StrongsModeToggle;
class VerseListModel;
struct VersesState;

// Lays out and paints one verse row: the number in its column, then the verse text
// (TappableVerseText), tinted while live, with room below the text for the actions row.
class ContextVerseDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kNumberWidth = 32;
    static constexpr int kGap = 8;
    static constexpr int kPaddingH = 8;
    static constexpr int kPaddingV = 8;
    static constexpr int kActionsGap = 6;
    static constexpr int kActionsHeight = 26;

    ContextVerseDelegate(bool isDark, QObject* parent = nullptr);

    struct Context {
        QString book;
        int chapter = 0;
        bool strongsOn = false;
        std::optional<ChapterTags> tags; // loaded tags of the chapter
    };
    void setContext(Context context);
    const Context& context() const { return m_context; }
    void clearCache() { m_heights.clear(); }

    // The verse text of a row laid out in the row's rectangle; its top left in view coordinates.
    TappableVerseText layoutText(
        const QModelIndex& index, const QRect& rowRect, double scale, QPointF* topLeft) const;
    // Where the actions row sits inside a row rectangle.
    QRect actionsRect(const QModelIndex& index, const QRect& rowRect, double scale) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;

private:
    double textLeft(double scale) const;

    bool m_isDark;
    Context m_context;
    mutable QHash<quint64, int> m_heights; // by row, width and actions flag
};

// The chapter as a list the operator steps through: a click stages a verse in preview (Shift
// extends a range from the anchor), a double click sends it live, the arrow keys move the live
// verse (Shift grows a range), Enter promotes the preview and Tab goes to the search field.
class VerseListView : public QListView {
    Q_OBJECT
public:
    static constexpr double kScrollAlignment = 0.06;
    static constexpr int kScrollMs = 220;

    VerseListView(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    VerseListModel* verseModel() const { return m_model; }
    ContextVerseDelegate* verseDelegate() const { return m_delegate; }
    std::optional<int> shiftAnchor() const { return m_shiftAnchor; }
    // The real buttons of the live row (null without a live row in this chapter).
    QWidget* actionsWidget() const { return m_actions; }
    QVariantAnimation* scrollAnimation() const { return m_scroll; }

    // The reader's state and the live verse, which the stage holds, before and after a change.
    void refresh(const VersesState& previous, const VersesState& next,
        const std::optional<VerseRef>& previousLive, const std::optional<VerseRef>& nextLive);
    void setTags(std::optional<ChapterTags> tags, bool strongsOn);
    void scrollToSelected(int verse, bool animate);
    // Row gestures, as a click and a double click on the row of `verse` do them.
    void rowTap(int verse, bool shiftHeld);
    void rowDoubleTap(int verse);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);
    void extendShiftRange(int delta);
    void rebuildActions();
    void placeActions();
    std::optional<SelectedStrongsTag> tagAt(const QPoint& point) const;
    void doScrollToSelected(int verse, bool animate);

    ProviderContainer& m_container;
    bool m_isDark;
    VerseListModel* m_model;
    ContextVerseDelegate* m_delegate;
    std::optional<int> m_shiftAnchor;
    std::optional<QSize> m_lastLayoutSize;
    QPointer<QWidget> m_actions;
    QVariantAnimation* m_scroll;
    bool m_pressOnTag = false;
};

// The verse list with its loading, error and empty states.
class ContextVerseList : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kEmpty = "Pick a book and chapter to load verses.";
    enum class Body { spinner, error, empty, list };

    ContextVerseList(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    VerseListView* view() const { return m_view; }
    Body body() const { return m_body; }
    QString bodyText() const;

private:
    void refresh(const VersesState& previous, const VersesState& next,
        const std::optional<VerseRef>& previousLive, const std::optional<VerseRef>& nextLive);
    void watchTags();

    ProviderContainer& m_container;
    bool m_isDark;
    Body m_body = Body::empty;
    QStackedLayout* m_stack;
    QWidget* m_spinnerBox;
    QLabel* m_message;
    VerseListView* m_view;
    std::optional<std::pair<QString, int>> m_tagsKey;
    ProviderSubscription m_versesSub;
    ProviderSubscription m_stageSub;
    ProviderSubscription m_modeSub;
    ProviderSubscription m_tagsSub;
};

// Three segments choosing where the verse sits on the outputs: upper third, full screen or
// lower third. They never take the keyboard focus.
class VerseAlignPill : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSegment = 22;
    VerseAlignPill(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    QList<QWidget*> segments() const { return m_segments; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderContainer& m_container;
    bool m_isDark;
    QList<QWidget*> m_segments;
    ProviderSubscription m_sub;
};

// The fourth column: a header naming what is read, with the alignment pill and (while the
// Strong's column is closed) the Strong's switch, over the verse list.
class ContextReaderColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kNothingLoaded
        = "Pick a passage from the left, or tap a Detections card to see its verse here.";

    ContextReaderColumn(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    static QString titleFor(const VersesState& state, const std::optional<VerseRef>& previewVerse);
    QString title() const;
    ContextVerseList* list() const { return m_list; }
    StrongsModeToggle* toggle() const { return m_toggle; }
    VerseAlignPill* alignPill() const { return m_pill; }
    bool showsHint() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeader();
    void refresh();

    ProviderContainer& m_container;
    bool m_isDark;
    ElidedLabel* m_title;
    VerseAlignPill* m_pill;
    StrongsModeToggle* m_toggle;
    QStackedLayout* m_stack;
    QLabel* m_hint;
    ContextVerseList* m_list;
    ProviderSubscription m_versesSub;
    ProviderSubscription m_stageSub;
    ProviderSubscription m_modeSub;
};
