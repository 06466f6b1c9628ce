#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class RichTextEditorBody;
#include <QColorDialog>
class QHBoxLayout;
class QMenu;

// One icon button of the notes toolbar: a 32 × 28 tap target with a 16 px icon and a thin
// border; filled with the accent while toggled; dimmed while it has no action.
class NoteToolButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 28;
    static constexpr double kIconSize = 16;

    NoteToolButton(const QString& iconAsset, const QString& tooltip, std::function<void()> onTap,
        bool dark, QWidget* parent = nullptr);

    QString tooltip() const { return m_tooltip; }
    bool isToggled() const { return m_toggled; }
    void setToggled(bool toggled);
    void setIconAsset(const QString& asset);
    void click();
    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_icon;
    QString m_tooltip;
    std::function<void()> m_onTap;
    bool m_dark;
    bool m_toggled = false;
    bool m_hovered = false;
};

// A compact menu button: a text (or an icon) with a small chevron, opening its menu below it.
class NoteMenuButton : public QWidget {
    Q_OBJECT
public:
    NoteMenuButton(const QString& tooltip, bool dark, QWidget* parent = nullptr);

    QMenu* menu() const { return m_menu; }
    QString text() const { return m_text; }
    void setText(const QString& text);
    void setIconAsset(const QString& asset);
    QString iconAsset() const { return m_icon; }
    QString tooltip() const { return m_tooltip; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_tooltip;
    bool m_dark;
    QString m_text;
    QString m_icon;
    QMenu* m_menu;
};

// The formatting strip over the notes editor, 36 px tall, scrolling sideways when narrow:
// undo and redo; font and size; bold, italic and underline; text and highlight colour; line
// alignment; bullet and numbered lists; clear formatting. It reads the style at the cursor
// after every change of the editor.
class NotesToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;
    static constexpr int kGapInGroup = 4;
    static constexpr int kGapBetweenGroups = 8;

    struct SizeEntry {
        const char* label;
        const char* value;
    };
    static constexpr SizeEntry kSizes[]
        = {{"S", "16"}, {"M", "20"}, {"L", "24"}, {"XL", "28"}, {"Default", "0"}};

    NotesToolbar(RichTextEditorBody* editor, bool dark, QWidget* parent = nullptr);

    void setEditor(RichTextEditorBody* editor);

    // Read by tests and the tour.
    NoteToolButton* button(const QString& tooltip) const;
    NoteMenuButton* fontMenu() const { return m_font; }
    NoteMenuButton* sizeMenu() const { return m_size; }
    NoteMenuButton* alignMenu() const { return m_align; }
    // The colour picker while it is open.
    QColorDialog* colorDialog() const { return m_colorDialog; }
    // The label of the size at the cursor ("Default" for none, or a size the menu lacks).
    QString currentSizeLabel() const;
    // "left", "center" or "right": the line alignment the menu shows.
    QString currentAlign() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void pickColor(const QString& attribute);
    NoteToolButton* addButton(
        QHBoxLayout* row, const QString& icon, const QString& tooltip, std::function<void()> onTap);

    QPointer<RichTextEditorBody> m_editor;
    QMetaObject::Connection m_link;
    bool m_dark;
    QList<NoteToolButton*> m_buttons;
    NoteMenuButton* m_font;
    NoteMenuButton* m_size;
    NoteMenuButton* m_align;
    QPointer<QColorDialog> m_colorDialog;
};
