#pragma once

#include "features/dictionary/models/dictionary_search_state.h"
#include "platform/state/provider_container.h"

#include <QRgb>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class ColumnSplitGrip;
class FocusNode;
class GhostLineEdit;
class OrlindeInput;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TextEditingController;

// How the Dictionary tab shows a source: its name, icon and colour.
struct DictionarySourceLook {
    QString label;
    QString iconAsset;
    QRgb color = 0;
};
DictionarySourceLook dictionarySourceLook(DictionarySource source);

// One row of the source list: "All" (no source) or one source, with its status at the end.
class DictionarySourceRow : public QWidget {
    Q_OBJECT
public:
    enum class Status { none, spinner, loaded, failed, badge };
    static constexpr int kHeight = 34;

    DictionarySourceRow(std::optional<DictionarySource> source, bool isDark,
        std::function<void()> onTap, QWidget* parent = nullptr);

    std::optional<DictionarySource> source() const { return m_source; }
    void setState(bool selected, Status status, int badgeCount = 0);
    bool isSelected() const { return m_selected; }
    Status status() const { return m_status; }
    int badgeCount() const { return m_badge; }
    QSize sizeHint() const override { return {160, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<DictionarySource> m_source;
    bool m_isDark;
    std::function<void()> m_onTap;
    bool m_selected = false;
    Status m_status = Status::none;
    int m_badge = 0;
    QWidget* m_spinner;
};

// A loaded source's entry as a card: the compact pages of the entry with a pager, staged in
// preview with a tap and presented with a double tap; while it is the preview word, Present,
// Add to deck and Copy follow, and its pager turns the preview's page.
class DictionaryWordCard : public QWidget {
    Q_OBJECT
public:
    DictionaryWordCard(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    // A different entry (word ignoring case, or source) starts again on its first page.
    void setEntry(const WordEntry& entry);
    const WordEntry& entry() const { return m_entry; }
    bool isStaged() const { return m_staged; }
    int shownPage() const { return m_shownPage; }
    int pageCount() const { return m_pageCount; }
    int localPage() const { return m_localPage; }
    void setPage(int page);
    // The text drawn for the shown page (for tests and the tour).
    QString bodyText() const;

    // The compact page of an entry as rich text.
    static constexpr int kCompactExtrasShown = 8;
    static QString pageHtml(const WordEntry& entry, int page, QRgb text, QRgb muted, QRgb accent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void rebuild();

    ProviderContainer& m_container;
    bool m_isDark;
    WordEntry m_entry;
    bool m_hasEntry = false;
    bool m_staged = false;
    int m_localPage = 0;
    int m_shownPage = 0;
    int m_pageCount = 0;
    QVBoxLayout* m_layout;
    QLabel* m_body = nullptr;
    ProviderSubscription m_stageSub;
};

// The Dictionary tab: the search column (the word input and the source list, which also
// filters) and the cards column side by side, with a grip between them. The lookup, the split
// and the filter live in their holders and outlast the panel; answers that arrive after the
// panel is gone are dropped.
class DictionaryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kHint = "Look up a word\u2026";
    static constexpr auto kIdlePlaceholder
        = "Type a word to see its meaning, examples, and synonyms.";
    static constexpr auto kNothingPlaceholder = "No results from any source.";
    static constexpr int kHeaderHeight = 40;
    static constexpr int kGap = 12;

    DictionaryPanel(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);
    ~DictionaryPanel() override;

    // Starts a lookup of the input's text and asks the four sources.
    void lookup();
    // The find shortcut: clears the input and the lookup and focuses the input, without hint.
    void activateFromShortcut();

    OrlindeInput* input() const { return m_input; }
    GhostLineEdit* lineEdit() const;
    TextEditingController* controller() const { return m_controller; }
    FocusNode* focusNode() const { return m_focus; }
    ColumnSplitGrip* grip() const { return m_grip; }
    QWidget* searchColumn() const { return m_searchColumn; }
    QWidget* cardsColumn() const { return m_cardsColumn; }
    DictionarySourceRow* row(std::optional<DictionarySource> source) const;
    // The cards shown, in order.
    QList<DictionaryWordCard*> shownCards() const;
    QList<DictionarySource> shownSkeletons() const;
    // The placeholder shown in the cards column, or empty.
    QString placeholder() const;
    bool freshSearch() const { return m_freshSearch; }
    bool querySeeded() const { return m_querySeeded; }
    std::optional<double> dragRatio() const { return m_dragRatio; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void refresh();
    void seedQuery();
    void setFreshSearch(bool fresh);
    void registerSearch();
    double availableWidth() const;
    double searchWidth() const;

    ProviderContainer& m_container;
    bool m_isDark;
    // Held while the panel lives; the fetches it starts drop their answers once it is gone.
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
    TextEditingController* m_controller;
    FocusNode* m_focus;
    bool m_querySeeded = false;
    bool m_freshSearch = false;
    std::optional<double> m_dragRatio;

    QWidget* m_searchColumn;
    OrlindeInput* m_input;
    std::map<int, DictionarySourceRow*> m_rows; // -1: "All"
    ColumnSplitGrip* m_grip;
    QWidget* m_cardsColumn;
    QScrollArea* m_scroll;
    QVBoxLayout* m_cardsLayout;
    std::map<DictionarySource, DictionaryWordCard*> m_cards;
    std::map<DictionarySource, QWidget*> m_skeletons;
    QLabel* m_idle;
    QLabel* m_nothing;
    std::vector<ProviderSubscription> m_subs;
};
