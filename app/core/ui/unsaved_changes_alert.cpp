/*
 * Puts a question about unsaved edits over a whole window and hands one answer to a callback.
 * open() creates the card, shows it and gives it focus. The three buttons and the card's own
 * dismissal all lead to answer(), which takes the card off the window and schedules its deletion
 * before it calls back.
 */
#include "core/ui/unsaved_changes_alert.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

UnsavedChangesAlert* UnsavedChangesAlert::open(
    QWidget* context, std::function<void(Answer)> onAnswer)
{
    // Without a context nothing is shown and onAnswer is not called, so a caller that waits for an
    // answer must check for nullptr.
    if (!context)
        return nullptr;
    // The card covers the context's top-level window, not just the widget passed in.
    auto* alert = new UnsavedChangesAlert(context->window(), std::move(onAnswer));
    alert->showOverWindow();
    alert->setFocus(Qt::PopupFocusReason);
    return alert;
}

UnsavedChangesAlert::UnsavedChangesAlert(QWidget* window, std::function<void(Answer)> onAnswer)
    : ScrimCard(window, 460)
    , m_onAnswer(std::move(onAnswer))
{
    setObjectName(QStringLiteral("unsavedChangesAlert"));
    // Dismissal counts as keeping the edits, so closing the question any other way than by a
    // button loses nothing.
    dismissWith([this] { answer(Answer::keepEditing); });
    QFrame* const box = card();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPadding, kPadding, kPadding, 16);
    layout->setSpacing(0);
    m_title = new QLabel(QString::fromLatin1(kTitle), box);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    m_message = new QLabel(QString::fromLatin1(kMessage), box);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    layout->addSpacing(20);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_discard = makeButton(ButtonVariant::text, QStringLiteral("Discard"), box);
    m_discard->setObjectName(QStringLiteral("discardChanges"));
    actions->addWidget(m_discard);
    // The stretch pushes Discard to the left edge, apart from the other two buttons.
    actions->addStretch(1);
    m_keepEditing = makeButton(ButtonVariant::text, QStringLiteral("Keep editing"), box);
    m_keepEditing->setObjectName(QStringLiteral("keepEditing"));
    m_save = makeButton(ButtonVariant::filled, QStringLiteral("Save"), box);
    m_save->setObjectName(QStringLiteral("saveChanges"));
    setButtonFixedHeight(m_save, 36);
    m_save->setMinimumWidth(96);
    connect(m_keepEditing, &QPushButton::clicked, this, [this] { answer(Answer::keepEditing); });
    connect(m_discard, &QPushButton::clicked, this, [this] { answer(Answer::discard); });
    connect(m_save, &QPushButton::clicked, this, [this] { answer(Answer::save); });
    actions->addWidget(m_keepEditing);
    actions->addWidget(m_save);
    layout->addLayout(actions);
    m_save->setDefault(true);
    restyleNow();
    reposition();
}

void UnsavedChangesAlert::answer(Answer answer)
{
    // deleteLater() only acts once control is back in the event loop, so another click or
    // dismissal can still arrive; the flag drops it.
    if (m_answered)
        return;
    m_answered = true;
    // The card leaves before the callback runs, so a callback that closes the window or asks
    // something else does not find this question still showing.
    leaveWindow();
    deleteLater();
    // An empty std::function would throw when called, so a missing callback is allowed for here.
    if (m_onAnswer)
        m_onAnswer(answer);
}

void UnsavedChangesAlert::restyle()
{
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(
        m_title, AppTypography::heading(20, {.color = dark ? slate200 : slate800}));
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 15, .color = dark ? slate400 : slate500}));
}
