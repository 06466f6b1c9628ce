/*
 * Implements the colour and shadow buttons, the popup frame they open under themselves, and the
 * palette, hue ring and slider shown inside it. A pick travels outward through callbacks: from a
 * cell or the ring to the popup's content, then through the button to its owner. The buttons do
 * not store a pick; the owner hands it back through setColor or setShadow, or the next popup
 * starts from the old value. The setters of the grid and the ring repaint without calling back, so
 * a picker can update all its controls without a loop.
 */
#include "features/settings/widgets/color_popovers.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_parts.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "features/settings/widgets/settings_parts.h"
#include "features/stage/render/display_screen.h"

#include <QConicalGradient>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <QtMath>
#include <cmath>

using namespace AppColors;

namespace {

constexpr int kPopoverPadding = 12;
constexpr int kPaletteGap = 6;

bool darkOf(const QWidget* widget)
{
    return AppThemeApplier::isDark(widget);
}

QRgb popoverSurface(bool dark)
{
    return dark ? slate800 : white;
}

// Paints a rounded bordered button face; the caller draws what it holds.
void paintButtonFace(QPainter& painter, const QRectF& rect, bool dark, double radius)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(panel_parts::borderColor(dark)), 1));
    painter.setBrush(qcolor(dark ? slate900 : white));
    // A 1 px pen is centred on the outline, so the half-pixel inset puts the border on whole
    // pixels and keeps it inside the rect.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace

// --- GridSwatch ------------------------------------------------------------------------------

GridSwatch::GridSwatch(QRgb color, std::function<void(QRgb)> onTap, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_onTap(std::move(onTap))
{
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // The tooltip shows six digits only, so two colours that differ just in alpha read the same
    // here.
    AppTooltip::attach(this, ColorPickerPopover::toHex(color));
}

void GridSwatch::setMarked(bool marked)
{
    // PaletteGrid calls this on all its cells for each pick; the early return limits repaints to
    // the cells whose mark changes.
    if (m_marked == marked)
        return;
    m_marked = marked;
    update();
}

void GridSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = darkOf(this);
    // The marked border is 2 px wide and half of it falls outside the box, so 1 px is kept free
    // for it on each side.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setBrush(qcolor(m_color));
    if (m_marked)
        painter.setPen(QPen(qcolor(sky), 2));
    else
        painter.setPen(QPen(qcolor(dark ? slate600 : slate300), 0.5));
    painter.drawRoundedRect(box, 6, 6);
    if (m_marked) {
        // The check has to stand out on its own cell: white has luminance 1 and gets a black
        // check, black has 0 and gets a white one.
        const QRgb check = DisplayScreen::relativeLuminance(m_color) > 0.5 ? black : white;
        const QRectF icon(box.center() - QPointF(7, 7), QSizeF(14, 14));
        AppIcon::paintIcon(
            painter, icon, QString::fromLatin1(IconAssets::kCheck), check, devicePixelRatioF());
    }
}

void GridSwatch::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left release inside the cell counts, so pressing and then sliding off it cancels the
    // pick.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && m_onTap)
        m_onTap(m_color);
}

// --- PaletteGrid -----------------------------------------------------------------------------

PaletteGrid::PaletteGrid(QRgb marked, std::function<void(QRgb)> onPick, QWidget* parent)
    : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kPaletteGap);
    grid->setVerticalSpacing(kPaletteGap);
    // The grid fills row by row with 8 cells each: index 10 lands in row 1, column 2. Each cell
    // gets its own copy of onPick.
    for (size_t i = 0; i < kSettingsPalette.size(); ++i) {
        m_cells[i] = new GridSwatch(kSettingsPalette[i], onPick, this);
        grid->addWidget(m_cells[i], int(i / 8), int(i % 8));
    }
    setMarked(marked);
}

// Marks by comparing the full 32-bit value and clears the other cells. The presets differ from one
// another, so at most one is marked; a colour outside them, or one that is not opaque, leaves
// none.
void PaletteGrid::setMarked(QRgb color)
{
    for (GridSwatch* cell : m_cells)
        cell->setMarked(cell->color() == color);
}

int PaletteGrid::markedIndex() const
{
    for (size_t i = 0; i < m_cells.size(); ++i) {
        if (m_cells[i]->isMarked())
            return int(i);
    }
    return -1;
}

// --- HueRingPicker ---------------------------------------------------------------------------

HueRingPicker::HueRingPicker(QRgb color, std::function<void(QRgb)> onPick, QWidget* parent)
    : QWidget(parent)
    , m_onPick(std::move(onPick))
{
    setFixedSize(kRingSize, kRingSize);
    setCursor(Qt::CrossCursor);
    // m_hue is still 0 here, so a picker that starts on a grey, black or white shows the pure red
    // hue in its square.
    setColor(color);
}

// Takes over a colour without calling m_onPick, so the owner may call it from inside that
// callback. Alpha is dropped, since fromRgb makes the colour opaque.
void HueRingPicker::setColor(QRgb color)
{
    const QColor c = QColor::fromRgb(color);
    float h = 0, s = 0, v = 0;
    // getHsvF gives a hue of -1 for colours without one. This matters while the ring is dragged at
    // saturation 0: the reported colour stays grey, and when it comes back through here the hue
    // just dragged must survive.
    c.getHsvF(&h, &s, &v);
    // A grey has no hue: the ring keeps the one it had.
    if (h >= 0)
        m_hue = h * 360.0;
    m_saturation = s;
    m_value = v;
    update();
}

// Centres the square in the widget: with a 150 px ring the centre is 75, so the square runs from
// 28.125 to 121.875 on both axes.
QRectF HueRingPicker::squareRect() const
{
    const QPointF centre = QRectF(rect()).center();
    return QRectF(
        centre - QPointF(kSquareSize / 2, kSquareSize / 2), QSizeF(kSquareSize, kSquareSize));
}

QPointF HueRingPicker::ringPoint(double hueDegrees) const
{
    const QPointF centre = QRectF(rect()).center();
    // Half the ring's width in from the edge: 75 - 7 = 68. Hue 0 is then at (143, 75) and hue 90
    // at (75, 7), the top.
    const double radius = kRingSize / 2.0 - kRingWidth / 2.0;
    const double angle = qDegreesToRadians(hueDegrees);
    // Hue grows counter-clockwise from the right, as QConicalGradient draws it (y points down).
    return centre + QPointF(std::cos(angle) * radius, -std::sin(angle) * radius);
}

void HueRingPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QPointF centre = outer.center();

    QConicalGradient hues(centre, 0);
    // Seven stops, one every 60 degrees. The last wraps from 1.0 to hue 0, so the ring ends on the
    // red it began with and shows no seam.
    for (int i = 0; i <= 6; ++i)
        hues.setColorAt(i / 6.0, QColor::fromHsvF(std::fmod(i / 6.0, 1.0), 1, 1));
    QPainterPath ring;
    ring.addEllipse(outer);
    ring.addEllipse(outer.adjusted(kRingWidth, kRingWidth, -kRingWidth, -kRingWidth));
    // With the odd-even rule the inner ellipse cuts a hole, leaving a band 14 px wide.
    ring.setFillRule(Qt::OddEvenFill);
    painter.fillPath(ring, hues);

    const QRectF square = squareRect();
    // Two layers build the saturation-value square for the current hue: white to full hue from
    // left to right, then transparent to black from top to bottom. The top right corner is the
    // pure hue and the whole bottom edge is black.
    QLinearGradient saturation(square.topLeft(), square.topRight());
    saturation.setColorAt(0, Qt::white);
    saturation.setColorAt(1, QColor::fromHsvF(m_hue / 360.0, 1, 1));
    painter.fillRect(square, saturation);
    QLinearGradient value(square.topLeft(), square.bottomLeft());
    value.setColorAt(0, QColor(0, 0, 0, 0));
    value.setColorAt(1, QColor(0, 0, 0, 255));
    painter.fillRect(square, value);

    // Markers: a circle on the ring at the hue, one in the square at saturation and value.
    painter.setBrush(Qt::NoBrush);
    for (const QPointF& at : {ringPoint(m_hue),
             QPointF(square.left() + m_saturation * square.width(),
                 square.top() + (1 - m_value) * square.height())}) {
        // Each marker is drawn twice, a black circle and a white one just inside it, so that it
        // shows on light and dark colours alike.
        painter.setPen(QPen(Qt::black, 1));
        painter.drawEllipse(at, 5.5, 5.5);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawEllipse(at, 4.5, 4.5);
    }
}

// The press decides which part is dragged, and that choice holds until release, so the pointer may
// stray outside the ring or the square without switching between them. A press that hits neither
// starts no drag.
void HueRingPicker::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const QPointF centre = QRectF(rect()).center();
    const double distance = std::hypot(pos.x() - centre.x(), pos.y() - centre.y());
    // The square is tested first because its corners lie about 66 px from the centre, inside the
    // band from 59 to 75 px that counts as the ring. The corners are also painted over the ring,
    // so a press there picks what is seen.
    if (squareRect().contains(pos))
        m_drag = Drag::square;
    else if (distance <= kRingSize / 2.0 && distance >= kRingSize / 2.0 - kRingWidth - 2)
        m_drag = Drag::ring;
    else
        m_drag = Drag::none;
    // Applies the press position at once, so a plain click picks a colour without any movement.
    dragTo(pos);
}

void HueRingPicker::mouseMoveEvent(QMouseEvent* event)
{
    dragTo(event->position());
}

void HueRingPicker::mouseReleaseEvent(QMouseEvent* event)
{
    // The last position is applied before the drag is cleared; the other way round dragTo would
    // return at once and drop it.
    dragTo(event->position());
    m_drag = Drag::none;
}

// Turns a pointer position into a new hue, or into saturation and value, depending on what the
// press hit, then reports the resulting colour. Does nothing outside a drag.
void HueRingPicker::dragTo(const QPointF& pos)
{
    if (m_drag == Drag::none)
        return;
    // Only the angle counts on the ring, not the distance. y is negated because it grows
    // downwards: a pointer straight below the centre gives atan2 = -90 degrees, which becomes hue
    // 270.
    if (m_drag == Drag::ring) {
        const QPointF centre = QRectF(rect()).center();
        double degrees
            = qRadiansToDegrees(std::atan2(-(pos.y() - centre.y()), pos.x() - centre.x()));
        if (degrees < 0)
            degrees += 360;
        m_hue = degrees;
    } else {
        const QRectF square = squareRect();
        // Positions beyond the square are held at its edges. A pointer a quarter of the way down
        // gives value 0.75; one above the square gives 1.
        m_saturation = std::clamp((pos.x() - square.left()) / square.width(), 0.0, 1.0);
        m_value = std::clamp(1 - (pos.y() - square.top()) / square.height(), 0.0, 1.0);
    }
    update();
    // Adding 360 to a tiny negative angle can round to exactly 360; fmod folds that back to hue 0
    // before the colour is made.
    if (m_onPick)
        m_onPick(QColor::fromHsvF(std::fmod(m_hue, 360.0) / 360.0, m_saturation, m_value).rgba());
}

// --- ColorPickerPopover ----------------------------------------------------------------------

ColorPickerPopover::ColorPickerPopover(
    QRgb start, std::function<void(QRgb)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_current(start)
    , m_onChanged(std::move(onChanged))
    , m_hexController(new TextEditingController(toHex(start), this))
{
    setObjectName(QStringLiteral("colorPickerPopover"));
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport and body leave their backgrounds unfilled, so the popup's painted card shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(kPopoverPadding, kPopoverPadding, kPopoverPadding, kPopoverPadding);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    m_sample = new QWidget(body);
    m_sample->setObjectName(QStringLiteral("colorSample"));
    m_sample->setFixedSize(32, 32);
    // The sample is a plain QWidget with no paint code of its own; eventFilter draws it.
    m_sample->installEventFilter(this);
    top->addWidget(m_sample);
    m_hexField = new OrlindeInput({.hintText = QStringLiteral("#FFFFFF"),
                                      .controller = m_hexController,
                                      .textInputAction = TextInputAction::next,
                                      .onSubmitted = [this](const QString&) { commitHex(); },
                                      .style = AppTypography::formInput().withSize(13)},
        body);
    m_hexField->setObjectName(QStringLiteral("hexField"));
    m_hexField->lineEdit()->installEventFilter(this);
    top->addWidget(m_hexField, 1);
    column->addLayout(top);

    // The palette and the ring both report to select, which then updates the two of them along
    // with the hex field.
    m_palette = new PaletteGrid(
        start, [this](QRgb color) { select(color); }, body);
    column->addWidget(m_palette, 0, Qt::AlignHCenter);

    m_ring = new HueRingPicker(
        start, [this](QRgb color) { select(color); }, body);
    column->addWidget(m_ring, 0, Qt::AlignHCenter);
    // The body was created without a parent; the scroll area takes ownership of it here.
    scroll->setWidget(body);

    setMaximumHeight(kMaxHeight);
    // Measured once all rows are in the column. The popover is as tall as its content up to 480
    // px, and beyond that the content scrolls.
    const int wanted = body->sizeHint().height();
    setFixedHeight(std::min(kMaxHeight, wanted));
}

// Pads to eight digits before cutting off the two alpha digits. Without the padding a colour with
// alpha 0 would lose part of its red: 0x00123456 prints as "123456", and mid(2) would leave
// "3456".
QString ColorPickerPopover::toHex(QRgb color)
{
    return QStringLiteral("#")
        + QString::number(color, 16).rightJustified(8, QLatin1Char('0')).mid(2).toUpper();
}

std::optional<QRgb> ColorPickerPopover::parseHex(const QString& text)
{
    QString digits = text.trimmed();
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        digits.remove(hash, 1);
    if (digits.size() != 6)
        return std::nullopt;
    for (const QChar c : digits) {
        // Characters outside ASCII are replaced by 0, which is no hex digit, because isxdigit is
        // defined only for values in the unsigned char range. Signs and inner blanks are turned
        // away here too.
        if (!std::isxdigit(c.unicode() < 128 ? int(c.unicode()) : 0))
            return std::nullopt;
    }
    bool ok = false;
    const uint rgb = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    // A typed colour is made fully opaque: "0EA5E9" becomes 0xFF0EA5E9.
    return QRgb(0xFF000000u | rgb);
}

// The one path by which a colour becomes current, whichever control it came from. m_current is set
// first because the sample paints from it and the focus check compares against it; the owner is
// told last, when all the controls already agree.
void ColorPickerPopover::select(QRgb color)
{
    m_current = color;
    m_hexController->setText(toHex(color));
    m_palette->setMarked(color);
    m_ring->setColor(color);
    m_sample->update();
    if (m_onChanged)
        m_onChanged(color);
}

// Takes the typed text as the new colour. Text that is no colour stays in the field as typed, and
// nothing is reported.
void ColorPickerPopover::commitHex()
{
    const auto color = parseHex(m_hexController->text());
    if (!color)
        return;
    // Enter both moves the focus on (which commits) and submits: report a colour once.
    if (*color == m_current) {
        // The colour is unchanged, but the text may not be in standard form: "0ea5e9" is rewritten
        // as "#0EA5E9".
        m_hexController->setText(toHex(*color));
        return;
    }
    select(*color);
}

// Does two unrelated jobs: it paints the sample square and commits the hex field when the focus
// leaves it.
bool ColorPickerPopover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_sample && event->type() == QEvent::Paint) {
        QPainter painter(m_sample);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qcolor(panel_parts::borderColor(darkOf(this))), 1));
        painter.setBrush(qcolor(m_current));
        painter.drawRoundedRect(QRectF(m_sample->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        // Reports the paint event as handled, so the sample's own paintEvent does not run after
        // this drawing.
        return true;
    }
    // Leaving the field commits it too, unless Enter already did.
    if (watched == m_hexField->lineEdit() && event->type() == QEvent::FocusOut
        && m_hexController->text() != toHex(m_current))
        commitHex();
    // The focus event is passed on rather than swallowed, because the line edit needs it for its
    // own focus handling.
    return QWidget::eventFilter(watched, event);
}

// --- SettingsPopupFrame ----------------------------------------------------------------------

SettingsPopupFrame::SettingsPopupFrame(QWidget* content, QWidget* anchor)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_content(content)
{
    setObjectName(QStringLiteral("settingsPopup"));
    // Closing also deletes the frame and the content in it, so a pointer kept to either has to be
    // a guarded one, as the buttons' QPointer is.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    // A click on the button that opened the popup closes it and does not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    // These margins hold the shadow: 8 px at the sides, 2 above and 10 below. popUnder,
    // cardGlobalRect and paintEvent use the same numbers, so a change here has to be made there as
    // well.
    layout->setContentsMargins(kShadow, 2, kShadow, kShadow + 2);
    content->setParent(this);
    layout->addWidget(content);
    // The theme is read from the anchor once, when the popup is created, and kept as a property
    // for paintEvent.
    AppThemeApplier::isDark(anchor) ? setProperty("dark", true) : setProperty("dark", false);
}

void SettingsPopupFrame::popUnder(QWidget* anchor)
{
    // The frame needs its final size before its width is compared with the window's edge.
    adjustSize();
    const QPoint bottomLeft = anchor->mapToGlobal(QPoint(0, anchor->height()));
    // Moves the frame out by its margins so that the card, not the shadow, lines up with the
    // anchor: 8 px left, and 4 - 2 = 2 px down, which puts the card 4 px below the button.
    QPoint at = bottomLeft + QPoint(-kShadow, kGap - 2);
    // In a narrow window the popup moves left rather than hang over the window's right edge.
    const QWidget* window = anchor->window();
    const int windowRight = window->mapToGlobal(QPoint(window->width(), 0)).x();
    // With the window's right edge at 1000, a 296 px frame wanted at x = 800 moves to 704. The max
    // stops it at the window's left edge, so in a window narrower than the frame it overruns on
    // the right.
    if (at.x() + width() > windowRight)
        at.setX(std::max(window->mapToGlobal(QPoint(0, 0)).x(), windowRight - width()));
    move(at);
    show();
}

QRect SettingsPopupFrame::cardGlobalRect() const
{
    // The height loses 12 px, the top margin of 2 plus the bottom margin of 10, which leaves just
    // the content's area.
    return QRect(
        mapToGlobal(QPoint(kShadow, 2)), QSize(width() - 2 * kShadow, height() - kShadow - 4));
}

void SettingsPopupFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = property("dark").toBool();
    const QRectF card(kShadow, 2, width() - 2 * kShadow, height() - kShadow - 4);
    // A soft drop shadow of a few growing, fading outlines (elevation 8).
    for (int i = 1; i <= 6; ++i) {
        painter.setPen(Qt::NoPen);
        // Each step is larger and fainter, with alpha going from 9 down to 4. The shapes overlap,
        // so the shadow is darkest near the card. It spreads more downwards than up: the last one
        // reaches 6 px below, 3 at the sides and 1.5 above.
        painter.setBrush(QColor(0, 0, 0, 10 - i));
        painter.drawRoundedRect(
            card.adjusted(-i / 2.0, -i / 4.0, i / 2.0, i), 12 + i / 2.0, 12 + i / 2.0);
    }
    painter.setPen(QPen(qcolor(panel_parts::borderColor(dark)), 1));
    // The card is painted last and covers the middle of the shadow shapes, which are filled all
    // through.
    painter.setBrush(qcolor(popoverSurface(dark)));
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// --- ColorSwatchButton -----------------------------------------------------------------------

ColorSwatchButton::ColorSwatchButton(QRgb color, const QString& tooltip,
    std::function<void(QRgb)> onChanged, const QString& iconAsset, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_tooltip(tooltip)
    , m_onChanged(std::move(onChanged))
    , m_icon(iconAsset)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    AppTooltip::attach(this, tooltip);
}

// Updates the button only; a picker that is already open keeps its own colour.
void ColorSwatchButton::setColor(QRgb color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void ColorSwatchButton::setTooltipText(const QString& tooltip)
{
    m_tooltip = tooltip;
    AppTooltip::of(this)->setMessage(tooltip);
}

ColorPickerPopover* ColorSwatchButton::picker() const
{
    // Null when no popup exists, since the QPointer clears itself once the closed frame is
    // deleted.
    return m_popup ? qobject_cast<ColorPickerPopover*>(m_popup->content()) : nullptr;
}

QSize ColorSwatchButton::sizeHint() const
{
    // Padding, icon, gap, swatch and padding, 62 px in all. paintEvent places the icon and the
    // swatch by the same numbers, so both have to change together.
    return QSize(8 + 18 + 6 + 22 + 8, kHeight);
}

void ColorSwatchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool dark = darkOf(this);
    paintButtonFace(painter, QRectF(rect()), dark, 8);
    AppIcon::paintIcon(painter, QRectF(8, (height() - 18) / 2.0, 18, 18), m_icon,
        settings_parts::textOf(dark), devicePixelRatioF());
    const QRectF swatch(8 + 18 + 6, (height() - 22) / 2.0, 22, 22);
    painter.setPen(QPen(qcolor(dark ? slate600 : slate300), 1));
    painter.setBrush(qcolor(m_color));
    painter.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

void ColorSwatchButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openPicker();
}

void ColorSwatchButton::openPicker()
{
    // A popup that is still around is closed first, so the button has at most one open; the old
    // frame deletes itself.
    if (m_popup)
        m_popup->close();
    // The picker starts from the button's colour. Its picks are only passed on: m_color stays as
    // it is until the owner calls setColor.
    auto* picker = new ColorPickerPopover(m_color, [this](QRgb color) {
        if (m_onChanged)
            m_onChanged(color);
    });
    // The frame becomes the picker's parent and the button the frame's, so the popup cannot
    // outlive the button its callback refers to.
    m_popup = new SettingsPopupFrame(picker, this);
    m_popup->popUnder(this);
}

// --- ShadowPopoverContent --------------------------------------------------------------------

ShadowPopoverContent::ShadowPopoverContent(QRgb color, double size, bool isDark,
    std::function<void(QRgb)> onColor, std::function<void(double)> onSize, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_color(color)
    , m_onColor(std::move(onColor))
    , m_onSize(std::move(onSize))
{
    setObjectName(QStringLiteral("shadowPopover"));
    setFixedWidth(kWidth);
    const QRgb text = settings_parts::textOf(isDark);
    const QRgb muted = isDark ? slate400 : slate500;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPopoverPadding, kPopoverPadding, kPopoverPadding, kPopoverPadding);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* sizeLabel = new QLabel(QStringLiteral("Size"), this);
    TextScale::applyStyle(
        sizeLabel, AppTypography::label({.fontSize = 13, .fontWeight = 600, .color = text}));
    header->addWidget(sizeLabel);
    header->addStretch(1);
    m_value = new QLabel(sizeText(size), this);
    m_value->setObjectName(QStringLiteral("shadowSizeValue"));
    TextScale::applyStyle(m_value, AppTypography::label({.fontSize = 13, .color = muted}));
    header->addWidget(m_value);
    column->addLayout(header);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, 16);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setTickInterval(1);
    // With tracking on, valueChanged fires during the drag, so the owner can follow the size live.
    m_slider->setTracking(true);
    // Rounded to a whole step and held within the slider's range: 7.6 gives 8 and 20 gives 16. Set
    // before the connect below, so opening the popup reports no change.
    m_slider->setValue(int(std::lround(std::clamp(size, 0.0, 16.0))));
    m_slider->setAccessibleName(sizeText(size));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_size = value;
        const QString label = sizeText(m_size);
        m_value->setText(label);
        // The accessible name carries the value text, so it has to follow each change along with
        // the label.
        m_slider->setAccessibleName(label);
        if (m_onSize)
            m_onSize(m_size);
    });
    column->addWidget(m_slider);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    // The divider is a frame 1 px high whose background, taken from the palette's Window colour,
    // is the line itself.
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, qcolor(panel_parts::borderColor(isDark)));
    divider->setPalette(pal);
    column->addWidget(divider);

    auto* colourLabel = new QLabel(QStringLiteral("Colour"), this);
    TextScale::applyStyle(
        colourLabel, AppTypography::label({.fontSize = 13, .fontWeight = 600, .color = text}));
    column->addWidget(colourLabel);
    m_palette = new PaletteGrid(
        color,
        [this](QRgb picked) {
            m_color = picked;
            // The grid does not move its mark on a click, so it is done here. m_palette is already
            // set by then, as the callback runs only on a click and not during construction.
            m_palette->setMarked(picked);
            if (m_onColor)
                m_onColor(picked);
        },
        this);
    column->addWidget(m_palette, 0, Qt::AlignHCenter);
}

QString ShadowPopoverContent::sizeText(double size)
{
    // The negated test makes NaN read as "Off", along with zero and negative sizes.
    if (!(size > 0))
        return QStringLiteral("Off");
    return QString::number(std::lround(size)) + QStringLiteral("px");
}

// --- ShadowButton ----------------------------------------------------------------------------

ShadowButton::ShadowButton(QRgb color, double size, bool isDark, std::function<void(QRgb)> onColor,
    std::function<void(double)> onSize, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_size(size)
    , m_dark(isDark)
    , m_onColor(std::move(onColor))
    , m_onSize(std::move(onSize))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    AppTooltip::attach(this, tooltipText());
}

// The tooltip holds the size, so it is renewed together with the swatch. An open popup is not
// touched.
void ShadowButton::setShadow(QRgb color, double size)
{
    m_color = color;
    m_size = size;
    AppTooltip::of(this)->setMessage(tooltipText());
    update();
}

QString ShadowButton::tooltipText() const
{
    if (isOff())
        return QStringLiteral("Shadow \u2014 off");
    return QStringLiteral("Shadow \u2014 ") + QString::number(std::lround(m_size))
        + QStringLiteral("px");
}

ShadowPopoverContent* ShadowButton::popoverContent() const
{
    return m_popup ? qobject_cast<ShadowPopoverContent*>(m_popup->content()) : nullptr;
}

QSize ShadowButton::sizeHint() const
{
    // 8 + 16 + 6 + 18 + 8 = 56 px wide; paintEvent repeats these offsets.
    return QSize(8 + 16 + 6 + 18 + 8, kHeight);
}

void ShadowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool dark = darkOf(this);
    paintButtonFace(painter, QRectF(rect()), dark, 8);
    // The save and restore confine the lower opacity to the icon; the swatch below fades through
    // its own alpha instead.
    painter.save();
    if (isOff())
        painter.setOpacity(0.45);
    AppIcon::paintIcon(painter, QRectF(8, (height() - 16) / 2.0, 16, 16),
        QString::fromLatin1(kIcon), settings_parts::textOf(dark), devicePixelRatioF());
    painter.restore();

    // The shadow swatch: the colour, faint and struck through when the shadow is off.
    const QRectF swatch(8 + 16 + 6, (height() - 18) / 2.0, 18, 18);
    painter.setPen(QPen(qcolor(dark ? slate600 : slate300), 1));
    // When off, the colour keeps 45% of its own opacity: alpha 255 gives 0.45, alpha 128 about
    // 0.23.
    painter.setBrush(
        qcolor(isOff() ? withAlpha(m_color, qAlpha(m_color) / 255.0 * 0.45) : m_color));
    painter.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (isOff()) {
        painter.save();
        // The origin goes to the swatch's centre first, so that the turn of -45 degrees is about
        // that point. The 22 by 1.5 px bar then runs from lower left to upper right and stays
        // inside the 18 px swatch.
        painter.translate(swatch.center());
        painter.rotate(qRadiansToDegrees(-0.785398));
        painter.fillRect(QRectF(-11, -0.75, 22, 1.5), qcolor(settings_parts::textOf(dark)));
        painter.restore();
    }
}

void ShadowButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openPopover();
}

void ShadowButton::openPopover()
{
    if (m_popup)
        m_popup->close();
    // The content gets the theme flag given at construction, while the button's own face asks for
    // the theme at each paint. Picks are only passed on; the button changes when the owner calls
    // setShadow.
    auto* content = new ShadowPopoverContent(
        m_color, m_size, m_dark,
        [this](QRgb color) {
            if (m_onColor)
                m_onColor(color);
        },
        [this](double size) {
            if (m_onSize)
                m_onSize(size);
        });
    m_popup = new SettingsPopupFrame(content, this);
    m_popup->popUnder(this);
}
