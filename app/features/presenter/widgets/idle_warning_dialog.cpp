/*
 * Puts a yes-or-no question over a window while a one-second timer counts down, and reports the
 * answer through one of two callbacks. Each tick lowers the count and redraws it; a press on
 * either button or the end of the count leads to closeThen(), which shuts the dialog down before
 * it runs the chosen callback. The m_closed flag lets only the first of these through, so at most
 * one callback runs per dialog.
 */
#include "features/presenter/widgets/idle_warning_dialog.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "platform/time/clock.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

IdleWarningDialog* IdleWarningDialog::open(QWidget* context, Clock& clock, Params params)
{
    if (!context)
        return nullptr;
    // Any widget inside the window will do as context, since the card is attached to its top-level
    // window.
    auto* dialog = new IdleWarningDialog(context->window(), clock, std::move(params));
    dialog->showOverWindow();
    // Focus starts on Continue, so pressing Space straight away answers Continue and not Stop.
    dialog->m_continue->setFocus(Qt::PopupFocusReason);
    return dialog;
}

IdleWarningDialog::IdleWarningDialog(QWidget* window, Clock& clock, Params params)
    : ScrimCard(window, kMaxWidth)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("idleWarningDialog"));
    QFrame* const box = card();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding - 4);
    layout->setSpacing(0);

    m_title = new QLabel(QStringLiteral("Are you still there?"), box);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    m_message = new QLabel(QStringLiteral("No speech detected for 3 minutes. Transcription will "
                                          "stop automatically in:"),
        box);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    layout->addSpacing(16);
    m_countdown = new QLabel(box);
    m_countdown->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_countdown);
    layout->addSpacing(20);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    m_stop = makeButton(ButtonVariant::text, QStringLiteral("Stop"), box);
    m_stop->setStyleSheet(QStringLiteral("QPushButton { color: #EF4444; }"));
    actions->addWidget(m_stop);
    m_continue = makeButton(ButtonVariant::filled, QStringLiteral("Continue"), box);
    m_continue->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_continue->setMinimumWidth(120);
    actions->addWidget(m_continue);
    layout->addLayout(actions);

    connect(m_stop, &QPushButton::clicked, this, [this] { closeThen(m_params.onStop); });
    connect(m_continue, &QPushButton::clicked, this, [this] { closeThen(m_params.onContinue); });

    // The callback captures this; the timer is owned by the dialog and closeThen() stops it before
    // deletion is scheduled.
    m_ticker = clock.createTimer(TimerMode::repeating, [this] { tick(); });
    m_ticker->start(std::chrono::seconds(1));

    restyleNow();
    reposition();
}

// Defined here because the header only forward-declares ClockTimer, and unique_ptr needs the
// complete type to destroy it.
IdleWarningDialog::~IdleWarningDialog() = default;

QString IdleWarningDialog::formatTime(int seconds)
{
    // Two digits are a minimum width, not a limit: 9 gives 00:09, while 6000 gives 100:00.
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QRgb IdleWarningDialog::countdownColor() const
{
    // The limit itself counts as urgent: 31 is still in the accent colour, 30 is red.
    return m_remaining > kUrgentSeconds ? kAccent : kRed;
}

void IdleWarningDialog::tick()
{
    // From 120, the first 119 ticks bring the count down to 1 and the 120th closes the dialog, so
    // the full two minutes pass and 00:00 is never shown.
    if (m_remaining > 1) {
        --m_remaining;
        refreshCountdown();
        return;
    }
    closeThen(m_params.onStop);
}

void IdleWarningDialog::closeThen(const std::function<void()>& operation)
{
    if (m_closed)
        return;
    m_closed = true;
    m_ticker->stop();
    leaveWindow();
    // The operation may outlive this dialog's params only through its own copy.
    const std::function<void()> run = operation;
    emit closed();
    // Deletion waits for the event loop, because this may be running inside a button's click
    // signal or the timer's own callback.
    deleteLater();
    if (run)
        run();
}

void IdleWarningDialog::refreshCountdown()
{
    // Text and style are set together, so the colour changes on the same tick that crosses the
    // limit.
    m_countdown->setText(formatTime(m_remaining));
    TextScale::applyStyle(
        m_countdown, AppTypography::heading(36, {.fontWeight = 700, .color = countdownColor()}));
}

void IdleWarningDialog::restyle()
{
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(
        m_title, AppTypography::heading(18, {.color = dark ? slate200 : slate800}));
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 14, .color = dark ? slate400 : slate600}));
    // Also gives the countdown its first text, as the label is created empty.
    refreshCountdown();
}

void IdleWarningDialog::mousePressEvent(QMouseEvent* event)
{
    // A click outside the card is swallowed: only the buttons answer this question.
    event->accept();
}

void IdleWarningDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Escape and every other key stop here, so nothing reaches the console behind.
    event->accept();
}
