/*
 * Shows a small modal card, a question or a one-line text prompt, and hands the answer to a
 * callback. open() builds it over the window of the given widget and sets the focus. The buttons,
 * Return in the field and a dismissal lead to confirm() or cancel(), and both end in finish(),
 * where m_done lets the first answer win. A dismissal with changed text goes through an
 * unsaved-changes alert first, held in m_question while it is open.
 */
#include "media_prompt_dialog.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "core/ui/unsaved_changes_alert.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

// A null context gives null, and onDone is then not called. finish() deletes the dialog, so a
// caller must not rely on the returned pointer after the answer.
MediaPromptDialog* MediaPromptDialog::open(QWidget* context, Params params)
{
    if (!context)
        return nullptr;
    auto* dialog = new MediaPromptDialog(context->window(), std::move(params));
    dialog->showOverWindow();
    // With the first text selected, typing replaces it at once. Without a field the dialog itself
    // takes the focus, so key presses reach it and not the widget beneath.
    if (dialog->m_field) {
        dialog->m_field->setFocus(Qt::PopupFocusReason);
        dialog->m_field->selectAll();
    } else {
        dialog->setFocus(Qt::PopupFocusReason);
    }
    return dialog;
}

MediaPromptDialog::MediaPromptDialog(QWidget* window, Params params)
    : ScrimCard(window, 420)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("mediaPromptDialog"));
    // A name typed and not yet confirmed is not thrown away by a click beside the card.
    dismissWith([this] {
        // A dismissal while the alert is already up is ignored, so a second alert does not open
        // over the first.
        if (m_done || m_question)
            return;
        if (!m_field || m_field->text() == m_params.initialText) {
            cancel();
            return;
        }
        // This dialog may be gone by the time the alert is answered, so the callback holds a
        // QPointer and tests it.
        QPointer<MediaPromptDialog> self(this);
        m_question = UnsavedChangesAlert::open(this, [self](UnsavedChangesAlert::Answer answer) {
            if (!self)
                return;
            // Cleared before cancel() or confirm(), because finish() would otherwise answer the
            // same alert again.
            self->m_question = nullptr;
            if (answer == UnsavedChangesAlert::Answer::discard)
                self->cancel();
            else if (answer == UnsavedChangesAlert::Answer::save)
                self->confirm();
            else if (self->m_field)
                self->m_field->setFocus(Qt::OtherFocusReason);
        });
    });
    QFrame* const box = card();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPadding, kPadding, kPadding, 16);
    layout->setSpacing(0);

    m_title = new QLabel(m_params.title, box);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(12);

    m_message = new QLabel(m_params.message, box);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    // A hidden label takes no room in the layout, so a prompt without a message shows no empty
    // line.
    m_message->setVisible(!m_params.message.isEmpty());
    layout->addWidget(m_message);

    if (m_params.hasField) {
        if (!m_params.fieldLabel.isEmpty()) {
            m_fieldLabel = new QLabel(m_params.fieldLabel, box);
            layout->addWidget(m_fieldLabel);
            layout->addSpacing(6);
        }
        m_field = new QLineEdit(m_params.initialText, box);
        m_field->setObjectName(QStringLiteral("promptField"));
        m_field->setPlaceholderText(m_params.hint);
        if (m_params.maxLength > 0)
            m_field->setMaxLength(m_params.maxLength);
        m_field->setMinimumHeight(40);
        connect(m_field, &QLineEdit::returnPressed, this, &MediaPromptDialog::confirm);
        layout->addWidget(m_field);
    }

    layout->addSpacing(20);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch();
    m_cancel = makeButton(ButtonVariant::text, QStringLiteral("Cancel"), box);
    m_confirm = makeButton(m_params.plainConfirm ? ButtonVariant::text : ButtonVariant::filled,
        m_params.confirmLabel, box);
    m_confirm->setObjectName(QStringLiteral("promptConfirm"));
    m_cancel->setObjectName(QStringLiteral("promptCancel"));
    setButtonFixedHeight(m_confirm, 40);
    setButtonFixedHeight(m_cancel, 40);
    m_confirm->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_confirm->setMinimumWidth(96);
    connect(m_cancel, &QPushButton::clicked, this, &MediaPromptDialog::cancel);
    connect(m_confirm, &QPushButton::clicked, this, &MediaPromptDialog::confirm);
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    layout->addLayout(actions);

    // restyle() uses m_title, m_message and m_confirm without null checks, so styling waits until
    // they are built.
    restyleNow();
    reposition();
}

void MediaPromptDialog::confirm()
{
    // A prompt without a field confirms with an empty string, which onDone can tell from the
    // nullopt of cancel(). Typed text is passed on untrimmed.
    finish(m_field ? m_field->text() : QString());
}

void MediaPromptDialog::cancel()
{
    finish(std::nullopt);
}

void MediaPromptDialog::finish(std::optional<QString> answer)
{
    if (m_done)
        return;
    // Set before the alert and the callback run, so a confirm() or cancel() made from either
    // returns at the test above.
    m_done = true;
    // An alert still open when the answer comes another way gets keepEditing, the choice that
    // starts neither confirm() nor cancel().
    if (m_question)
        m_question->answer(UnsavedChangesAlert::Answer::keepEditing);
    leaveWindow();
    // The callback moves into a local and no member is touched after it is called, so it does not
    // depend on the dialog staying alive.
    const auto onDone = std::move(m_params.onDone);
    deleteLater();
    if (onDone)
        onDone(std::move(answer));
}

void MediaPromptDialog::restyle()
{
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(
        m_title, AppTypography::heading(20, {.color = dark ? slate200 : slate800}));
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 15, .color = dark ? slate400 : slate500}));
    if (m_fieldLabel)
        TextScale::applyStyle(m_fieldLabel,
            AppTypography::label({.fontSize = 13, .color = dark ? slate400 : slate600}));
    if (m_field) {
        m_field->setStyleSheet(
            QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px;"
                           " padding: 0 10px; background: %2; color: %3; }"
                           "QLineEdit:focus { border: 2px solid %4; }")
                .arg(QColor(dark ? slate600 : slate300).name(),
                    QColor(dark ? slate900 : white).name(),
                    QColor(dark ? slate200 : slate800).name(), QColor(sky).name()));
    }
    // This style sheet fills the button even when plainConfirm chose the text variant, and it is
    // the same in light and dark.
    if (m_params.destructive) {
        m_confirm->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; "
                           "border: none; border-radius: 10px; padding: 0 16px;"
                           " font-weight: 700; }")
                .arg(QColor(red).name()));
    }
}
