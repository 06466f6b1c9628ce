/*
 * Builds a card with a title, a message, optional content and a row of buttons, and controls how
 * it goes away. The close button calls dismiss() directly, while the handler given to
 * dismissWith() goes through requestDismiss(), which may first ask about unsaved edits. Both
 * routes end in dismiss(), where m_dismissed lets the closing steps run only once.
 */
#include "core/ui/dismissible_dialog.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "core/ui/unsaved_changes_alert.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

// The returned dialog deletes itself after dismissal, so a caller that keeps the pointer should
// hold it in a QPointer or drop it on closed().
DismissibleDialog* DismissibleDialog::open(QWidget* context, Params params)
{
    if (!context)
        return nullptr;
    auto* dialog = new DismissibleDialog(context->window(), std::move(params));
    dialog->showOverWindow();
    dialog->setFocus(Qt::PopupFocusReason);
    return dialog;
}

DismissibleDialog::DismissibleDialog(QWidget* window, Params params)
    : ScrimCard(window, params.maxWidth)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("dismissibleDialog"));
    dismissWith([this] { requestDismiss(); });
    QFrame* const box = card();
    // The close button's own padding lines its label up with the text's right edge.
    constexpr int kButtonPadding = 16;
    auto* layout = new QVBoxLayout(box);
    // The right margin is 16 short of kPadding and the body adds the 16 back, so the text ends at
    // kPadding while the button row reaches further right.
    layout->setContentsMargins(kPadding, kPadding, kPadding - kButtonPadding, 12);
    layout->setSpacing(0);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(0, 0, kButtonPadding, 0);
    body->setSpacing(0);
    layout->addLayout(body);

    m_title = new QLabel(m_params.title, box);
    m_title->setWordWrap(true);
    m_title->setVisible(!m_params.title.isEmpty());
    body->addWidget(m_title);
    body->addSpacing(m_params.title.isEmpty() ? 0 : 12);

    m_message = new QLabel(m_params.message, box);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setVisible(!m_params.message.isEmpty());
    body->addWidget(m_message);

    if (m_params.content) {
        body->addSpacing(16);
        // Reparenting hands the content to the card, which then deletes it along with itself.
        m_params.content->setParent(box);
        body->addWidget(m_params.content);
    }

    layout->addSpacing(16);
    m_actions = new QHBoxLayout();
    m_actions->addStretch();
    m_close = makeButton(ButtonVariant::text, m_params.closeLabel, box);
    connect(m_close, &QPushButton::clicked, this, &DismissibleDialog::dismiss);
    m_actions->addWidget(m_close);
    layout->addLayout(m_actions);

    // Text styles come before placement because the fonts decide how much room the labels need.
    restyleNow();
    reposition();
}

// The button goes to the right of the close button. The trailing 16 makes up for the layout's
// reduced right margin, so the action's edge lines up with the text.
void DismissibleDialog::addAction(QPushButton* button)
{
    button->setParent(m_close->parentWidget());
    m_actions->addSpacing(8);
    m_actions->addWidget(button);
    m_actions->addSpacing(16);
}

void DismissibleDialog::guardUnsavedChanges(
    std::function<bool()> hasChanges, std::function<void()> save)
{
    m_hasChanges = std::move(hasChanges);
    m_save = std::move(save);
}

void DismissibleDialog::requestDismiss()
{
    // A further click outside or Escape while the question is open is ignored, so questions don't
    // stack up.
    if (m_dismissed || m_unsavedQuestion)
        return;
    if (!m_hasChanges || !m_hasChanges()) {
        dismiss();
        return;
    }
    // The answer may arrive after the dialog is gone, so the callback holds a guarded pointer and
    // checks it first.
    QPointer<DismissibleDialog> self(this);
    m_unsavedQuestion = UnsavedChangesAlert::open(this, [self](UnsavedChangesAlert::Answer answer) {
        if (!self)
            return;
        // Cleared before acting on the answer; otherwise dismiss() would try to answer the same
        // question again.
        self->m_unsavedQuestion = nullptr;
        if (self->m_dismissed)
            return;
        switch (answer) {
        case UnsavedChangesAlert::Answer::keepEditing:
            self->setFocus(Qt::OtherFocusReason);
            break;
        case UnsavedChangesAlert::Answer::discard:
            self->dismiss();
            break;
        // Saving does not dismiss the dialog here; it stays open unless the save callback closes
        // it.
        case UnsavedChangesAlert::Answer::save:
            if (self->m_save)
                self->m_save();
            break;
        }
    });
}

void DismissibleDialog::dismiss()
{
    if (m_dismissed)
        return;
    // Set before the question is answered: if that runs the callback above, it sees the flag and
    // returns without taking the focus back.
    m_dismissed = true;
    if (m_unsavedQuestion)
        m_unsavedQuestion->answer(UnsavedChangesAlert::Answer::keepEditing);
    leaveWindow();
    emit closed();
    // Deletion waits for the event loop, so listeners to closed() and the click handler that led
    // here still work on a live dialog.
    deleteLater();
}

void DismissibleDialog::restyle()
{
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(
        m_title, AppTypography::heading(20, {.color = dark ? slate200 : slate800}));
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 15, .color = dark ? slate400 : slate500}));
}
