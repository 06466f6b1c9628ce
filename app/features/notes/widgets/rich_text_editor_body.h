#pragma once

#include "platform/richtext/text_document_adapter.h"
#include "platform/state/provider_container.h"

#include <QJsonObject>
#include <QPointer>
#include <QTextEdit>

namespace richtext {
class DocumentController;
}

// The notes editor: the open note's document controller shown and edited as rich text. Every
// change of the text reaches the controller as its whole document (the panel saves from
// there), and a change made on the controller (the whole-note alignment) comes back into the
// text as one undoable step. The undo history is the text document's own and lasts as long as
// the controller does.
//
// Ctrl+V pastes a verse copied with a verse copy button in the output's styles, anything else
// the usual way (rich text only through the attribute table); Ctrl+Shift+V and the context
// menu's "Paste without formatting" paste plain text.
class RichTextEditorBody : public QTextEdit {
    Q_OBJECT
public:
    static constexpr auto kPlaceholder = "Start typing your notes\u2026";
    static constexpr auto kPastePlainText = "Paste without formatting";
    static constexpr int kInset = 12;
    static constexpr double kFontSize = 16;
    static constexpr double kParagraphSpacing = 6;

    explicit RichTextEditorBody(ProviderContainer& container, QWidget* parent = nullptr);
    ~RichTextEditorBody() override;

    // A new controller makes a new text document from its document: the cursor at the start, an
    // empty undo history. The same controller again changes nothing.
    void setController(richtext::DocumentController* controller);
    richtext::DocumentController* controller() const { return m_controller; }
    const richtext::TextDocumentAdapter& adapter() const { return m_adapter; }

    // Inline attributes over the selection, or for the text typed next when there is none; a
    // null value removes the attribute.
    void formatSelection(const QJsonObject& changes);
    // Line attributes of the lines the selection touches.
    void formatLines(const QJsonObject& changes);
    // Every attribute found in the selection (or at the cursor), inline and line alike.
    void clearFormatting();
    // The style at the cursor: inline attributes of the text typed next, and the line's.
    QJsonObject currentAttributes() const;
    QJsonObject currentLineAttributes() const;

    void smartPaste();
    void pastePlain();

signals:
    // The cursor, the selection or the style under it changed: the toolbar reads it again.
    void styleChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void showEvent(QShowEvent* event) override;

private:
    // Breaks the line at the cursor; false leaves the key to QTextEdit.
    bool insertLineBreak();
    void pushToController();
    void pullFromController();
    void pushSelection();
    void applyDisplaySettings();
    void spaceParagraphs();
    // Replaces the selection (or inserts at the cursor) and leaves the cursor after it.
    void insertOps(const richtext::DeltaDocument& ops);

    ProviderContainer& m_container;
    richtext::TextDocumentAdapter m_adapter;
    QPointer<richtext::DocumentController> m_controller;
    QMetaObject::Connection m_controllerLink;
    bool m_pushing = false;
    bool m_pulling = false;
    ProviderSubscription m_settingsSub;
};
