/*
 * Shows short-lived toast cards over a window. The four AppNotification entry points fill a
 * Content and pass it to show(), which creates a NotificationOverlay as a child of the context's
 * top-level window. The constructor places the card, then starts the entry animation and the timer
 * that ends the stay. One animation drives both opacity and scale, and runs backwards for the
 * exit, after which the overlay deletes itself. Layout is worked out in card coordinates and kept
 * in m_layout, which painting and hit-testing both read, so reposition() has to run before either.
 */
#include "core/ui/app_notification.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/curves.h"
#include "core/style/toast_layout.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"

#include <QDebug>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

using namespace AppColors;

namespace {

// Room around the card for its shadows (blur 24, offset 8 downwards).
constexpr double kShadowSide = 24;
constexpr double kShadowTop = 16;
// paintShadow reaches at most blur / 2 beyond the shifted card. Blur 24 with offset 8 needs 12 at
// the sides and 20 below, so a larger shadow must still fit these three values or the widget's
// edge cuts it.
constexpr double kShadowBottom = 36;

constexpr double kPadLeft = 16, kPadTop = 14, kPadRight = 12, kPadBottom = 14;
constexpr double kIconBox = 36, kIconBoxRadius = 12, kIconSize = 20;
constexpr double kIconGap = 12, kCloseGap = 4;
constexpr double kCloseIconSize = 16, kClosePadding = 6;
constexpr double kActionPadH = 8, kActionPadV = 4, kActionGap = 4, kActionRowGap = 8;
constexpr double kCardRadius = 16;

// Qt treats a zero-length animation as already over; every phase gets at least a tick.
int atLeastOneMs(int ms)
{
    return std::max(1, ms);
}

TextStyle titleStyle(bool dark)
{
    return AppTypography::label(
        {.fontSize = 14, .fontWeight = 700, .color = dark ? slate200 : slate800});
}
TextStyle messageStyle(bool dark)
{
    return AppTypography::caption({.fontSize = 13, .color = dark ? slate400 : slate500});
}
TextStyle primaryStyle(QRgb accent)
{
    return AppTypography::label({.fontSize = 13, .fontWeight = 700, .color = accent});
}
TextStyle secondaryStyle(bool dark)
{
    return AppTypography::label(
        {.fontSize = 13, .fontWeight = 600, .color = dark ? slate400 : slate500});
}

// Height of the text when wrapped by words to the given width; an empty text takes no room. The
// box is 1e6 high so that height never limits the wrapping, and at least 1 wide.
double wrappedHeight(const QFont& font, const QString& text, double width)
{
    if (text.isEmpty())
        return 0;
    const QFontMetricsF fm(font);
    return fm.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), Qt::TextWordWrap, text)
        .height();
}

// Imitates a blur by stacking filled rounded rectangles, largest first, so that the colour builds
// up towards the card. Blur 24 gives 12 layers spread from 12 px down to 1 px; blur 2 is held to
// two layers, at 1 px and 0.5 px.
void paintShadow(
    QPainter& painter, const QRectF& card, double radius, QRgb color, double dy, double blur)
{
    const int steps = std::max(2, static_cast<int>(blur / 2));
    // The colour's alpha is shared among the layers and raised by 1.6: an alpha of 0.08 over 12
    // layers comes to about 0.01 each.
    const double alphaEach = qAlpha(color) / 255.0 / steps * 1.6;
    for (int i = steps; i >= 1; --i) {
        const double spread = blur / 2 * i / steps;
        QPainterPath p;
        p.addRoundedRect(card.translated(0, dy).adjusted(-spread, -spread, spread, spread),
            radius + spread, radius + spread);
        painter.fillPath(p, qcolor(withAlpha(color, alphaEach)));
    }
}

} // namespace

NotificationOverlay::NotificationOverlay(Content content, QWidget* window, Clock& clock)
    : QWidget(window)
    , m_content(std::move(content))
    , m_durationTimer(clock.createTimer(TimerMode::singleShot, [this] { dismiss(); }))
    , m_entryController(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    m_entryController->setStartValue(0.0);
    m_entryController->setEndValue(1.0);
    // update() is overloaded, so the cast picks the one without arguments.
    connect(
        m_entryController, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(m_entryController, &QVariantAnimation::finished, this, [this] {
        // The reverse run ends the toast; the forward run only settles it.
        if (m_dismissing)
            deleteLater();
    });

    // Resizes and palette changes of the window arrive through eventFilter().
    window->installEventFilter(this);
    // Placed before it is shown, so that the first paint already has a layout.
    reposition();
    show();
    raise();

    m_entryController->setDuration(atLeastOneMs(kEntryMs));
    m_entryController->setEasingCurve(Curves::easeOutCubic());
    m_entryController->start();
    // The stay is counted from the start of the entry, not from its end: 3000 ms includes the 220
    // ms of fading in.
    m_durationTimer->start(std::chrono::milliseconds(atLeastOneMs(m_content.durationMs)));
}

NotificationOverlay::Phase NotificationOverlay::phase() const
{
    // Tested first, because the exit runs on the same controller and would otherwise read as
    // entering.
    if (m_dismissing)
        return Phase::leaving;
    return m_entryController->state() == QAbstractAnimation::Running ? Phase::entering
                                                                     : Phase::shown;
}

bool NotificationOverlay::hasPrimaryAction() const
{
    return !m_content.actionLabel.isEmpty() && m_content.onAction;
}

bool NotificationOverlay::hasSecondaryAction() const
{
    return !m_content.secondaryActionLabel.isEmpty() && m_content.onSecondaryAction;
}

void NotificationOverlay::dismiss()
{
    // The timer and a click can both ask for this; a second pass would start the exit over.
    if (m_dismissing)
        return;
    m_dismissing = true;
    // Read before stop(): afterwards the state is no longer Running and the value would be taken
    // as 1.
    const double from = m_entryController->state() == QAbstractAnimation::Running
        ? m_entryController->currentValue().toDouble()
        : 1.0;
    m_entryController->stop();
    m_entryController->setDuration(atLeastOneMs(kExitMs));
    m_entryController->setEasingCurve(Curves::easeInCubic());
    // The values still go from 0 to 1; the direction is what makes opacity and scale fall.
    m_entryController->setDirection(QAbstractAnimation::Backward);
    m_entryController->setStartValue(0.0);
    m_entryController->setEndValue(1.0);
    // Starting a stopped backward run puts it at its end, so the seek below has to come after this
    // call.
    m_entryController->start();
    // A toast interrupted while entering leaves from where it was.
    m_entryController->setCurrentTime(
        static_cast<int>(std::lround(m_entryController->duration() * std::clamp(from, 0.0, 1.0))));
}

double NotificationOverlay::opacity() const
{
    // With no animation running the phase decides: 1 for a settled toast, 0 for one that has left,
    // so a repaint before the deferred deletion shows nothing.
    if (m_entryController->state() != QAbstractAnimation::Running)
        return m_dismissing ? 0.0 : 1.0;
    return std::clamp(m_entryController->currentValue().toDouble(), 0.0, 1.0);
}

double NotificationOverlay::scale() const
{
    // Follows the opacity from 0.96 up to 1: at half opacity the card is drawn at 0.98.
    return 0.96 + 0.04 * opacity();
}

bool NotificationOverlay::isDark() const
{
    return AppThemeApplier::isDark(parentWidget());
}

// Lays the card out with its top left corner at 0,0, the wrapped text deciding the height. The
// styles measured here must be the ones paintEvent() draws with, or the text no longer fits its
// rectangles.
NotificationOverlay::Layout NotificationOverlay::computeLayout(double cardWidth) const
{
    const bool dark = isDark();
    Layout l;
    const double closeSide = kCloseIconSize + 2 * kClosePadding;
    const double textLeft = kPadLeft + kIconBox + kIconGap;
    // What the icon, the close button and the gaps leave over: a card 360 wide gives 360 - 64 - 4
    // - 28 - 12 = 252.
    const double textWidth
        = std::max(1.0, cardWidth - textLeft - kCloseGap - closeSide - kPadRight);
    l.icon = QRectF(kPadLeft, kPadTop, kIconBox, kIconBox);
    l.close = QRectF(cardWidth - kPadRight - closeSide, kPadTop, closeSide, closeSide);

    const double titleH = wrappedHeight(titleStyle(dark).toFont(), m_content.title, textWidth);
    const double messageH
        = wrappedHeight(messageStyle(dark).toFont(), m_content.message, textWidth);
    l.title = QRectF(textLeft, kPadTop, textWidth, titleH);
    // The gap of 2 stays even when the title is empty and has no height.
    l.message = QRectF(textLeft, kPadTop + titleH + 2, textWidth, messageH);
    double textBottom = l.message.bottom();
    // Without actions actionTop keeps its -1, which actionRowTop() reports as none, and both
    // button rectangles stay null.
    if (hasPrimaryAction() || hasSecondaryAction()) {
        l.actionTop = textBottom + kActionRowGap;
        double x = textLeft;
        // Sizes a button to its label plus padding and moves x past it, so a secondary action
        // without a primary one takes the first place.
        auto button = [&](const QString& label, const TextStyle& style) {
            const QFontMetricsF fm(style.toFont());
            const QRectF r(x, l.actionTop, fm.horizontalAdvance(label) + 2 * kActionPadH,
                fm.height() + 2 * kActionPadV);
            x = r.right() + kActionGap;
            return r;
        };
        if (hasPrimaryAction())
            l.primary = button(m_content.actionLabel, primaryStyle(m_content.accent));
        if (hasSecondaryAction())
            l.secondary = button(m_content.secondaryActionLabel, secondaryStyle(dark));
        // A missing button has its bottom at 0, so the one that is present wins.
        textBottom = std::max(l.primary.bottom(), l.secondary.bottom());
    }
    // Short text does not shrink the card below its icon box, which ends at 14 + 36 = 50 and so
    // gives a height of at least 64.
    const double contentBottom = std::max({textBottom, l.icon.bottom(), l.close.bottom()});
    l.height = contentBottom + kPadBottom;
    l.card = QRectF(0, 0, cardWidth, l.height);
    return l;
}

// Computes layout and geometry afresh from the window's present size, so it can be called again at
// any change.
void NotificationOverlay::reposition()
{
    QWidget* window = parentWidget();
    ToastLayout::Placement p = ToastLayout::place(window->size());
    m_layout = computeLayout(p.width);
    // Each control is tested against the place the earlier ones left, and a hit moves the card
    // down to half of kMargin below that control. The test covers the card itself, not its shadow.
    for (const QPointer<QWidget>& control : m_content.keepClear) {
        // A control may have been destroyed since the toast was made, which leaves its QPointer
        // null. The window test also matters for mapTo(), which needs the window to be an ancestor
        // of the control.
        if (!control || !control->isVisible() || control->window() != window)
            continue;
        const QRectF area(control->mapTo(window, QPoint(0, 0)), QSizeF(control->size()));
        if (area.intersects(QRectF(p.x, p.y, p.width, m_layout.height)))
            p.y = area.bottom() + ToastLayout::kMargin / 2;
    }
    // The widget is the card plus its shadow room, so its corner lies above and left of the
    // card's. Rounding goes outwards, so that fractions do not cut anything off.
    setGeometry(QRectF(p.x - kShadowSide, p.y - kShadowTop, p.width + 2 * kShadowSide,
        m_layout.height + kShadowTop + kShadowBottom)
                    .toAlignedRect());
    update();
}

// This and the next getters shift card coordinates into widget coordinates. They describe the card
// at full scale, so a mouse position goes through toCard() before it is compared with them.
QRectF NotificationOverlay::cardRect() const
{
    return m_layout.card.translated(kShadowSide, kShadowTop);
}
QRectF NotificationOverlay::closeButtonRect() const
{
    return m_layout.close.translated(kShadowSide, kShadowTop);
}
QRectF NotificationOverlay::primaryActionRect() const
{
    // An absent button is returned as a plain null rectangle, which contains no point, rather than
    // an empty one moved to the shadow offset.
    return m_layout.primary.isNull() ? QRectF()
                                     : m_layout.primary.translated(kShadowSide, kShadowTop);
}
QRectF NotificationOverlay::secondaryActionRect() const
{
    return m_layout.secondary.isNull() ? QRectF()
                                       : m_layout.secondary.translated(kShadowSide, kShadowTop);
}
std::optional<double> NotificationOverlay::actionRowTop() const
{
    if (m_layout.actionTop < 0)
        return std::nullopt;
    return m_layout.actionTop;
}

void NotificationOverlay::paintEvent(QPaintEvent*)
{
    const bool dark = isDark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(opacity());
    // Scale around the card's top centre.
    const QRectF card = cardRect();
    painter.translate(card.center().x(), card.top());
    // The translations around this line keep the top centre in place while the card grows.
    // toCard() holds the inverse of this transform, and the two must change together.
    painter.scale(scale(), scale());
    painter.translate(-card.center().x(), -card.top());

    if (dark) {
        paintShadow(painter, card, kCardRadius, withAlpha(black, 0.5), 6, 20);
        paintShadow(painter, card, kCardRadius, withAlpha(black, 0.25), 1, 2);
    } else {
        paintShadow(painter, card, kCardRadius, withAlpha(black, 0.08), 8, 24);
        paintShadow(painter, card, kCardRadius, withAlpha(black, 0.04), 1, 2);
    }
    QPainterPath shape;
    // Moved in by half a pixel, so that the 1 px border falls inside the card's edge.
    shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    painter.fillPath(shape, qcolor(dark ? slate800 : slate50));
    painter.setPen(QPen(qcolor(dark ? slate700 : slate200), 1));
    painter.drawPath(shape);

    // From here on the painter works in card coordinates, so the rectangles of m_layout are used
    // without the shadow offset.
    painter.translate(card.topLeft());
    // Tinted icon.
    QPainterPath iconBox;
    iconBox.addRoundedRect(m_layout.icon, kIconBoxRadius, kIconBoxRadius);
    painter.fillPath(iconBox, qcolor(withAlpha(m_content.accent, 0.14)));
    const QRectF icon(m_layout.icon.center() - QPointF(kIconSize / 2, kIconSize / 2),
        QSizeF(kIconSize, kIconSize));
    AppIcon::paintIcon(painter, icon, m_content.iconAsset, m_content.accent, devicePixelRatioF());

    auto drawText = [&](const QRectF& r, const TextStyle& style, const QString& text, int flags) {
        painter.setFont(style.toFont());
        painter.setPen(qcolor(style.color.value_or(dark ? slate200 : slate800)));
        painter.drawText(r, flags, text);
    };
    drawText(m_layout.title, titleStyle(dark), m_content.title, Qt::TextWordWrap);
    drawText(m_layout.message, messageStyle(dark), m_content.message, Qt::TextWordWrap);
    if (hasPrimaryAction())
        drawText(m_layout.primary, primaryStyle(m_content.accent), m_content.actionLabel,
            Qt::AlignCenter);
    if (hasSecondaryAction())
        drawText(m_layout.secondary, secondaryStyle(dark), m_content.secondaryActionLabel,
            Qt::AlignCenter);

    // The cross is drawn 16 px wide in the middle of the 28 px square that close hit-testing uses.
    const QRectF close(m_layout.close.center() - QPointF(kCloseIconSize / 2, kCloseIconSize / 2),
        QSizeF(kCloseIconSize, kCloseIconSize));
    AppIcon::paintIcon(painter, close,
        QStringLiteral("assets/images/icons/mingcute--close-line.svg"), dark ? slate500 : slate400,
        devicePixelRatioF());
}

QPointF NotificationOverlay::toCard(const QPointF& widgetPos) const
{
    // Undo the entry scale around the card's top centre.
    const QRectF card = cardRect();
    // Distances from the top centre are divided by the scale: at 0.98 a point 98 px below the
    // card's top maps to 100 px below it.
    const double s = scale();
    const QPointF origin(card.center().x(), card.top());
    return origin + (widgetPos - origin) / s;
}

// Also called with no button pressed, since the constructor turns mouse tracking on.
void NotificationOverlay::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = toCard(event->position());
    const bool onButton = primaryActionRect().contains(p) || secondaryActionRect().contains(p)
        || closeButtonRect().contains(p);
    setCursor(onButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void NotificationOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    const QPointF p = toCard(event->position());
    // The shadow room belongs to the widget but not to the card; ignoring the event there lets Qt
    // offer it to the parent.
    if (event->button() != Qt::LeftButton || !cardRect().contains(p)) {
        event->ignore();
        return;
    }
    // A click on a leaving card is taken, but runs no action.
    if (m_dismissing)
        return;
    // Copied out of m_content, because the callback may destroy the toast while it runs. A click
    // elsewhere on the card, the close button included, leaves this empty and just dismisses.
    std::function<void()> action;
    if (hasPrimaryAction() && primaryActionRect().contains(p))
        action = m_content.onAction;
    else if (hasSecondaryAction() && secondaryActionRect().contains(p))
        action = m_content.onSecondaryAction;
    // Tells after the callback whether there is still a toast to dismiss.
    QPointer<NotificationOverlay> alive(this);
    if (action)
        action();
    if (alive)
        dismiss();
}

bool NotificationOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // A palette change needs the same work as a resize, since the styles that are measured and
    // painted depend on isDark().
    if (watched == parentWidget()
        && (event->type() == QEvent::Resize || event->type() == QEvent::PaletteChange))
        reposition();
    return false;
}

NotificationOverlay* AppNotification::show(QWidget* context, NotificationOverlay::Content content)
{
    if (!context) {
        qWarning("[ui] a toast needs a widget inside a window");
        return nullptr;
    }
    // The parent is the top-level window, not the context, so the toast can outlast the widget
    // that raised it.
    return new NotificationOverlay(std::move(content), context->window(), appClock());
}

NotificationOverlay* AppNotification::success(
    QWidget* context, const QString& message, const SuccessOptions& options)
{
    // Content is filled by position, here and in the other kinds, so the values must follow the
    // order of its fields. The two empty ones are the secondary label and its callback.
    return show(context,
        {options.title, message, QStringLiteral("assets/images/icons/mingcute--check-line.svg"),
            green, options.durationMs, options.actionLabel, options.onAction, {}, {},
            options.keepClear});
}

NotificationOverlay* AppNotification::error(
    QWidget* context, const QString& message, const ErrorOptions& options)
{
    // An error has no actions and a fixed stay of 5000 ms; its options carry just a title.
    return show(context,
        {options.title, message,
            QStringLiteral("assets/images/icons/mingcute--alert-octagon-line.svg"), red,
            kErrorDurationMs, {}, {}, {}, {}});
}

NotificationOverlay* AppNotification::info(
    QWidget* context, const QString& message, const InfoOptions& options)
{
    return show(context,
        {options.title, message,
            QStringLiteral("assets/images/icons/mingcute--information-line.svg"), sky,
            options.durationMs, {}, {}, {}, {}});
}

NotificationOverlay* AppNotification::warning(QWidget* context, const QString& message,
    const QString& title, int durationMs, const WarningOptions& options)
{
    // The one kind that can show two buttons. It names no controls to keep clear, so that list
    // stays empty.
    return show(context,
        {title, message, QStringLiteral("assets/images/icons/mingcute--warning-line.svg"), amber,
            durationMs, options.actionLabel, options.onAction, options.secondaryActionLabel,
            options.onSecondaryAction});
}
