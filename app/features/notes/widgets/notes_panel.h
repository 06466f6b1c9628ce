#pragma once

#include "features/notes/providers/notes_state.h"
#include "features/stage/models/note_display.h"
#include "platform/state/provider_container.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class CollapsedListRail;
class ColumnSplitGrip;
class GhostLineEdit;
class NoteBlockOperations;
class NoteBlockView;
class NoteIconAction;
class NotesListColumn;
class NotesToolbar;
#include <QLabel>
class QStackedLayout;
class QStackedWidget;
class RichTextEditorBody;
namespace richtext {
class DocumentController;
}

// The Edit switch: a small track and knob, green while on.
class NoteSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit NoteSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A framed row of three square buttons, one of them highlighted (or none).
class NoteSegmentRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kButton = 28;
    struct Segment {
        QString value;
        QString tooltip;
        // Paints the segment's 18 px icon in the colour given.
        std::function<void(QPainter&, const QRectF&, QRgb)> paintIcon;
    };
    NoteSegmentRow(QList<Segment> segments, bool dark, std::function<void(const QString&)> onTap,
        QWidget* parent = nullptr);

    std::optional<QString> highlighted() const { return m_highlighted; }
    void setHighlighted(std::optional<QString> value);
    void tap(const QString& value);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QList<Segment> m_segments;
    bool m_dark;
    std::function<void(const QString&)> m_onTap;
    std::optional<QString> m_highlighted;
};

// Where note text sits on the output: top, middle or lower thirds (a stored "fill" shows as
// middle and stays fill until another button is pressed).
class VerticalAlignDropdown : public NoteSegmentRow {
    Q_OBJECT
public:
    VerticalAlignDropdown(NoteVerticalAlign value, std::function<void(NoteVerticalAlign)> onChanged,
        bool dark, QWidget* parent = nullptr);
    void setValue(NoteVerticalAlign value);
    NoteVerticalAlign value() const { return m_value; }

private:
    NoteVerticalAlign m_value;
};

// Aligns every line of the open note; highlights the alignment all its lines share.
class GlobalHorizontalAlignDropdown : public NoteSegmentRow {
    Q_OBJECT
public:
    GlobalHorizontalAlignDropdown(bool dark, QWidget* parent = nullptr);
    void setController(richtext::DocumentController* controller);

private:
    void refresh();
    QPointer<richtext::DocumentController> m_controller;
    QMetaObject::Connection m_link;
};

// The page of the Notes tab: the note list (collapsible to a rail) beside the editor column,
// which shows the open note's title bar over the rich-text editor and its toolbar (Edit on) or
// over its blocks (Edit off). Every edit goes to the notes controller, which saves on its own
// schedule; leaving the tab, switching Edit off and "Save now" save at once.
class NotesPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinListWidth = 220;
    static constexpr int kMaxListWidth = 400;
    static constexpr int kRailWidth = 40;
    static constexpr int kGap = 8;
    static constexpr int kMinEditorWidth = 300;
    static constexpr auto kNoNoteText = "Select a note or create a new one.";
    static constexpr auto kOpenFailedText = "This note couldn\u2019t be opened.";

    NotesPanel(ProviderContainer& container, bool dark, QWidget* parent = nullptr);
    ~NotesPanel() override;

    // The widths of the list and the editor for a panel of `width` (the row may be wider than
    // the panel: it is clipped then).
    struct Widths {
        int list;
        int editor;
    };
    Widths widthsFor(int width) const;

    // Read by tests and the tour.
    NotesListColumn* listColumn() const { return m_list; }
    CollapsedListRail* rail() const { return m_rail; }
    ColumnSplitGrip* grip() const { return m_grip; }
    RichTextEditorBody* editor() const { return m_editor; }
    NotesToolbar* toolbar() const { return m_toolbar; }
    NoteBlockView* blockView() const { return m_blockView; }
    NoteBlockOperations* blockOperations() const { return m_blocks; }
    richtext::DocumentController* editorController() const { return m_controller; }
    QWidget* editorColumn() const { return m_column; }
    NoteSwitch* editSwitch() const { return m_editSwitch; }
    GhostLineEdit* titleField() const { return m_titleField; }
    QWidget* titleButton() const { return m_titleButton; }
    QString titleText() const;
    QString statusText() const;
    // The service's reason for refusing the last save, as shown under the title bar; empty when
    // none is shown.
    QString saveRefusalText() const;
    QString chipText() const;
    QWidget* chip() const { return m_chip; }
    NoteIconAction* saveNowButton() const { return m_saveNow; }
    NoteIconAction* clearButton() const { return m_clear; }
    VerticalAlignDropdown* verticalAlign() const { return m_vertical; }
    GlobalHorizontalAlignDropdown* wholeNoteAlign() const { return m_wholeAlign; }
    QAbstractButton* retryButton() const { return m_retry; }
    // "message", "error", "loading" or "editing".
    QString columnState() const;
    QString columnMessage() const;
    bool isEditing() const { return m_editing; }
    bool isEditingTitle() const { return m_editingTitle; }

    void setEditing(bool editing);
    void startTitleEdit();
    void commitTitle();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildColumn();
    QWidget* buildTitleBar();
    void relayout();
    void syncEditorController();
    void buildController(const QString& noteId, const std::optional<QJsonArray>& ops,
        const std::optional<QString>& title);
    void dropController();
    void onDocumentChanged(const QString& noteId);
    void refreshColumn();
    void refreshTitleBar();
    void refreshBlocks();
    QCoro::Task<void> createNote();
    NotesState notes() const;

    ProviderContainer& m_container;
    bool m_dark;
    std::optional<double> m_dragListWidth;
    bool m_editing = false;
    bool m_editingTitle = false;
    richtext::DocumentController* m_controller = nullptr;
    QMetaObject::Connection m_changesSub;
    std::optional<QString> m_controllerNoteId;
    std::optional<QString> m_syncedId;
    std::optional<NoteLifecycle> m_syncedLifecycle;
    std::optional<RecoveredEdits> m_syncedRecovered;

    NoteBlockOperations* m_blocks;
    NotesListColumn* m_list;
    CollapsedListRail* m_rail;
    ColumnSplitGrip* m_grip;
    QWidget* m_column;
    QStackedLayout* m_columnPages;
    QLabel* m_message;
    QLabel* m_errorText;
    QAbstractButton* m_retry;
    QWidget* m_editingPage;
    QWidget* m_titleButton;
    QLabel* m_titleLabel;
    GhostLineEdit* m_titleField;
    NoteSwitch* m_editSwitch;
    NoteIconAction* m_saveNow;
    QLabel* m_status;
    QLabel* m_saveRefusal;
    QLabel* m_chip;
    GlobalHorizontalAlignDropdown* m_wholeAlign;
    VerticalAlignDropdown* m_vertical;
    NoteIconAction* m_clear;
    NotesToolbar* m_toolbar;
    QStackedWidget* m_body;
    RichTextEditorBody* m_editor;
    NoteBlockView* m_blockView;
    ProviderSubscription m_notesSub;
    ProviderSubscription m_layoutSub;
    ProviderSubscription m_tabsSub;
};
