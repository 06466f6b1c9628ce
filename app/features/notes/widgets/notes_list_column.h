#pragma once

#include "features/notes/models/note.h"
#include "platform/state/provider_container.h"

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>

class AppSpinner;
class ClockTimer;
class GhostLineEdit;
class OrlindeInput;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class TextEditingController;

// The notes' progress rings are drawn with a ninth of their size, never thinner than 1.5 px.
constexpr double noteSpinnerStroke(int size)
{
    return size / 9.0 > 1.5 ? size / 9.0 : 1.5;
}

// A small icon that acts on a click, with the kit's tooltip.
class NoteIconAction : public QWidget {
    Q_OBJECT
public:
    NoteIconAction(const QString& asset, double size, QRgb color, const QString& tooltip,
        std::function<void()> onTap, QWidget* parent = nullptr);

    QString tooltip() const { return m_tooltip; }
    void setColor(QRgb color);
    void click();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_asset;
    double m_size;
    QRgb m_color;
    QString m_tooltip;
    std::function<void()> m_onTap;
};

// The 40 px strip over a column of the notes panel, its content centred vertically.
class NotesSubheader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;
    static constexpr int kInset = 12;
    NotesSubheader(bool dark, QWidget* child, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dark;
};

// One note of the list: its title (bold while open), how long ago it changed, a delete button.
class NoteListRow : public QWidget {
    Q_OBJECT
public:
    NoteListRow(const NoteListItem& item, bool active, const QDateTime& now, bool dark,
        std::function<void()> onOpen, std::function<void()> onDelete, QWidget* parent = nullptr);

    QString noteId() const { return m_id; }
    bool isActive() const { return m_active; }
    QString titleText() const;
    QString dateText() const;
    NoteIconAction* deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_id;
    bool m_active;
    bool m_dark;
    std::function<void()> m_onOpen;
    QLabel* m_title;
    QLabel* m_date;
    NoteIconAction* m_delete;
};

// The left column of the Notes tab: the notes to choose from, searched on the service 300 ms
// after the last keystroke, reloaded, started and deleted here. It makes its search field the
// target of the find shortcut while the Notes tab is open.
class NotesListColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDelayMs = 300;
    static constexpr auto kSearchHint = "Search\u2026";

    struct Callbacks {
        std::function<void()> onCollapse;
        std::function<void()> onNewNote;
        std::function<void(const NoteListItem&)> onOpen;
        std::function<void(const QString&)> onDelete;
        std::function<void()> onExpandRequest;
    };

    NotesListColumn(
        ProviderContainer& container, bool dark, Callbacks callbacks, QWidget* parent = nullptr);
    ~NotesListColumn() override;

    // "Just now", "5m ago", "3h ago", "2d ago", then "3/11/2024" (the date as it came).
    static QString formatDate(const QDateTime& updatedAt, const QDateTime& now);

    GhostLineEdit* searchField() const;
    QString searchText() const;
    // The centred text of the body, when it shows one.
    QString bodyText() const;
    bool bodyShowsSpinner() const;
    bool reloadShowsSpinner() const;
    NoteIconAction* reloadButton() const { return m_reload; }
    NoteIconAction* newNoteButton() const { return m_newNote; }
    NoteIconAction* collapseButton() const { return m_collapse; }
    QWidget* caption() const { return m_caption; }
    QList<NoteListRow*> rows() const;
    // Below this width the "Notes" caption gives its room to the search field: the tab above
    // already says what the column lists.
    static constexpr int kCaptionMinWidth = 260;

    // What the find shortcut does: open the list, empty the search, list everything and focus
    // the field, which shows no hint until the operator types or leaves it.
    void activateFromShortcut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onSearchEdited();
    void refresh();
    void rebuildRows(const QList<NoteListItem>& items, const std::optional<QString>& activeId);
    void setHintShown(bool shown);
    void registerSearch();

    ProviderContainer& m_container;
    bool m_dark;
    Callbacks m_callbacks;
    TextEditingController* m_text;
    OrlindeInput* m_search;
    NoteIconAction* m_collapse;
    QWidget* m_caption;
    NoteIconAction* m_reload;
    AppSpinner* m_reloadSpinner;
    NoteIconAction* m_newNote;
    QStackedLayout* m_body;
    QLabel* m_message;
    AppSpinner* m_bodySpinner;
    QScrollArea* m_scroll;
    QWidget* m_rowsHost;
    QVBoxLayout* m_rowsLayout;
    std::unique_ptr<ClockTimer> m_searchTimer;
    bool m_findActivated = false;
    bool m_registered = false;
    ProviderSubscription m_notesSub;
};

// The narrow rail in place of the collapsed list: an expand button over the word "Notes"
// reading upwards; a click anywhere on it expands the list too.
class CollapsedListRail : public QWidget {
    Q_OBJECT
public:
    CollapsedListRail(bool dark, std::function<void()> onExpand, QWidget* parent = nullptr);
    NoteIconAction* expandButton() const { return m_expand; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_dark;
    std::function<void()> m_onExpand;
    NoteIconAction* m_expand;
};
