/*
 * Draws and runs the transcription's start/stop button with its elapsed time, and the dialog shown
 * when a session already streams on another device. The timer and controller providers drive the
 * button: their changes lead to refresh(), which copies the state into members, turns the fade,
 * starts or stops the ticker and refits the size, and painting then works from those members. A
 * tap runs a coroutine that reads the controller's state afresh, starts or stops the session, and
 * turns failures into notifications or, for a device conflict, into the dialog. The dialog's
 * answer comes back to that coroutine through its `chosen` signal.
 */
#include "features/transcription/widgets/session_control_button.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/config/app_router.h"
#include "core/services/api_exception.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/transcription/models/multi_device_conflict.h"
#include "features/transcription/models/transcription_panel_text.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kStopIcon = "assets/images/icons/mingcute--stop-circle-fill.svg";
// These four are plain pixels and do not follow the text scale; the font and the time box do. The
// size hints, the hit areas and the painting share them, so a change here moves all three
// together.
constexpr int kSegmentIconSize = 16;
constexpr int kSegmentPadding = 10;
constexpr int kSegmentIconGap = 6;
constexpr int kSegmentGap = 4;

QRgb bodyColor(bool isDark)
{
    return isDark ? AppColors::slate200 : AppColors::slate700;
}

} // namespace

// ---- MultiDeviceDialog ----

MultiDeviceDialog* MultiDeviceDialog::open(QWidget* context,
    const std::optional<QString>& deviceLabel, const std::optional<QDateTime>& startedAt,
    const QDateTime& now)
{
    // Without a widget there is no window to cover, so the caller gets null and must treat it as
    // "not opened"; showMultiDeviceDialog() turns it into cancel.
    if (!context)
        return nullptr;
    auto* dialog = new MultiDeviceDialog(
        context->window(), TranscriptionText::multiDeviceMessage(deviceLabel, startedAt, now));
    dialog->showOverWindow();
    // The filled button takes the keyboard focus, so Space takes over at once.
    dialog->m_takeOver->setFocus(Qt::PopupFocusReason);
    return dialog;
}

MultiDeviceDialog::MultiDeviceDialog(QWidget* window, const QString& message)
    : ScrimCard(window, kMaxWidth)
{
    setObjectName(QStringLiteral("multiDeviceDialog"));
    // A dismissal goes through choose() like the buttons do, so whoever waits on `chosen` gets an
    // answer in that case too.
    dismissWith([this] { choose(MultiDeviceChoice::cancel); });
    QFrame* const box = card();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding - 4);
    layout->setSpacing(0);
    m_title = new QLabel(QStringLiteral("Already streaming elsewhere"), box);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    m_message = new QLabel(message, box);
    m_message->setWordWrap(true);
    // The message is built with another device's label. As plain text, characters in it that look
    // like markup are shown as they are, where QLabel's default would guess the format.
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    layout->addSpacing(20);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch(1);
    m_cancel = makeButton(ButtonVariant::text, QStringLiteral("Cancel"), box);
    m_follow = makeButton(ButtonVariant::text, QStringLiteral("Follow instead"), box);
    m_takeOver = makeButton(ButtonVariant::filled, QStringLiteral("Take over here"), box);
    for (QPushButton* button : {m_cancel, m_follow, m_takeOver})
        actions->addWidget(button);
    layout->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, [this] { choose(MultiDeviceChoice::cancel); });
    connect(m_follow, &QPushButton::clicked, this, [this] { choose(MultiDeviceChoice::follow); });
    connect(
        m_takeOver, &QPushButton::clicked, this, [this] { choose(MultiDeviceChoice::takeOver); });
    // Has to come after both labels are created, since restyle() writes to them without a null
    // check.
    restyleNow();
    reposition();
}

// The single way out for the three buttons and a dismissal. The flag is set before leaving the
// window and before the signal, so a second call made from within either returns at once and
// `chosen` is not emitted twice. Deletion is deferred because the call may come from a child
// button's own click signal, which is still being delivered.
void MultiDeviceDialog::choose(MultiDeviceChoice choice)
{
    if (m_done)
        return;
    m_done = true;
    leaveWindow();
    emit chosen(choice);
    deleteLater();
}

void MultiDeviceDialog::restyle()
{
    const bool dark = AppThemeApplier::isDark(this);
    TextScale::applyStyle(m_title, AppTypography::heading(18, {.color = bodyColor(dark)}));
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 14, .color = bodyColor(dark)}));
}

// The coroutine sleeps until choose() emits, and the signal's argument becomes the result.
// `context` is used before that wait and not after it, so it need not outlive the dialog's
// opening.
QCoro::Task<MultiDeviceChoice> showMultiDeviceDialog(QWidget* context,
    std::optional<QString> deviceLabel, std::optional<QDateTime> startedAt, QDateTime now)
{
    QPointer<MultiDeviceDialog> dialog
        = MultiDeviceDialog::open(context, deviceLabel, startedAt, now);
    if (!dialog)
        co_return MultiDeviceChoice::cancel;
    const MultiDeviceChoice choice = co_await qCoro(dialog.data(), &MultiDeviceDialog::chosen);
    co_return choice;
}

// ---- SessionControlButton ----

SessionControlButton::SessionControlButton(
    ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_clock(container.read(clockProvider))
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("sessionControlButton"));
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    // A narrow header takes the word off the start/stop segment (its icon and tooltip still
    // say it) before the panel's title is cut.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    AppTooltip::attach(this, QString());
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kAnimationMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });

    m_subscriptions.push_back(container.listen(
        transcriptionTimerProvider, this, [this](const std::optional<QDateTime>&) { refresh(); }));
    // The controller's state also changes in ways the button does not show, so the old and new
    // values are compared and refresh() runs for these three flags alone.
    m_subscriptions.push_back(container.listen(transcriptionControllerProvider, this,
        [this](const TranscriptionState& previous, const TranscriptionState& next) {
            if (previous.isListening != next.isListening || previous.isStopping != next.isStopping
                || previous.reconnecting != next.reconnecting)
                refresh();
            // Fires when the refusal text changes to something non-empty. The same text still
            // standing in a later state is not announced again; clearing it stays silent, and a
            // new refusal after that is announced.
            if (next.streamRefusal != previous.streamRefusal && !next.streamRefusal.isEmpty())
                AppNotification::error(
                    this, next.streamRefusal, {.title = QStringLiteral("Transcription stopped")});
            // The session runs on while the speech service is away, but nothing is heard: the
            // operator is told when that starts and when it ends.
            if (next.reconnecting && !previous.reconnecting && next.isListening)
                AppNotification::warning(this,
                    QStringLiteral("The speech service is not answering. Transcription goes on "
                                   "once it answers; what is said meanwhile is sent then."),
                    QStringLiteral("Not hearing"), kReconnectingNoticeMs);
            else if (previous.reconnecting && !next.reconnecting && next.isListening)
                AppNotification::success(this, QStringLiteral("The speech service answers again."),
                    {.title = QStringLiteral("Hearing again")});
        }));
    // The start is stored before refresh() runs, so refresh() sees no change from idle to running.
    // A button built during a session therefore appears as Stop at once: the fade is placed at 200
    // ms (value 1.0) instead of being played from 0.
    m_startedAt = container.read(transcriptionTimerProvider).state();
    m_fade->setCurrentTime(m_startedAt ? kAnimationMs : 0);
    refresh();
}

// Defined here because the header only declares ClockTimer, and destroying the unique_ptr to it
// needs the complete type.
SessionControlButton::~SessionControlButton() = default;

double SessionControlButton::scale() const
{
    return TextScale::scaleFor(this);
}

int SessionControlButton::timeBoxWidth() const
{
    return int(std::lround(kTimeBoxWidth * scale()));
}

// The width of these three words is reserved in sizeHint(); a new or changed label must be added
// there too, or it may not fit its segment.
QString SessionControlButton::actionLabel() const
{
    if (m_stopping)
        return QStringLiteral("Stopping…");
    return isRunning() ? QStringLiteral("Stop") : QStringLiteral("Start");
}

// The order matters: stopping wins over reconnecting, and reconnecting over the plain running
// text. The label has no reconnecting form, so this tooltip is where that state shows on the
// button.
QString SessionControlButton::actionTooltip() const
{
    if (m_stopping)
        return QStringLiteral("Finishing the last words");
    if (m_reconnecting)
        return QStringLiteral("Not hearing: waiting for the speech service. Tap to stop");
    return isRunning() ? QStringLiteral("Stop transcription")
                       : QStringLiteral("Start transcription");
}

// Names what the next tap will do, not the present state.
QString SessionControlButton::timeTooltip() const
{
    return m_secondsHidden ? QStringLiteral("Show seconds") : QStringLiteral("Hide seconds");
}

QString SessionControlButton::elapsedText() const
{
    std::optional<qint64> elapsed;
    // Whole seconds, with the rest cut off: 61,900 ms gives 61. With no start the value stays
    // empty rather than 0, so the formatter can tell "not running" from "just started".
    if (m_startedAt)
        elapsed = m_startedAt->msecsTo(QDateTime::fromMSecsSinceEpoch(m_clock.wallMs())) / 1000;
    return TranscriptionText::elapsedText(elapsed, m_secondsHidden);
}

bool SessionControlButton::hasTicker() const
{
    return m_ticker && m_ticker->isActive();
}

QSize SessionControlButton::sizeHint() const
{
    QFont font = AppTypography::label({.fontSize = kFontSize, .fontWeight = 700}).toFont(scale());
    const QFontMetrics metrics(font);
    // As wide as its widest label, so that the header does not move as it changes.
    int labelWidth = 0;
    for (const QString& label :
        {QStringLiteral("Start"), QStringLiteral("Stop"), QStringLiteral("Stopping…")})
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(label));
    // At scale 1 with a widest word of 60 px: 10 + 10 + 16 + 6 + 60 = 102 for the action, then 4 +
    // 62 gives a width of 168. The height grows with the scale but does not shrink below 30: scale
    // 1.5 gives 45, scale 0.8 still 30.
    const int action = kSegmentPadding * 2 + kSegmentIconSize + kSegmentIconGap + labelWidth;
    return {
        action + kSegmentGap + timeBoxWidth(), int(std::lround(kHeight * std::max(1.0, scale())))};
}

QSize SessionControlButton::minimumSizeHint() const
{
    // The same sum without the word and the gap before it: 20 + 16 + 4 + 62 = 102 at scale 1.
    return {
        kSegmentPadding * 2 + kSegmentIconSize + kSegmentGap + timeBoxWidth(), sizeHint().height()};
}

bool SessionControlButton::showsActionLabel() const
{
    // fitSize() caps the width at this same hint, so the word shows at full width and goes as soon
    // as one pixel is missing.
    return width() >= sizeHint().width();
}

void SessionControlButton::fitSize()
{
    // The hints are turned into hard limits, which do not follow a later font or scale change by
    // themselves; this must run again whenever either changes.
    const QSize hint = sizeHint();
    setFixedHeight(hint.height());
    setMinimumWidth(minimumSizeHint().width());
    setMaximumWidth(hint.width());
    updateGeometry();
}

QRect SessionControlButton::timeRect() const
{
    // Pinned to the right edge at its full width, so a narrowing header takes space from the
    // action segment. At 168 px wide and scale 1 the box starts at 106 and the action covers 0 to
    // 101; the 4 px between belong to neither.
    const int w = timeBoxWidth();
    return {width() - w, 0, w, height()};
}

QRect SessionControlButton::actionRect() const
{
    return {0, 0, std::max(0, width() - timeBoxWidth() - kSegmentGap), height()};
}

void SessionControlButton::refresh()
{
    // Both providers are read again here instead of using the listeners' arguments, so any caller
    // gets a matching picture of the two, whichever one changed.
    const std::optional<QDateTime> started = m_container.read(transcriptionTimerProvider).state();
    m_listening = m_container.read(transcriptionControllerProvider).state().isListening;
    m_stopping = m_container.read(transcriptionControllerProvider).state().isStopping;
    m_reconnecting = m_container.read(transcriptionControllerProvider).state().reconnecting;
    setCursor(m_stopping ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // isRunning() is derived from m_startedAt, so the old answer must be taken before the new
    // start is stored; otherwise no change would ever be seen and the fade would not play.
    const bool wasRunning = isRunning();
    m_startedAt = started;
    if (wasRunning != isRunning()) {
        m_fade->setDirection(
            isRunning() ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
        // A fade still under way just turns round where it is: if the start disappears 80 ms in,
        // the value runs from 0.4 back to 0. Starting it again would jump to the end first.
        if (m_fade->state() != QAbstractAnimation::Running)
            m_fade->start();
    }
    // Listening without a start time: the stored start is restored once this turn is done.
    if (m_listening && !m_startedAt) {
        // refresh() can run many times while the start is missing; the flag lets one request
        // through per such spell. It is cleared once a start arrives or listening ends, so a later
        // spell may ask again.
        if (!m_repairAsked) {
            m_repairAsked = true;
            // Queued because refresh() is called from provider listeners, and the timer provider
            // should not be re-entered from its own notification. With `this` as the context, the
            // call is dropped if the button is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    launch(m_container.read(transcriptionTimerProvider).rehydrate(),
                        QStringLiteral("tx-timer-rehydrate"));
                },
                Qt::QueuedConnection);
        }
    } else {
        m_repairAsked = false;
    }
    syncTicker();
    fitSize();
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(actionTooltip());
    update();
}

void SessionControlButton::syncTicker()
{
    // The tick carries no count: it repaints the time box, and elapsedText() works the time out
    // from the clock, so late ticks add no drift. A ticker already there is kept, so frequent
    // refreshes do not keep pushing the next tick back.
    if (isRunning()) {
        if (!m_ticker) {
            m_ticker = m_clock.createTimer(TimerMode::repeating, [this] { update(timeRect()); });
            m_ticker->start(1s);
        }
    } else {
        m_ticker.reset();
    }
}

void SessionControlButton::tapAction()
{
    launch(runTap(), QStringLiteral("session-button"));
}

void SessionControlButton::toggleSeconds()
{
    m_secondsHidden = !m_secondsHidden;
    // The pointer is resting on the time when this is tapped, so the tooltip is turned over now
    // instead of at the next mouse move.
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(timeTooltip());
    update();
}

QCoro::Task<void> SessionControlButton::runTap()
{
    // The button can be destroyed during any wait below. `self` tells whether it still exists, and
    // the container is held as a local reference so that later steps need not go through `this`.
    QPointer<SessionControlButton> self(this);
    ProviderContainer& container = m_container;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.wallMs());
    if (container.read(transcriptionControllerProvider).state().isStopping)
        co_return;
    // Decided by this device's listening, not by isRunning(): while a followed device's session
    // shows Stop, a tap here goes on to start() and may meet the conflict.
    if (container.read(transcriptionControllerProvider).state().isListening) {
        co_await container.read(transcriptionControllerProvider).stop(QStringLiteral("manual"));
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await container.read(transcriptionControllerProvider).start(false);
        co_return;
    } catch (...) {
        // C++ allows no co_await inside a catch handler, and the conflict dialog has to be
        // awaited. The exception is therefore carried out and sorted below, where a conflict alone
        // falls through to the dialog.
        failure = std::current_exception();
    }
    std::optional<MultiDeviceConflict> conflict;
    try {
        std::rethrow_exception(failure);
    } catch (const MultiDeviceConflict& error) {
        conflict = error;
    } catch (const ApiException& error) {
        if (!self)
            co_return;
        // Status 429 is shown as the used-up monthly limit, a warning with its own display time;
        // other API errors show their own message.
        if (error.statusCode == 429)
            AppNotification::warning(self, TranscriptionText::monthlyLimitMessage(now),
                QStringLiteral("Monthly limit reached"), kLimitWarningMs);
        else
            AppNotification::error(
                self, error.message, {.title = QStringLiteral("Couldn't start session")});
        co_return;
    } catch (...) {
        if (!self)
            co_return;
        AppNotification::error(self, describeException(std::current_exception()),
            {.title = QStringLiteral("Couldn't start session")});
        co_return;
    }
    if (!self)
        co_return;
    const MultiDeviceChoice choice
        = co_await showMultiDeviceDialog(self, conflict->deviceLabel, conflict->startedAt, now);
    // The dialog may stay open for a long time, so the button is checked again before the choice
    // is carried out.
    if (!self)
        co_return;
    switch (choice) {
    case MultiDeviceChoice::cancel:
        break;
    case MultiDeviceChoice::follow:
        container.read(routerProvider).go(QString::fromLatin1(kFollowLocation));
        break;
    case MultiDeviceChoice::takeOver:
        try {
            co_await container.read(transcriptionControllerProvider).start(true);
        } catch (const MultiDeviceConflict&) {
            // A second conflict right after taking over is not asked about again.
        }
        break;
    }
}

void SessionControlButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // 0 is idle and 1 is running; the values between blend the text colour into red and the sky
    // background into a red one.
    const double t = m_fade->currentValue().toDouble();
    const QRgb text = m_isDark ? AppColors::white : AppColors::slate800;
    // Stopping: the stop segment fades while the last words come in.
    const QRgb fg
        = AppColors::withAlpha(AppColors::lerp(text, AppColors::red, t), m_stopping ? 0.55 : 1.0);
    const QRgb bg = AppColors::lerp(AppColors::withAlpha(AppColors::sky, m_isDark ? 0.22 : 0.14),
        AppColors::withAlpha(AppColors::red, m_isDark ? 0.22 : 0.12), t);
    const double radius = 8;

    const QRect action = actionRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::qcolor(bg));
    painter.drawRoundedRect(QRectF(action), radius, radius);
    // The same font as in sizeHint(), so the word measured there is the word drawn here.
    const QFont font
        = AppTypography::label({.fontSize = kFontSize, .fontWeight = 700}).toFont(scale());
    const QFontMetricsF metrics(font);
    const QString label = showsActionLabel() ? actionLabel() : QString();
    const double contentWidth = kSegmentIconSize
        + (label.isEmpty() ? 0 : kSegmentIconGap + metrics.horizontalAdvance(label));
    // Icon and word are centred as one block: in a 102 px segment with a 30 px word the block is
    // 16 + 6 + 30 = 52, so it starts at 25. Without a word the icon is centred alone.
    double x = action.x() + (action.width() - contentWidth) / 2;
    // The icon switches at once with the start time, while the colours take the length of the
    // fade.
    AppIcon::paintIcon(painter,
        QRectF(x, (height() - kSegmentIconSize) / 2.0, kSegmentIconSize, kSegmentIconSize),
        QString::fromLatin1(isRunning() ? kStopIcon : IconAssets::kPlay), fg, devicePixelRatioF());
    x += kSegmentIconSize + kSegmentIconGap;
    painter.setFont(font);
    painter.setPen(AppColors::qcolor(fg));
    if (!label.isEmpty())
        painter.drawText(QRectF(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, label);

    // The time: each digit in a cell as wide as the widest digit, so it does not jitter as
    // it counts.
    const QRect box = timeRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::qcolor(AppColors::withAlpha(text, m_isDark ? 0.10 : 0.06)));
    painter.drawRoundedRect(QRectF(box), radius, radius);
    double cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        cell = std::max(cell, metrics.horizontalAdvance(QLatin1Char(digit)));
    const double colon = metrics.horizontalAdvance(QLatin1Char(':'));
    const QString elapsed = elapsedText();
    double total = 0;
    // The sum must use the same widths as the drawing loop below, or the text sits off centre.
    // With cells of 9 and a colon of 4, four digits and a colon take 40, which leaves 11 on each
    // side of a 62 px box.
    for (QChar c : elapsed)
        total += c == QLatin1Char(':') ? colon : cell;
    x = box.x() + (box.width() - total) / 2;
    painter.setPen(AppColors::qcolor(isRunning() ? fg : text));
    for (QChar c : elapsed) {
        const double w = c == QLatin1Char(':') ? colon : cell;
        painter.drawText(QRectF(x, 0, w, height()), Qt::AlignCenter, QString(c));
        x += w;
    }
}

void SessionControlButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release, at the place where the button is let go: a press dragged off the widget
    // does nothing, and neither does a release in the gap between the segments.
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    if (actionRect().contains(at))
        tapAction();
    else if (timeRect().contains(at))
        toggleSeconds();
}

void SessionControlButton::mouseMoveEvent(QMouseEvent* event)
{
    // One tooltip serves both segments, so its text follows the pointer. Moves arrive without a
    // pressed button because the constructor turns mouse tracking on.
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(
            timeRect().contains(event->position().toPoint()) ? timeTooltip() : actionTooltip());
    QWidget::mouseMoveEvent(event);
}

bool SessionControlButton::event(QEvent* event)
{
    // The fixed height and width limits come from font metrics and the text scale, so they are
    // worked out again here; the event still goes on to QWidget.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitSize();
    return QWidget::event(event);
}
