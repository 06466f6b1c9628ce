/*
 * Keeps a QTextEdit and a document controller in step in both directions. An edit of the text runs
 * pushToController, which converts the whole document to a delta and stores it; a change on the
 * controller runs pullFromController, which applies its delta to the text. The flags m_pushing and
 * m_pulling stop each direction from answering its own echo. Formatting and rich insertion go
 * through m_adapter, and styleChanged tells listeners to read the style at the cursor again. The
 * widget starts disabled and becomes editable once setController receives a controller.
 */
#include "features/notes/widgets/rich_text_editor_body.h"

#include "core/providers/copied_verse_provider.h"
#include "core/style/app_typography.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/notes/models/note_fonts.h"
#include "features/notes/models/note_verse_ops.h"
#include "features/notes/widgets/note_block_view.h"
#include "platform/richtext/delta_document.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

namespace {

// Builds the change set that removes attributes: each key is paired with null, so the keys "a" and
// "b" give {"a": null, "b": null}.
QJsonObject removing(const QStringList& keys)
{
    QJsonObject changes;
    for (const QString& key : keys)
        changes.insert(key, QJsonValue::Null);
    return changes;
}

// Markup of a pasted page that must not even be looked at: scripts and pictures (a picture's
// address is never fetched, nor read from disk).
QString withoutActiveParts(QString html)
{
    // The lazy match ends at the first closing tag; a greedy one would also delete the text
    // between two scripts. The dot has to match line ends because a script usually spans several
    // lines.
    static const QRegularExpression scripts(QStringLiteral("<script\\b.*?</script\\s*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Only the tags go: text between an opening and a closing object tag stays in the page.
    static const QRegularExpression pictures(
        QStringLiteral("<(img|image|object|embed|iframe)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    html.remove(scripts);
    html.remove(pictures);
    return html;
}

} // namespace

RichTextEditorBody::RichTextEditorBody(ProviderContainer& container, QWidget* parent)
    : QTextEdit(parent)
    , m_container(container)
    , m_adapter(noteFormatOptions())
{
    setObjectName(QStringLiteral("noteEditor"));
    setPlaceholderText(QString::fromUtf8(kPlaceholder));
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(true);
    setTabChangesFocus(false);
    document()->setDocumentMargin(kInset);
    // This fires for changes made by code as well as by typing, so loading and pulling must hold
    // m_pulling while they touch the document.
    connect(
        document(), &QTextDocument::contentsChanged, this, &RichTextEditorBody::pushToController);
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        pushSelection();
        emit styleChanged();
    });
    connect(this, &QTextEdit::selectionChanged, this, &RichTextEditorBody::pushSelection);
    connect(
        this, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat& format) {
            if (richtext::embedOf(format)) {
                // Text typed after an embed is text.
                QTextCharFormat typed = format;
                richtext::clearEmbed(typed);
                setCurrentCharFormat(typed);
            }
            emit styleChanged();
        });
    m_settingsSub = m_container.listen(
        displaySettingsNotifierProvider, this, [this] { applyDisplaySettings(); });
    applyDisplaySettings();
    // There is nothing to edit until setController supplies a controller.
    setEnabled(false);
}

RichTextEditorBody::~RichTextEditorBody() = default;

void RichTextEditorBody::setController(richtext::DocumentController* controller)
{
    // Returning here keeps the cursor and the undo history when the same note is set again.
    if (controller == m_controller)
        return;
    // The old link goes first, so later changes of the previous controller cannot overwrite the
    // new note's text.
    disconnect(m_controllerLink);
    m_controller = controller;
    // Held during the whole load: the signals it raises would otherwise push a half-loaded
    // document or a stale selection into the new controller. A null controller loads an empty
    // document.
    m_pulling = true;
    m_adapter.setDelta(
        *document(), controller ? controller->document() : richtext::DeltaDocument {});
    spaceParagraphs();
    // Comes after the load and the spacing, so undo cannot bring back the previous note's text.
    document()->clearUndoRedoStacks();
    QTextCursor start(document());
    setTextCursor(start);
    m_pulling = false;
    setEnabled(controller != nullptr);
    if (controller) {
        m_controllerLink = connect(controller, &richtext::DocumentController::documentChanged, this,
            &RichTextEditorBody::pullFromController);
        // The controller holds what the editor shows, in the editor's own writing.
        pushToController();
        controller->setSelection(0, 0);
    }
    emit styleChanged();
}

void RichTextEditorBody::pushToController()
{
    if (!m_controller || m_pulling)
        return;
    // The controller reports the new document through documentChanged; with the flag up,
    // pullFromController ignores that report instead of applying the text to itself.
    m_pushing = true;
    m_controller->setDocument(m_adapter.delta(*document()));
    m_pushing = false;
    // Sent after the document, so that the offsets refer to the text the controller now holds.
    pushSelection();
}

void RichTextEditorBody::pullFromController()
{
    if (!m_controller || m_pushing)
        return;
    m_pulling = true;
    m_adapter.applyDelta(*document(), m_controller->document());
    m_pulling = false;
    // The text may express the same content differently from the controller's delta. If reading it
    // back gives another delta, the editor's version is stored, so both sides end up equal. This
    // must follow the reset of m_pulling, or pushToController would return at once.
    if (!(m_adapter.delta(*document()) == m_controller->document()))
        pushToController();
    emit styleChanged();
}

void RichTextEditorBody::pushSelection()
{
    if (!m_controller || m_pulling)
        return;
    const QTextCursor cursor = textCursor();
    // Anchor and position are passed as they are, not sorted: a selection dragged back from 9 to 4
    // is sent as (9, 4).
    m_controller->setSelection(cursor.anchor(), cursor.position());
}

void RichTextEditorBody::spaceParagraphs()
{
    // Spacing must not become an undo step. Switching undo off also discards the document's
    // history, so this belongs to loading and not to a note being edited.
    const bool undo = document()->isUndoRedoEnabled();
    document()->setUndoRedoEnabled(false);
    QTextCursor cursor(document());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        // Starts from the line's own format, so alignment and other line properties survive and
        // only the margins change.
        QTextBlockFormat format = block.blockFormat();
        format.setTopMargin(kParagraphSpacing);
        format.setBottomMargin(0);
        cursor.setBlockFormat(format);
    }
    document()->setUndoRedoEnabled(undo);
}

void RichTextEditorBody::applyDisplaySettings()
{
    const DisplaySettings& settings = m_container.read(displaySettingsNotifierProvider).state();
    QColor background = QColor::fromRgba(settings.bgColor);
    // The stored colour may be translucent; the text colour is chosen against the opaque one that
    // is really painted.
    background.setAlpha(255);
    const QColor text = NoteBlockView::textColorOn(background);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, background);
    colours.setColor(QPalette::Text, text);
    QColor hint = text;
    hint.setAlphaF(0.45f);
    colours.setColor(QPalette::PlaceholderText, hint);
    setPalette(colours);
    viewport()->setAutoFillBackground(true);
    // The program's style sheet colours text fields its own way; this one shows the output's.
    setStyleSheet(QStringLiteral("QTextEdit#noteEditor { background-color: %1; color: %2; "
                                 "border: none; }")
                      .arg(background.name(), text.name()));
    document()->setDefaultFont(AppTypography::body({.fontSize = kFontSize}).toFont());
}

void RichTextEditorBody::showEvent(QShowEvent* event)
{
    QTextEdit::showEvent(event);
    if (isEnabled())
        setFocus(Qt::OtherFocusReason);
}

void RichTextEditorBody::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Tested before the ordinary paste shortcut, so the Shift form ends in plain text.
    if (event->key() == Qt::Key_V && (modifiers & Qt::ShiftModifier)
        && (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        pastePlain();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        smartPaste();
        event->accept();
        return;
    }
    // When insertLineBreak returns false, the key falls through to QTextEdit below.
    if (event->matches(QKeySequence::InsertParagraphSeparator) && !isReadOnly()
        && insertLineBreak()) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool RichTextEditorBody::insertLineBreak()
{
    QTextCursor cursor = textCursor();
    // Return on an empty line of a list ends the list, the editor's own way.
    if (cursor.currentList() && !cursor.hasSelection() && cursor.block().text().isEmpty())
        return false;
    // QTextEdit answers Return on an empty line whose format is not the default one (every
    // line of a note carries its spacing and alignment) by resetting that format instead of
    // breaking the line: the second of two Returns would be lost. Each Return here is a line
    // break, and the new line keeps the format of the one it was split from.
    cursor.beginEditBlock();
    // Inside the edit block, so one undo restores both the removed selection and the unbroken
    // line.
    cursor.removeSelectedText();
    QTextCharFormat format = cursor.charFormat();
    richtext::clearEmbed(format);
    cursor.insertBlock(cursor.blockFormat(), format);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

void RichTextEditorBody::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    // popup returns while the menu is still open, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* plain = menu->addAction(QString::fromUtf8(kPastePlainText));
    plain->setEnabled(!isReadOnly() && !QGuiApplication::clipboard()->text().isEmpty());
    connect(plain, &QAction::triggered, this, [this] { pastePlain(); });
    menu->popup(event->globalPos());
}

void RichTextEditorBody::insertOps(const richtext::DeltaDocument& ops)
{
    QTextCursor cursor = textCursor();
    // Taken before the insertion moves the cursor. With 5 to 9 selected and 12 positions inserted,
    // the cursor ends at 17.
    const int start = cursor.selectionStart();
    const int inserted = m_adapter.insert(cursor, ops);
    cursor.setPosition(start + inserted);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void RichTextEditorBody::smartPaste()
{
    if (isReadOnly() || !m_controller)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    const std::optional<CopiedVerse>& copied = m_container.read(copiedVerseProvider).state();
    // Equal text means the clipboard still holds the copied verse; once something else is copied
    // the texts differ and the usual paste runs, which ends in insertFromMimeData.
    if (copied && !text.isEmpty() && text == copied->clipText) {
        const DisplaySettings settings = m_container.read(displaySettingsNotifierProvider).state();
        insertOps(richtext::DeltaDocument::fromJson(buildNoteVerseOps(*copied, settings)));
        return;
    }
    paste();
}

void RichTextEditorBody::pastePlain()
{
    if (isReadOnly() || !m_controller)
        return;
    QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    // The pair is replaced first: handling the lone carriage return first would turn one Windows
    // line end into two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const int start = cursor.position();
    // What typed text would get here, and nothing of the clipboard's.
    QTextCharFormat format = cursor.charFormat();
    richtext::clearEmbed(format);
    cursor.insertText(text, format);
    cursor.endEditBlock();
    // Each line feed becomes a block break that takes one position, so the normalised length is
    // the distance moved: "ab\ncd" pasted at 10 leaves the cursor at 15.
    cursor.setPosition(start + int(text.size()));
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Qt calls this for dropped content as well as for paste(). HTML that yields no ops falls through
// to the plain text.
void RichTextEditorBody::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source)
        return;
    if (source->hasHtml()) {
        // The page is parsed in a document of its own, so the note receives only what foreignDelta
        // turns into ops.
        QTextDocument scratch;
        scratch.setHtml(withoutActiveParts(source->html()));
        std::vector<richtext::DeltaOp> ops = m_adapter.foreignDelta(scratch).ops();
        // A pasted fragment does not end the line it lands in.
        if (!ops.empty() && !ops.back().embed && ops.back().text.endsWith(QLatin1Char('\n'))) {
            // "Hello\n" becomes "Hello"; an op holding only the line end becomes empty and is
            // dropped.
            ops.back().text.chop(1);
            if (ops.back().text.isEmpty())
                ops.pop_back();
        }
        if (!ops.empty()) {
            insertOps(richtext::DeltaDocument(std::move(ops)));
            return;
        }
    }
    if (source->hasText() && !source->text().isEmpty()) {
        QString text = source->text();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QTextCursor cursor = textCursor();
        QTextCharFormat format = cursor.charFormat();
        richtext::clearEmbed(format);
        cursor.insertText(text, format);
        setTextCursor(cursor);
        ensureCursorVisible();
    }
}

void RichTextEditorBody::formatSelection(const QJsonObject& changes)
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        m_adapter.formatText(cursor, changes);
    } else {
        // Changes are laid over the current attributes: {a: 1, b: 2} with {a: null} leaves {b: 2}.
        // The result replaces the typing format as a whole, since merging formats could not take a
        // property away.
        QJsonObject next = currentAttributes();
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                next.remove(it.key());
            else
                next.insert(it.key(), it.value());
        }
        setCurrentCharFormat(m_adapter.charFormat(next));
    }
    // Formatting a selection need not move the cursor, so listeners are told here.
    emit styleChanged();
}

void RichTextEditorBody::formatLines(const QJsonObject& changes)
{
    QTextCursor cursor = textCursor();
    m_adapter.formatLines(cursor, changes);
    emit styleChanged();
}

void RichTextEditorBody::clearFormatting()
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        // Without a selection, inline and line keys are both cleared through the line, and the
        // default format then resets the text typed next.
        QStringList keys = currentAttributes().keys();
        keys << currentLineAttributes().keys();
        m_adapter.formatLines(cursor, removing(keys));
        setCurrentCharFormat(QTextCharFormat());
        emit styleChanged();
        return;
    }
    // The keys are collected before anything is removed. Both passes share one edit block, so a
    // single undo restores all the formatting.
    const QJsonObject changes = removing(m_adapter.attributeKeysIn(cursor));
    cursor.beginEditBlock();
    m_adapter.formatText(cursor, changes);
    m_adapter.formatLines(cursor, changes);
    cursor.endEditBlock();
    emit styleChanged();
}

QJsonObject RichTextEditorBody::currentAttributes() const
{
    // Reads the typing format, so a style chosen but not yet typed with is included.
    return m_adapter.inlineAttributes(currentCharFormat());
}

QJsonObject RichTextEditorBody::currentLineAttributes() const
{
    // With a selection, this is the line holding the cursor's end of it.
    return m_adapter.lineAttributes(textCursor().block());
}
