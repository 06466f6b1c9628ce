#pragma once

#include "platform/state/provider_container.h"

#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>

class ContextPassageSearchInput;
class ContextSearchResultsModel;
class AppSpinner;
class ElidedLabel;
class QLabel;
class QStackedLayout;

// Draws one match: its reference in bold over its text, the current one tinted; or the
// "Looking for more matches…" row.
class ContextSearchResultDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kPaddingH = 12;
    static constexpr int kPaddingV = 8;

    ContextSearchResultDelegate(bool isDark, QObject* parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;

private:
    bool m_isDark;
};

// The matches of the passage search under a header with their count and a close button. A tap
// opens a match in the reader and stages its first verse in preview; a double tap also sends
// it live.
class ContextSearchResults : public QWidget {
    Q_OBJECT
public:
    ContextSearchResults(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    ContextSearchResultsModel* model() const { return m_model; }
    QListView* list() const { return m_list; }
    ElidedLabel* header() const { return m_header; }
    void refresh();

    void openMatch(int row, bool live);

private:
    ProviderContainer& m_container;
    bool m_isDark;
    ContextSearchResultsModel* m_model;
    QListView* m_list;
    ElidedLabel* m_header;
};

// The second column of the Verse Context tab: a strip with the collapse button and the search
// field over the search's state (hint, spinner, error or results).
class ContextSearchColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kHint = "Search for a passage, phrase, or theme to see matches here.";

    enum class Body { hint, spinner, error, results };

    ContextSearchColumn(ProviderContainer& container, bool isDark, std::function<void()> collapse,
        std::function<void()> reveal, QWidget* shortcutAnchor = nullptr, QWidget* parent = nullptr);

    ContextPassageSearchInput* input() const { return m_input; }
    ContextSearchResults* results() const { return m_results; }
    Body body() const { return m_body; }
    QString bodyText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ProviderContainer& m_container;
    bool m_isDark;
    ContextPassageSearchInput* m_input;
    QStackedLayout* m_stack;
    AppSpinner* m_spinner;
    QLabel* m_message;
    ContextSearchResults* m_results;
    Body m_body = Body::hint;
    ProviderSubscription m_searchSub;
    ProviderSubscription m_stageSub;
};
