/*
 * Implements the building blocks of the events dashboard: a wrapping layout, cards, chart panels,
 * legend, distribution bars, live feed and dialogs. The owner pushes data and theme in through
 * setters, which copy what they get, restyle the labels and repaint; the live feed alone also
 * reads the providers itself and refreshes when they report a change. User actions leave as
 * signals or callbacks, and the widgets wait to be given the new state. Chips and bars are
 * replaced wholesale, with deletion put off until the running event is over.
 */
#include "features/admin/pages/admin_events_page_parts.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/icon_renderer.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/dismissible_dialog.h"
#include "core/ui/focused_wheel.h"
#include "core/ui/font_scaled_by.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/admin/providers/admin_events_notifier.h"
#include "features/admin/providers/admin_people.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDebug>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

using namespace AppColors;
namespace fig = admin_events;

namespace admin_events_page {

namespace {

const QString kInfoIcon = QStringLiteral("assets/images/icons/mingcute--information-line.svg");
const QString kUpIcon = QStringLiteral("assets/images/icons/mingcute--up-fill.svg");

// The caption font at the text scale of `widget`, for code that measures or paints text by hand.
// Measuring and painting have to ask with the same widget and size, or the computed widths no
// longer fit the drawn text.
QFont captionFont(const QWidget* widget, double size = 12, int weight = 400)
{
    return AppTypography::caption({.fontSize = size, .fontWeight = weight})
        .toFont(TextScale::scaleFor(widget));
}

// Opens its own QPainter on the widget, so call it from that widget's paintEvent() and before
// another painter is active on it. With no `border` the theme's border colour is used; the
// statistic cards pass red for an alert.
void paintPanel(QWidget* widget, bool dark, double radius, std::optional<QRgb> border = {})
{
    const fig::PageColors colors = fig::pageColors(dark);
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(border.value_or(colors.border)), 1));
    painter.setBrush(qcolor(colors.panelBackground));
    // A 1 px pen is centred on its path, so the path is moved in by half a pixel. On a widget 100
    // px wide it runs from 0.5 to 99.5 and fills the first and last pixel columns instead of being
    // half cut off.
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// The colour and pixel ratio are baked into the pixmap, so it has to be made again when the theme
// changes. Without a widget the ratio is taken as 1.0.
QPixmap iconPixmap(const QString& asset, double size, QRgb color, const QWidget* widget)
{
    return QPixmap::fromImage(
        IconRenderer::render(asset, size, color, widget ? widget->devicePixelRatioF() : 1.0));
}

} // namespace

// ---- FlowLayout

FlowLayout::FlowLayout(QWidget* parent, int spacing, int lineSpacing)
    : QLayout(parent)
    , m_gap(spacing)
    , m_lineGap(lineSpacing)
{
    // arrange() doesn't look at the contents margins, so the style's default ones are removed
    // here. Margins set later would not move the items.
    setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items but not the widgets in them: those belong to their parent widget and are
// left alone here. The loop ends when takeAt(0) returns null on the empty list.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}
int FlowLayout::count() const
{
    return int(m_items.size());
}
// Returns null past either end, which is how Qt's own walks over a layout know where to stop.
// LegendRow::chip() relies on it too.
QLayoutItem* FlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}
// Ownership of the item passes to the caller, who must delete it. Null for an index out of range
// ends the `while (takeAt(0))` loops.
QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}
// Runs the same walk as setGeometry() without moving anything, so the height promised for a width
// is the height the items then take.
int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}
void FlowLayout::setGeometry(const QRect& rect)
{
    // The base class stores the rectangle that geometry() reports; arrange() merely places the
    // items.
    QLayout::setGeometry(rect);
    arrange(rect, true);
}
// The hint asks for no more than the minimum. The height really needed depends on the width and
// comes from heightForWidth().
QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}
// Large enough for the widest and the tallest item, so that one item fits on a line: items of
// 40x14 and 90x12 give 90x14.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

// Places the items from left to right, starts a new line when the next one would not fit, and
// returns the total height. With a width of 200, gap 10, line gap 4 and three items of 80x14, the
// second ends at 170; the third would end at 260, so it moves to y = 18 and the result is 32.
// Without `apply` nothing is moved.
int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        // A hidden widget takes neither width nor gap. isHidden() is asked rather than
        // isVisible(), because widgets in a window not shown yet are not visible but still need
        // their place.
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        // The first test keeps an item wider than the whole line on its own line; without it such
        // an item would leave an empty line above itself. QRect::right() is one less than left
        // plus width, hence the + 1.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_lineGap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

// ---- StatCardWidget

StatCardWidget::StatCardWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(4);
    // Titles, sub-lines and explanations wrap: a card that cut them would hide the words that
    // say what it counts.
    m_title = new QLabel(this);
    m_title->setWordWrap(true);
    // A minimum width set by hand replaces the label's own minimum hint, so a long word can't hold
    // the card wide. It is 1 because Qt reads 0 as no minimum set.
    m_title->setMinimumWidth(1);
    top->addWidget(m_title, 1, Qt::AlignTop);
    auto* info = new AppIcon(kInfoIcon, 12, std::nullopt, this);
    // setCard() finds the icon by this name to colour it, so the two strings must stay the same.
    info->setObjectName(QStringLiteral("info"));
    top->addWidget(info, 0, Qt::AlignTop);
    layout->addLayout(top);
    layout->addSpacing(4);
    m_value = new QLabel(this);
    layout->addWidget(m_value);
    m_sub = new QLabel(this);
    m_sub->setWordWrap(true);
    m_sub->setMinimumWidth(1);
    layout->addSpacing(2);
    layout->addWidget(m_sub);
    layout->addSpacing(6);
    m_explanation = new QLabel(this);
    m_explanation->setWordWrap(true);
    m_explanation->setMinimumWidth(1);
    m_explanation->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addWidget(m_explanation);
    // Takes up spare height, so the texts stay together at the top when the card is taller than
    // its words.
    layout->addStretch(1);
    // Attached empty; setCard() fills in the message once there is an explanation.
    AppTooltip::attach(this, QString());
}

// Keeps a copy of the card, because paintEvent() later reads its alert flag for the red border;
// the value's text turns red from the same flag. Styles are set again along with the texts, as the
// theme may have changed with the card.
void StatCardWidget::setCard(const fig::StatCard& card, bool dark)
{
    m_card = card;
    m_dark = dark;
    const fig::PageColors colors = fig::pageColors(dark);
    TextScale::applyStyle(m_title, AppTypography::caption({.color = colors.secondaryText}));
    findChild<AppIcon*>(QStringLiteral("info"))->setColor(withAlpha(colors.secondaryText, 0.6));
    TextScale::applyStyle(
        m_value, AppTypography::heading(22, {.color = card.alert ? red : colors.primaryText}));
    TextScale::applyStyle(m_sub, AppTypography::caption({.color = colors.secondaryText}));
    TextStyle italic
        = AppTypography::caption({.fontSize = 10, .color = withAlpha(colors.secondaryText, 0.75)});
    italic.italic = true;
    TextScale::applyStyle(m_explanation, italic);
    m_title->setText(card.title);
    m_value->setText(card.value);
    m_sub->setText(card.subLine);
    // A hidden label takes no room in the layout, so a card without a sub-line closes the gap.
    m_sub->setVisible(!card.subLine.isEmpty());
    m_explanation->setText(card.explanation);
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(card.explanation);
    // New label texts repaint the labels alone. The border and background come from m_card and
    // m_dark, so the card itself has to be repainted as well.
    update();
}

QStringList StatCardWidget::texts() const
{
    return {m_title->text(), m_value->text(), m_sub->text(), m_explanation->text()};
}

void StatCardWidget::paintEvent(QPaintEvent*)
{
    paintPanel(this, m_dark, 12, m_card.alert ? std::optional<QRgb>(red) : std::nullopt);
}

// ---- ChartPanel

ChartPanel::ChartPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(0);
    m_title = new QLabel(this);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_subtitle = new QLabel(this);
    m_subtitle->setWordWrap(true);
    layout->addSpacing(2);
    layout->addWidget(m_subtitle);
    layout->addSpacing(12);
    // Left empty here: the owner fills it through body(), as DistributionPanel does.
    m_body = new QVBoxLayout;
    m_body->setSpacing(0);
    layout->addLayout(m_body);
    // Each panel repaints alone: a chart's animation leaves the rest of the page be.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Title, subtitle and note are still empty at this point, so this also hides the subtitle
    // label until there is something to show.
    restyle();
}

// An unchanged subtitle returns early, which spares its label a new text and layout. Subtitle and
// note are stored apart, so either can change without the other being passed again.
void ChartPanel::setTitle(const QString& title, const QString& subtitle)
{
    m_title->setText(title);
    if (subtitle == m_subtitleText)
        return;
    m_subtitleText = subtitle;
    showSubtitle();
}

void ChartPanel::setNote(const QString& note)
{
    if (note == m_note)
        return;
    m_note = note;
    showSubtitle();
}

QString ChartPanel::note() const
{
    return m_note;
}

// The note goes in the subtitle's own label, on a line of its own, a size smaller and in the
// secondary colour whatever the subtitle's: one wrapping label, so the panel's height follows
// its width as it did without a note.
void ChartPanel::showSubtitle()
{
    m_subtitle->setVisible(!m_subtitleText.isEmpty() || !m_note.isEmpty());
    if (m_note.isEmpty()) {
        // Set back explicitly, since an earlier note may have left the label in rich text, where a
        // "<" in the subtitle would be read as markup.
        m_subtitle->setTextFormat(Qt::PlainText);
        m_subtitle->setText(m_subtitleText);
        return;
    }
    const fig::PageColors colors = fig::pageColors(m_dark);
    // Derived from the label's present font, so the note follows the text scale: a 12 px subtitle
    // gets an 11 px note.
    const QFont small = fontScaledBy(m_subtitle->font(), 11.0 / 12.0);
    // The label is about to switch to rich text, so subtitle and note are both escaped to show as
    // written.
    QString html = m_subtitleText.toHtmlEscaped();
    if (!html.isEmpty())
        html += QStringLiteral("<br>");
    // pixelSize() is -1 for a font sized in points, and max() keeps the CSS size valid even then.
    // Colour and note go in through a single arg() call, so a "%2" or "%3" inside the note is not
    // taken for a placeholder.
    html += QStringLiteral("<span style=\"font-size:%1px; color:%2\">%3</span>")
                .arg(std::max(1, small.pixelSize()))
                .arg(QColor::fromRgba(colors.secondaryText).name(), m_note.toHtmlEscaped());
    m_subtitle->setTextFormat(Qt::RichText);
    m_subtitle->setText(html);
}

// No value returns the subtitle to the theme's secondary colour. The note keeps the secondary
// colour in either case.
void ChartPanel::setSubtitleColor(std::optional<QRgb> color)
{
    if (color == m_subtitleColor)
        return;
    m_subtitleColor = color;
    restyle();
}

QString ChartPanel::title() const
{
    return m_title->text();
}
// The stored text, not the label's: with a note the label holds HTML made of both.
QString ChartPanel::subtitle() const
{
    return m_subtitleText;
}

void ChartPanel::setDark(bool dark)
{
    m_dark = dark;
    restyle();
    // restyle() reaches the labels; the panel's own background and border are drawn from m_dark in
    // paintEvent().
    update();
}

void ChartPanel::restyle()
{
    const fig::PageColors colors = fig::pageColors(m_dark);
    TextScale::applyStyle(m_title, AppTypography::heading(16, {.color = colors.primaryText}));
    TextScale::applyStyle(m_subtitle,
        AppTypography::caption({.color = m_subtitleColor.value_or(colors.secondaryText)}));
    // Has to come last. The note's size is taken from the subtitle font set just above, and its
    // colour is written into the HTML, so a new theme or scale needs the text built again.
    showSubtitle();
}

void ChartPanel::paintEvent(QPaintEvent*)
{
    paintPanel(this, m_dark, 14);
}

// ---- ChartRow

ChartRow::ChartRow(QWidget* first, QWidget* second, QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    first->setParent(this);
    second->setParent(this);
    // Equal stretch gives both widgets half the width. The top alignment lets each keep its own
    // height, where it would otherwise be stretched to that of its neighbour.
    m_layout->addWidget(first, 1, Qt::AlignTop);
    m_layout->addWidget(second, 1, Qt::AlignTop);
}

bool ChartRow::sideBySide() const
{
    return m_layout->direction() == QBoxLayout::LeftToRight;
}

// Switches between two columns and one as the width crosses kSideBySideFrom. The direction is
// compared first, so a resize that stays on one side of the limit leaves the layout settings
// alone.
void ChartRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const auto direction
        = width() >= kSideBySideFrom ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (direction != m_layout->direction()) {
        m_layout->setDirection(direction);
        // The alignment belongs to the items and isn't touched by setDirection(). Stacked in a
        // column, the panels lose the top alignment and fill the cell they get; back in a row they
        // need it again.
        for (int i = 0; i < m_layout->count(); ++i)
            m_layout->setAlignment(m_layout->itemAt(i)->widget(),
                direction == QBoxLayout::LeftToRight ? Qt::AlignTop : Qt::Alignment());
    }
}

// ---- LegendRow

namespace {

// One tappable legend item, painted by hand. An entry marked `round` gets a circle and a 4 px
// inset; the others get a rounded square, a tooltip, the text on what answers the event, and an
// info icon if there is a description.
class LegendChip : public QWidget {
public:
    LegendChip(
        const LegendRow::Entry& entry, bool dark, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_entry(entry)
        , m_dark(dark)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setObjectName(entry.label);
        // The label is painted and not held by a child widget, so the accessible name is what a
        // screen reader has to read.
        setAccessibleName(entry.label + answeredHere());
        if (!entry.round)
            AppTooltip::attach(
                this, entry.description.value_or(QStringLiteral("Tap to toggle this series")));
    }
    bool hidden() const { return m_entry.hidden; }
    // Adds up the same pieces that paintEvent() draws, so a change to one has to be made in the
    // other. For a 50 px label with nothing after it, a square chip with a description needs 10 +
    // 6 + 50 + 4 + 11 = 81 px, and a round one 10 + 6 + 50 + 2 * 4 = 74 px.
    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        double width = 10 + 6 + metrics.horizontalAdvance(m_entry.label);
        if (const QString here = answeredHere(); !here.isEmpty())
            width += QFontMetricsF(hereFont()).horizontalAdvance(here);
        if (!m_entry.round && m_entry.description)
            width += 4 + 11;
        const double inset = m_entry.round ? 4 : 0;
        return QSize(int(std::ceil(width + 2 * inset)),
            int(std::ceil(metrics.height() + (m_entry.round ? 4 : 2))));
    }

protected:
    // Acts on release inside the chip, so a press dragged off it does nothing. The callback may
    // rebuild the whole row, this chip included, so nothing here touches the chip after the call.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const fig::PageColors colors = fig::pageColors(m_dark);
        const double inset = m_entry.round ? 4 : 0;
        const QRectF swatch(inset, (height() - 10) / 2.0, 10, 10);
        painter.setPen(Qt::NoPen);
        // A hidden series keeps its chip, so that it can be tapped back on, with the swatch at a
        // quarter of its opacity and the label struck out.
        painter.setBrush(qcolor(m_entry.hidden ? withAlpha(m_entry.color, 0.25) : m_entry.color));
        if (m_entry.round)
            painter.drawEllipse(swatch);
        else
            painter.drawRoundedRect(swatch, 2, 2);
        QFont f = font();
        f.setStrikeOut(m_entry.hidden);
        painter.setFont(f);
        painter.setPen(qcolor(colors.primaryText));
        const double textLeft = swatch.right() + 6;
        double textWidth = QFontMetricsF(f).horizontalAdvance(m_entry.label);
        // The extra pixel keeps a width rounded down from clipping the last letter.
        painter.drawText(
            QRectF(textLeft, 0, textWidth + 1, height()), Qt::AlignVCenter, m_entry.label);
        if (const QString here = answeredHere(); !here.isEmpty()) {
            const QFont small = hereFont();
            const double hereWidth = QFontMetricsF(small).horizontalAdvance(here);
            painter.setFont(small);
            painter.setPen(qcolor(colors.secondaryText));
            painter.drawText(
                QRectF(textLeft + textWidth, 0, hereWidth + 1, height()), Qt::AlignVCenter, here);
            textWidth += hereWidth;
        }
        if (!m_entry.round && m_entry.description) {
            AppIcon::paintIcon(painter,
                QRectF(textLeft + textWidth + 4, (height() - 11) / 2.0, 11, 11), kInfoIcon,
                withAlpha(colors.secondaryText, 0.5), devicePixelRatioF());
        }
    }

private:
    // A series is named by its event; beside the name, what answers it on this machine.
    QString answeredHere() const
    {
        if (m_entry.round)
            return {};
        const std::optional<QString> here = fig::answeredHereBy(m_entry.label);
        return here ? QStringLiteral(" · ") + *here : QString();
    }
    QFont hereFont() const { return fontScaledBy(font(), 11.0 / 12.0); }

    LegendRow::Entry m_entry;
    bool m_dark;
    std::function<void()> m_onTap;
};

} // namespace

LegendRow::LegendRow(int spacing, int lineSpacing, QWidget* parent)
    : QWidget(parent)
    , m_flow(new FlowLayout(this, spacing, lineSpacing))
{ }

// The callback is taken over on every call, even when the chips stay as they are. The chips are
// compared by label, colour and hidden flag, and left in place when nothing differs, so a refresh
// with the same series causes no new layout.
void LegendRow::setEntries(const QList<Entry>& entries, bool dark, std::function<void(int)> onTap)
{
    m_onTap = std::move(onTap);
    const bool same = m_dark == dark && m_entries.size() == entries.size()
        && std::equal(
            entries.begin(), entries.end(), m_entries.begin(), [](const Entry& a, const Entry& b) {
                return a.label == b.label && a.color == b.color && a.hidden == b.hidden;
            });
    if (same && chipCount() == entries.size())
        return;
    m_entries = entries;
    m_dark = dark;
    // A chip may be the one whose tap brought us here: it goes once its event is done.
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // Out of the layout but still a child of this row, the old chip would stay on screen
            // over the new ones until its deletion is carried out.
            old->hide();
            old->deleteLater();
        }
        // Deletes the layout item; the chip it pointed to goes through deleteLater() above.
        delete item;
    }
    for (int i = 0; i < entries.size(); ++i) {
        auto* chip = new LegendChip(
            entries[i], dark,
            [this, i] {
                // Looks up the row's callback at the time of the tap. Chips kept by the early
                // return above thus still reach the latest one.
                if (m_onTap)
                    m_onTap(i);
            },
            this);
        // The chip measures and paints with its own font(), so the style is set before the layout
        // asks for a size.
        TextScale::applyStyle(
            chip, AppTypography::caption({.color = fig::pageColors(dark).primaryText}));
        m_flow->addWidget(chip);
        // A new child widget starts hidden, and FlowLayout::arrange() passes over hidden widgets.
        chip->show();
    }
    // The new chips may need more or fewer lines, so the layout above has to ask for the height
    // again.
    updateGeometry();
}

QWidget* LegendRow::chip(int index) const
{
    QLayoutItem* item = m_flow->itemAt(index);
    return item ? item->widget() : nullptr;
}

int LegendRow::chipCount() const
{
    return m_flow->count();
}

// ---- DistributionPanel

namespace {

// A distribution row's name and, after it in smaller text, what answers the call here.
struct DistributionLabel {
    QString name;
    QString here;
};

// The separator is part of `here`, so an empty `here` means there is nothing to draw after the
// name, and the widths of the two parts can simply be added.
DistributionLabel distributionLabelOf(const fig::DistributionRow& row)
{
    const std::optional<QString> here = fig::answeredHereBy(row.label);
    return {row.label, here ? QStringLiteral(" · ") + *here : QString()};
}

QFont distributionHereFont(const QWidget* widget)
{
    return fontScaledBy(captionFont(widget), 11.0 / 12.0);
}

// How wide a row's label is when nothing is cut.
double distributionLabelWidth(const DistributionLabel& label, const QWidget* widget)
{
    return QFontMetricsF(captionFont(widget)).horizontalAdvance(label.name)
        + QFontMetricsF(distributionHereFont(widget)).horizontalAdvance(label.here);
}

// One painted row: a label column, a track with the filled share, and a 96 px box for the text at
// the right end. It holds copies of its data and isn't updated; rebuildRows() makes new ones.
class DistributionBar : public QWidget {
public:
    // `labelsWidth`: the widest label of the panel's rows, so that every row's bar starts at
    // the same place.
    DistributionBar(const fig::DistributionRow& row, double labelsWidth, bool dark, QWidget* parent)
        : QWidget(parent)
        , m_row(row)
        , m_label(distributionLabelOf(row))
        , m_labelsWidth(labelsWidth)
        , m_dark(dark)
    {
        // One caption line plus 4 px above and below.
        setFixedHeight(QFontMetrics(captionFont(this)).height() + 8);
        // Qt's own tooltip guesses rich text: names of people and events show as written.
        setToolTip(Qt::convertFromPlainText(m_label.name + m_label.here));
    }

    // The label as drawn at the row's width: the name, then what answers it, each cut with an
    // ellipsis only where the column is too narrow for it.
    DistributionLabel shownLabel() const
    {
        // The 8 px between label and bar that labelColumn() added. With a widest label of 220 px
        // and a column of 228, the room is 220 and the label fits uncut.
        const double room = labelColumn() - 8;
        const QFontMetricsF nameMetrics(captionFont(this));
        DistributionLabel shown;
        shown.name = nameMetrics.elidedText(m_label.name, Qt::ElideRight, room);
        const double left = room - nameMetrics.horizontalAdvance(shown.name);
        // The second part appears only after a name shown in full, in what the name leaves over.
        // Cut down to four characters it is just the three of the separator and the ellipsis, so
        // it is dropped.
        if (shown.name == m_label.name && !m_label.here.isEmpty() && left > 0) {
            shown.here = QFontMetricsF(distributionHereFont(this))
                             .elidedText(m_label.here, Qt::ElideRight, left);
            // An ellipsis alone, or the separator alone, says nothing.
            if (shown.here.size() <= 4)
                shown.here.clear();
        }
        return shown;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const fig::PageColors colors = fig::pageColors(m_dark);
        const QFont font = captionFont(this);
        const double labelWidth = labelColumn();
        const DistributionLabel shown = shownLabel();
        painter.setFont(font);
        painter.setPen(qcolor(colors.primaryText));
        const double nameWidth = QFontMetricsF(font).horizontalAdvance(shown.name);
        painter.drawText(QRectF(0, 0, nameWidth + 1, height()), Qt::AlignVCenter, shown.name);
        if (!shown.here.isEmpty()) {
            const QFont small = distributionHereFont(this);
            painter.setFont(small);
            painter.setPen(qcolor(colors.secondaryText));
            painter.drawText(QRectF(nameWidth, 0, labelWidth - 8 - nameWidth + 1, height()),
                Qt::AlignVCenter, shown.here);
            // Back to the caption font, in which the text at the right end is drawn.
            painter.setFont(font);
        }
        const double textBox = 96;
        // The bar gets what the label column, a gap of 8 and the text box leave over. A 600 px row
        // with a 228 px column has 600 - 228 - 8 - 96 = 268 px; a very narrow row stops at zero
        // instead of going negative.
        const QRectF track(
            labelWidth, height() / 2.0 - 4, std::max(0.0, width() - labelWidth - 8 - textBox), 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(colors.secondaryText, 0.15)));
        painter.drawRoundedRect(track, 4, 4);
        // Held between 0 and 1 so the filled part can't run out of the track; at 0 no bar is drawn
        // over it.
        const double fraction = std::clamp(m_row.fraction, 0.0, 1.0);
        if (fraction > 0) {
            painter.setBrush(qcolor(m_row.color));
            painter.drawRoundedRect(
                QRectF(track.left(), track.top(), track.width() * fraction, 8), 4, 4);
        }
        painter.setPen(qcolor(colors.secondaryText));
        painter.drawText(QRectF(width() - textBox, 0, textBox, height()),
            Qt::AlignVCenter | Qt::AlignRight, m_row.text);
    }

private:
    // The labels' column: as wide as the widest label, but never more than a little under half
    // the row, so the bar keeps room; on a narrow row at least 180 px or a third of it.
    double labelColumn() const
    {
        // For a label of 220 px: a 600 px row allows 180 to 270, so the column is 228. A 300 px
        // row allows 100 to 135, so it is 135 and the label is cut.
        const double floor = std::min(180.0, width() / 3.0);
        // std::clamp() needs a lower bound no greater than the upper one, which max() guarantees.
        const double ceiling = std::max(floor, width() * 0.45);
        return std::clamp(m_labelsWidth + 8, floor, ceiling);
    }

    fig::DistributionRow m_row;
    DistributionLabel m_label;
    double m_labelsWidth;
    bool m_dark;
};

} // namespace

// Builds both faces of the panel inside a ChartPanel: the caption for a window without such calls,
// and the slider with its rows. show() picks between them, and the panel stays hidden until it is
// given statistics.
DistributionPanel::DistributionPanel(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel = new ChartPanel(this);
    layout->addWidget(m_panel);
    m_caption = new QLabel(QStringLiteral("No latency-sensitive calls in this window"), m_panel);
    m_panel->body()->addWidget(m_caption);
    m_controls = new QWidget(m_panel);
    auto* controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(0);
    auto* thresholdRow = new QHBoxLayout;
    m_thresholdLabel = new QLabel(QStringLiteral("Threshold: "), m_controls);
    m_thresholdValue = new QLabel(m_controls);
    thresholdRow->addWidget(m_thresholdLabel);
    thresholdRow->addWidget(m_thresholdValue);
    thresholdRow->addStretch(1);
    controls->addLayout(thresholdRow);
    // Steps of 100 ms from 100 to 10000: the slider counts hundreds.
    m_slider = new QSlider(Qt::Horizontal, m_controls);
    m_slider->setRange(1, 100);
    // A click beside the handle or a page key moves one step of 100 ms too.
    m_slider->setPageStep(1);
    takeWheelOnlyWhenFocused(m_slider);
    // Reports the user's choice but doesn't store it: m_threshold changes when the owner answers
    // with show(). Moving from 10 to 12 emits thresholdChanged(1200) while m_threshold is still
    // 1000. The label and rows follow with that show() call.
    connect(m_slider, &QSlider::valueChanged, this, [this](int hundreds) {
        const int ms = hundreds * 100;
        m_slider->setToolTip(QStringLiteral("%1 ms").arg(ms));
        // Qt shows a tooltip after the pointer has rested, which it doesn't during a drag, so the
        // value is put up by hand while the handle is held down.
        if (m_slider->isSliderDown())
            QToolTip::showText(QCursor::pos(), m_slider->toolTip(), m_slider);
        if (ms != m_threshold)
            emit thresholdChanged(ms);
    });
    controls->addWidget(m_slider);
    controls->addSpacing(8);
    m_rowsBox = new QWidget(m_controls);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    controls->addWidget(m_rowsBox);
    m_panel->body()->addWidget(m_controls);
    hide();
}

// Takes three cases. No value hides the panel and leaves its contents as they were; statistics
// without latency-sensitive calls show the caption alone; otherwise slider and rows appear. The
// arguments are stored before the early return, so setDark() and rowTexts() can tell that there is
// nothing to show.
void DistributionPanel::show(
    const std::optional<QList<AdminEventStat>>& stats, int thresholdMs, bool dark)
{
    m_stats = stats;
    m_threshold = thresholdMs;
    m_dark = dark;
    setVisible(stats.has_value());
    if (!stats)
        return;
    m_panel->setDark(dark);
    const fig::PageColors colors = fig::pageColors(dark);
    TextScale::applyStyle(m_caption, AppTypography::caption({.color = colors.secondaryText}));
    TextScale::applyStyle(m_thresholdLabel, AppTypography::caption({.color = colors.primaryText}));
    TextScale::applyStyle(m_thresholdValue,
        AppTypography::body({.fontSize = 14, .fontWeight = 600, .color = colors.primaryText}));
    const bool any = !fig::latencySensitive(*stats).isEmpty();
    if (!any) {
        m_panel->setTitle(QStringLiteral("Latency distribution"), QString());
    } else {
        m_panel->setTitle(QStringLiteral("Latency distribution (successful calls in window)"),
            QStringLiteral("Drag the slider to a latency threshold. The numbers show what "
                           "fraction of each endpoint's calls beat it."));
    }
    m_caption->setVisible(!any);
    m_controls->setVisible(any);
    m_thresholdValue->setText(QStringLiteral("%1 ms").arg(thresholdMs));
    {
        // Setting the slider would otherwise emit valueChanged and come back as a choice of the
        // user. A threshold of 1250 puts the slider at 12, and the handler would then report 1200.
        // The slider's own redraw doesn't depend on its signals.
        const QSignalBlocker block(m_slider);
        // Whole hundreds, cut to the slider's range: 50 ms gives 0 and becomes 1, 12000 gives 120
        // and becomes 100. The label above keeps the exact number.
        m_slider->setValue(std::clamp(thresholdMs / 100, 1, 100));
    }
    rebuildRows();
}

// Without statistics the panel is hidden and there is nothing to redraw; the next show() brings
// its own theme.
void DistributionPanel::setDark(bool dark)
{
    if (m_stats)
        show(m_stats, m_threshold, dark);
}

// Needs m_stats to hold a value, which show() has checked before it calls this. The rows are
// computed and built anew for each threshold, theme or set of statistics.
void DistributionPanel::rebuildRows()
{
    m_rowData = fig::distributionRows(*m_stats, m_threshold);
    // A theme change rebuilds the rows while Qt still walks the widgets it listed before it
    // began: the old rows must outlive that walk.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // No longer in the layout, the old bar would otherwise stay painted among the new ones
            // until it is deleted.
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    // Two passes, because a bar needs the widest label of the whole panel before it can be made.
    // Labels of 80.2 and 131.6 px give both rows a label width of 132, and their bars start at the
    // same x.
    double labelsWidth = 0;
    for (const fig::DistributionRow& row : m_rowData)
        labelsWidth = std::max(labelsWidth, distributionLabelWidth(distributionLabelOf(row), this));
    for (const fig::DistributionRow& row : m_rowData)
        m_rows->addWidget(new DistributionBar(row, std::ceil(labelsWidth), m_dark, m_rowsBox));
}

// The labels as cut for the bars' present width, so the result changes with the layout, unlike
// rowTexts().
QStringList DistributionPanel::rowLabelsShown() const
{
    QStringList labels;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (const auto* bar = dynamic_cast<const DistributionBar*>(m_rows->itemAt(i)->widget())) {
            const DistributionLabel shown = bar->shownLabel();
            labels.append(shown.name + shown.here);
        }
    }
    return labels;
}

QStringList DistributionPanel::rowTexts() const
{
    QStringList texts;
    // m_rowData outlives a show() without statistics, so the rows of a panel hidden that way are
    // held back here.
    if (!isVisibleTo(parentWidget()) && !m_stats)
        return texts;
    for (const fig::DistributionRow& row : m_rowData)
        texts.append(row.label + QStringLiteral(": ") + row.text);
    return texts;
}

// ---- FeedModel

bool FeedModel::setEvents(const QList<AdminEvent>& events, const QList<AdminUser>& users)
{
    // A state replaced for its rate or pause alone keeps the list it had: no reset, no repaint.
    if (events.isSharedWith(m_events) && users.isSharedWith(m_users))
        return false;
    // The lists may change only between these two calls, or the view would read rows that no
    // longer match what it knows. Lists count as unchanged above when they share storage, so an
    // equal list built separately still resets. The result tells refresh() whether the view was
    // reset and its scroll position needs putting back.
    beginResetModel();
    m_events = events;
    m_users = users;
    endResetModel();
    return true;
}

// The list is flat: Qt asks for children of a row as well, and rows have none.
int FeedModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_events.size());
}

QVariant FeedModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_events.size())
        return {};
    const AdminEvent& event = m_events[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return event.name;
    // Looked up when asked for, from the users stored beside the events, so setEvents() does no
    // work for rows that aren't drawn. An event without a user gives an empty string.
    case UserNameRole:
        return event.userId ? fig::displayUserName(m_users, event.userId) : QString();
    default:
        return {};
    }
}

// ---- FeedSection

// Draws one event row and hit-tests its copy button, so a copy never opens the dialog.
class FeedSection::RowDelegate : public QStyledItemDelegate {
public:
    // Space between rows, taken from the bottom of each item by rowRect(), so it belongs to the
    // item but isn't part of the drawn row.
    static constexpr int kGap = 4;
    RowDelegate(FeedSection* section)
        : QStyledItemDelegate(section)
        , m_section(section)
    { }

    static QRectF rowRect(const QRect& item)
    {
        return QRectF(item).adjusted(0.5, 0.5, -0.5, -kGap - 0.5);
    }
    // Used for painting and for the click test, so the button is where it looks to be. In an item
    // 400 px wide and 38 high the row spans 0.5 to 399.5 across and 0.5 to 33.5 down, which puts
    // the 22 px button at x = 367.5, y = 6.
    static QRectF copyRect(const QRect& item)
    {
        const QRectF row = rowRect(item);
        return QRectF(row.right() - 10 - 22, row.center().y() - 11, 22, 22);
    }

    // A line of text or the 22 px button, whichever is taller, plus 6 px of padding above and
    // below and the gap. A 17 px line gives 22 + 12 + 4 = 38. The index plays no part, which the
    // list's uniform item sizes depend on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const QFontMetrics body(
            AppTypography::body({.fontSize = 14}).toFont(TextScale::scaleFor(option.widget)));
        return {option.rect.width(), std::max(body.height(), 22) + 12 + kGap};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        // The cast holds as long as the view shows the FeedModel directly; a proxy model in
        // between would break it, here and in editorEvent().
        const FeedModel* model = static_cast<const FeedModel*>(index.model());
        const AdminEvent& event = model->event(index.row());
        const bool dark = m_section->m_dark;
        const fig::PageColors colors = fig::pageColors(dark);
        const QWidget* widget = option.widget;
        const double scale = TextScale::scaleFor(widget);
        // The view uses this painter for the other rows too, so the pen, brush, font and render
        // hint are put back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = rowRect(option.rect);
        painter->setPen(QPen(qcolor(colors.border), 1));
        painter->setBrush(option.state & QStyle::State_MouseOver
                ? qcolor(withAlpha(colors.secondaryText, 0.08))
                : Qt::transparent);
        painter->drawRoundedRect(row, 8, 8);

        const QRectF inner = row.adjusted(10, 6, -10, -6);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(fig::statusColor(event.status)));
        painter->drawEllipse(QRectF(inner.left(), inner.top() + 5, 8, 8));

        const QFont bodyFont = AppTypography::body({.fontSize = 14}).toFont(scale);
        const QFont small = AppTypography::caption().toFont(scale);
        const QFontMetricsF bodyMetrics(bodyFont);
        const QFontMetricsF smallMetrics(small);

        // Right-hand side first: copy button, time, duration.
        const QRectF copy = copyRect(option.rect);
        AppIcon::paintIcon(*painter, copy.adjusted(4, 4, -4, -4),
            QString::fromLatin1(IconAssets::kCopy), colors.secondaryText,
            painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
        // The right-hand limit still free. Each piece moves it left by its width and 8 px: from
        // 361.5, a 48 px time leaves 305.5 for the duration or, if there is none, for the texts
        // from the left.
        double right = copy.left() - 6;
        painter->setFont(small);
        painter->setPen(qcolor(colors.secondaryText));
        // Shown in the local time zone of the machine that runs the page.
        const QString time = event.createdAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
        const double timeWidth = smallMetrics.horizontalAdvance(time);
        painter->drawText(QRectF(right - timeWidth, inner.top(), timeWidth + 1, inner.height()),
            Qt::AlignVCenter, time);
        right -= timeWidth + 8;
        if (event.durationMs) {
            const QString duration = QString::number(*event.durationMs) + QStringLiteral("ms");
            const double width = smallMetrics.horizontalAdvance(duration);
            painter->drawText(QRectF(right - width, inner.top(), width + 1, inner.height()),
                Qt::AlignVCenter, duration);
            right -= width + 8;
        }

        // Left-hand side: name, provider, user, cut where they meet the right-hand side.
        double x = inner.left() + 16;
        // Draws one text at `x` and moves `x` past it. The order of the calls below is the order
        // of importance: the name may take the whole room, the later texts share what is left, and
        // one with no room is left out.
        const auto draw = [&](const QString& text, const QFont& font, QRgb color) {
            const QFontMetricsF metrics(font);
            const double room = right - x;
            if (room <= 0)
                return;
            const QString shown = metrics.elidedText(text, Qt::ElideRight, room);
            painter->setFont(font);
            painter->setPen(qcolor(color));
            painter->drawText(
                QRectF(x, inner.top(), room, inner.height()), Qt::AlignVCenter, shown);
            x += metrics.horizontalAdvance(shown) + 8;
        };
        draw(event.name, bodyFont, colors.primaryText);
        if (const std::optional<QString> here = fig::answeredHereBy(event.name))
            draw(*here, small, colors.secondaryText);
        if (event.provider)
            draw(*event.provider, small, colors.secondaryText);
        if (event.userId)
            draw(QStringLiteral("· ") + index.data(FeedModel::UserNameRole).toString(), small,
                colors.secondaryText);
        painter->restore();
    }

    // The view hands mouse events over a row to this method, with the rectangle that paint() gets.
    // A left release in the gap below the row does neither action but still counts as handled.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override
    {
        // Other kinds of event also arrive here, so the type is checked before the cast to
        // QMouseEvent.
        if (event->type() != QEvent::MouseButtonRelease)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A copy, not a reference into the model: should anything the handlers call lead to
        // refresh(), setEvents() would replace the list under a reference.
        const AdminEvent chosen = static_cast<FeedModel*>(model)->event(index.row());
        const QPointF at = mouse->position();
        // The button lies inside the row, so it has to be tested first.
        if (copyRect(option.rect).contains(at))
            m_section->copyEvent(chosen);
        else if (rowRect(option.rect).contains(at))
            m_section->openDetails(chosen);
        return true;
    }

private:
    FeedSection* m_section;
};

FeedSection::FeedSection(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("feedHeader"));
    m_header->setCursor(Qt::PointingHandCursor);
    // A plain QWidget has no clicked signal; eventFilter() turns a left release on the header into
    // toggled().
    m_header->installEventFilter(this);
    // Its own height only: room the page has to spare (the cards above wrap their words, so
    // the page's height follows its width) goes to the rows, never to the header.
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(0);
    m_arrow = new QLabel(m_header);
    header->addWidget(m_arrow);
    header->addSpacing(8);
    m_heading = new QLabel(QStringLiteral("Live event feed"), m_header);
    header->addWidget(m_heading);
    header->addSpacing(8);
    m_count = new QLabel(m_header);
    header->addWidget(m_count);
    header->addStretch(1);
    m_resume = makeButton(ButtonVariant::outlined, QStringLiteral("Resume"), m_header);
    setButtonFixedHeight(m_resume, 30);
    m_resume->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_resume->setFixedWidth(104);
    // The header keeps the button's height while it is hidden: a feed that pauses and resumes
    // under a flood would otherwise move, lay out and repaint everything on the page below it.
    QSizePolicy resumePolicy = m_resume->sizePolicy();
    // Must follow the setSizePolicy() call with two arguments above, which builds a fresh policy
    // without this flag. sizePolicy() returns a copy, so the changed one has to be set again.
    resumePolicy.setRetainSizeWhenHidden(true);
    m_resume->setSizePolicy(resumePolicy);
    // Asks the notifier to resume and changes nothing here: the button disappears when refresh()
    // finds the state no longer paused.
    connect(m_resume, &QPushButton::clicked, this,
        [this] { m_container.read(adminEventsProvider).resumeLive(); });
    header->addWidget(m_resume);
    layout->addWidget(m_header);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(12, 0, 12, 12);
    m_empty = new QLabel(QStringLiteral("No events yet"), m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setContentsMargins(0, 20, 0, 20);
    body->addWidget(m_empty);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("feedList"));
    m_model = new FeedModel(m_list);
    m_list->setModel(m_model);
    // A view doesn't take ownership of its delegate; the section is passed as parent and deletes
    // it.
    m_list->setItemDelegate(new RowDelegate(this));
    // The view may measure one row and use that height for the rest, which refresh() does as well
    // when it sets the list's height.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMouseTracking(true);
    // Makes the scroll bar's value an offset in pixels, which is what refresh() saves and
    // restores.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMaximumHeight(360);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    body->addWidget(m_list);
    layout->addWidget(m_body);
    m_body->hide();

    // Kept in a member so that it lasts as long as the section. The refresh() below fills in the
    // present state without waiting for the first change.
    m_subscription = container.listen(adminEventsProvider, this, [this] { refresh(); });
    restyle();
    refresh();
}

// The header's click doesn't unfold the feed by itself: it emits toggled(), and the owner calls
// this. refresh() skips the list while the feed is folded, so the model can be behind and has to
// be brought up to date here, after m_expanded is set.
void FeedSection::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_body->setVisible(expanded);
    restyle();
    refresh();
}

void FeedSection::setDark(bool dark)
{
    m_dark = dark;
    restyle();
    refresh();
    update();
    // The delegate reads m_dark as it paints. With an unchanged list refresh() resets nothing, so
    // the rows would keep the old colours without this.
    m_list->viewport()->update();
}

// Icons and text styles change with the theme and the expansion only: setting them again on
// every state replacement would lay out the whole page each time (a label given a pixmap and a
// button given an icon always ask their parents for a new layout).
void FeedSection::restyle()
{
    const fig::PageColors colors = fig::pageColors(m_dark);
    // The colour is part of the pixmap, so a new theme needs a new one, as does the change between
    // the two arrows.
    m_arrow->setPixmap(iconPixmap(m_expanded ? kUpIcon : QString::fromLatin1(IconAssets::kDown), 18,
        colors.secondaryText, this));
    TextScale::applyStyle(m_heading, AppTypography::heading(14, {.color = colors.primaryText}));
    TextScale::applyStyle(m_count, AppTypography::caption({.color = colors.secondaryText}));
    m_resume->setIcon(QIcon(iconPixmap(QString::fromLatin1(IconAssets::kPlay), 14, sky, this)));
    TextScale::applyStyle(m_empty, AppTypography::caption({.color = colors.secondaryText}));
}

// Copies the providers' current state into the widgets. It runs for every change of the feed, so a
// folded section stops after the header's count and button and leaves the list alone.
void FeedSection::refresh()
{
    const AdminEventsState& state = m_container.read(adminEventsProvider).state();
    m_count->setText(
        QStringLiteral("%1 shown · %2/s").arg(state.events.size()).arg(state.eventsPerSecond));
    m_resume->setVisible(state.paused);
    if (!m_expanded)
        return;
    m_empty->setVisible(state.events.isEmpty());
    m_list->setVisible(!state.events.isEmpty());
    // A scroll position in the middle of the list survives the replacement.
    const int scroll = m_list->verticalScrollBar() ? m_list->verticalScrollBar()->value() : 0;
    // The scroll value is read before the model is replaced and set again after it, and only if
    // there was a reset.
    if (m_model->setEvents(state.events, m_container.read(adminPeopleProvider).state().users)
        && m_list->verticalScrollBar())
        m_list->verticalScrollBar()->setValue(scroll);
    const int rows = int(state.events.size());
    // Returns -1 when the list is empty, which max() below turns into a harmless factor for zero
    // rows.
    const int rowHeight = m_list->sizeHintForRow(0);
    // As tall as its rows, with 2 px to spare, up to 360, beyond which the list scrolls. Five rows
    // of 38 px give 192; twenty would need 762 and get 360; an empty list gets 2.
    m_list->setFixedHeight(std::min(360, std::max(0, rows * std::max(rowHeight, 1)) + 2));
}

bool FeedSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // As with a button, a press released outside the header does nothing. Clicks on Resume are
        // accepted by that button and don't arrive here.
        if (mouse->button() == Qt::LeftButton
            && m_header->rect().contains(mouse->position().toPoint())) {
            emit toggled();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FeedSection::paintEvent(QPaintEvent*)
{
    paintPanel(this, m_dark, 14);
}

void FeedSection::copyEvent(const AdminEvent& event)
{
    const QString json = fig::eventAsJson(event);
    QGuiApplication::clipboard()->setText(json);
    // noquote() prints the JSON without escaping its quotation marks. It is appended after arg()
    // has run, so a "%1" inside the event's data is left as it is.
    qDebug().noquote() << QStringLiteral("[admin-event #%1] ").arg(event.id) + json;
    AppNotification::success(
        this, fig::copiedNotice(event), {.title = QStringLiteral("Copied"), .durationMs = 2000});
}

void FeedSection::openDetails(const AdminEvent& event)
{
    qDebug().noquote() << QStringLiteral("[admin-event #%1] ").arg(event.id)
            + fig::eventAsJson(event);
    // At most one details dialog of this section is open: an earlier one is dismissed before its
    // pointer is overwritten. The cast gives null if there is none.
    if (auto* open = qobject_cast<DismissibleDialog*>(m_details.data()))
        open->dismiss();
    m_details = openEventDetails(window(), event, m_dark);
}

// ---- dialogs

namespace {

QPushButton* actionButton(const QString& label, ButtonVariant variant, QWidget* parent)
{
    auto* button = makeButton(variant, label, parent);
    setButtonFixedHeight(button, 40);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Under a fixed size policy the button would get just its size hint; this adds 8 px of width.
    button->setMinimumWidth(button->sizeHint().width() + 8);
    return button;
}

} // namespace

// Builds the whole content first, without a parent, and then hands it to the dialog. Theme colours
// are written into the labels and style sheets here, so an open dialog keeps the theme it was
// opened with. Returns null if no dialog was opened.
QWidget* openEventDetails(QWidget* window, const AdminEvent& event, bool dark)
{
    const fig::PageColors colors = fig::pageColors(dark);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                         "{ background: transparent; }"));
    auto* inner = new QWidget(scroll);
    auto* texts = new QVBoxLayout(inner);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    auto* summary = new QLabel(fig::eventSummary(event).trimmed(), inner);
    summary->setObjectName(QStringLiteral("eventSummary"));
    // QLabel would otherwise guess the format, and event data that looks like markup would be
    // shown as such.
    summary->setTextFormat(Qt::PlainText);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->setWordWrap(true);
    TextScale::applyStyle(summary, AppTypography::caption({.color = colors.secondaryText}));
    texts->addWidget(summary);
    texts->addSpacing(12);
    auto* heading = new QLabel(QStringLiteral("metadata"), inner);
    TextScale::applyStyle(
        heading, AppTypography::label({.fontSize = 13, .color = colors.primaryText}));
    texts->addWidget(heading);
    texts->addSpacing(4);
    auto* metadata = new QLabel(inner);
    metadata->setObjectName(QStringLiteral("metadataBox"));
    metadata->setTextFormat(Qt::PlainText);
    metadata->setText(fig::metadataText(event));
    metadata->setTextInteractionFlags(Qt::TextSelectableByMouse);
    metadata->setWordWrap(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Scaled by the window's text scale, because the content has no place in a window yet. The
    // fraction is dropped: a scale of 1.3 gives 15 px.
    mono.setPixelSize(int(12 * TextScale::scaleFor(window)));
    metadata->setFont(mono);
    // The background is written with its alpha (HexArgb), as plain name() would drop it and make
    // the box solid black. The rule names the object, so it doesn't spread to other widgets.
    metadata->setStyleSheet(
        QStringLiteral("#metadataBox { background: %1; border: 1px solid %2; border-radius: 6px; "
                       "padding: 10px; color: %3; }")
            .arg(qcolor(withAlpha(black, 0.2)).name(QColor::HexArgb), qcolor(colors.border).name(),
                qcolor(colors.primaryText).name()));
    texts->addWidget(metadata);
    texts->addStretch(1);
    scroll->setWidget(inner);
    const int wanted = inner->sizeHint().height() + 4;
    // As tall as its content, but leaving 260 px of the window for the rest of the dialog, and
    // with a limit of at least 120. In an 800 px window the limit is 540, so a wanted height of
    // 304 stays and 904 becomes 540; a 300 px window has a limit of 120.
    scroll->setFixedHeight(std::min(wanted, std::max(120, window->height() - 260)));
    column->addWidget(scroll);
    column->addSpacing(12);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    auto* copyMetadata
        = actionButton(QStringLiteral("Copy metadata"), ButtonVariant::text, content);
    auto* copyEvent = actionButton(QStringLiteral("Copy full event"), ButtonVariant::text, content);
    auto* close = actionButton(QStringLiteral("Close"), ButtonVariant::text, content);
    actions->addWidget(copyMetadata);
    actions->addWidget(copyEvent);
    actions->addWidget(close);
    column->addLayout(actions);
    // Exactly what the box shows, placeholder included.
    const QString metadataText = metadata->text();
    const QString json = fig::eventAsJson(event);
    // The handlers capture copies of the strings: `event` is a reference and may be gone by the
    // time a button is clicked.
    QObject::connect(copyMetadata, &QPushButton::clicked, content,
        [metadataText] { QGuiApplication::clipboard()->setText(metadataText); });
    QObject::connect(copyEvent, &QPushButton::clicked, content,
        [json] { QGuiApplication::clipboard()->setText(json); });

    // The card's padding is added on both sides, so that the content itself can be up to 560 px
    // wide.
    DismissibleDialog* dialog = DismissibleDialog::open(window,
        DismissibleDialog::Params {.title = QStringLiteral("Event #%1").arg(event.id),
            .content = content,
            .maxWidth = 560 + 2 * ScrimCard::kPadding});
    if (!dialog)
        return nullptr;
    dialog->setObjectName(QStringLiteral("eventDetailsDialog"));
    // The row of actions has its own Close button.
    dialog->closeButton()->hide();
    // Appended to the card's present style sheet, so its other rules stay in force.
    dialog->card()->setStyleSheet(dialog->card()->styleSheet()
        + QStringLiteral(" QFrame#%1 { background: %2; }")
              .arg(dialog->card()->objectName(), qcolor(dark ? slate800 : slate50).name()));
    QObject::connect(close, &QPushButton::clicked, dialog, &DismissibleDialog::dismiss);
    return dialog;
}

// Calls `done` when the dialog closes, with one of three answers: no value if it was cancelled or
// dismissed otherwise, an empty string for Everyone or a blank field, or the trimmed id.
// UserSheet::open() differs: there, no value means Everyone.
QWidget* UserIdDialog::open(QWidget* window, const QString& current, bool dark,
    std::function<void(std::optional<QString>)> done)
{
    Q_UNUSED(dark);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit(current, content);
    field->setObjectName(QStringLiteral("userIdField"));
    field->setPlaceholderText(
        QStringLiteral("paste user UUID (blank = Everyone) — people list still loading"));
    field->setMinimumHeight(40);
    column->addWidget(field);
    column->addSpacing(16);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* everyone = actionButton(QStringLiteral("Everyone"), ButtonVariant::text, content);
    auto* cancel = actionButton(QStringLiteral("Cancel"), ButtonVariant::text, content);
    auto* apply = actionButton(QStringLiteral("Apply"), ButtonVariant::filled, content);
    actions->addWidget(everyone);
    actions->addWidget(cancel);
    actions->addWidget(apply);
    column->addLayout(actions);

    DismissibleDialog* dialog = DismissibleDialog::open(window,
        DismissibleDialog::Params {
            .title = QStringLiteral("Filter by user"), .content = content, .maxWidth = 520});
    if (!dialog)
        return nullptr;
    dialog->setObjectName(QStringLiteral("userIdDialog"));
    dialog->closeButton()->hide();
    // Shared by the handlers because it has to outlive this function. It starts without a value,
    // so closing the dialog in a way that sets no answer reports none.
    auto answer = std::make_shared<std::optional<QString>>();
    // The answer is written before dismiss(), since the handler of closed() reads it.
    QObject::connect(everyone, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = QString();
        dialog->dismiss();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &DismissibleDialog::dismiss);
    // Used by Apply and by Return in the field, so both trim the text and close alike.
    const auto confirm = [dialog, field, answer] {
        *answer = field->text().trimmed();
        dialog->dismiss();
    };
    QObject::connect(apply, &QPushButton::clicked, dialog, confirm);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, confirm);
    QObject::connect(dialog, &DismissibleDialog::closed, dialog,
        [answer, done = std::move(done)] { done(*answer); });
    field->setFocus();
    return dialog;
}

namespace {

// A sheet along the window's bottom over a dimmed window; a click above it or Escape dismisses
// it.
class BottomSheet : public QWidget {
public:
    BottomSheet(QWidget* window, bool dark)
        : QWidget(window)
        , m_dark(dark)
    {
        setObjectName(QStringLiteral("userSheet"));
        // Lets the sheet take keyboard focus, without which Escape would not reach
        // keyPressEvent().
        setFocusPolicy(Qt::StrongFocus);
        m_panel = new QWidget(this);
        m_panel->setObjectName(QStringLiteral("userSheetPanel"));
        m_panel->setAttribute(Qt::WA_StyledBackground);
        m_panel->setStyleSheet(QStringLiteral("#userSheetPanel { background: %1; "
                                              "border-top-left-radius: 16px; "
                                              "border-top-right-radius: 16px; }")
                                   .arg(qcolor(dark ? slate800 : white).name()));
        // A child isn't resized along with its parent, so the sheet watches the window and places
        // itself again in eventFilter().
        window->installEventFilter(this);
    }
    QWidget* panel() const { return m_panel; }
    // Runs once, from dismiss(). UserSheet clears it before it closes the sheet for a choice, so
    // it stands for closing without one.
    std::function<void()> onDismiss;

    // Covers the window and puts the panel along its bottom edge, no higher than 60% of the screen
    // or the window itself. On a screen with 1000 px available, a 700 px window gives a limit of
    // 600, and a 300 px panel starts at y = 400. A minimum height set on the panel, as UserSheet
    // does, counts before its size hint.
    void place()
    {
        QWidget* window = parentWidget();
        setGeometry(window->rect());
        const QScreen* screen = window->screen();
        const int screenHeight = screen ? screen->availableGeometry().height() : window->height();
        const int limit = std::min(int(screenHeight * 0.6), window->height());
        const int wanted = m_panel->minimumHeight() > 0 ? m_panel->minimumHeight()
                                                        : m_panel->sizeHint().height();
        const int height = std::min(wanted, limit);
        m_panel->setGeometry(0, window->height() - height, window->width(), height);
    }

    void dismiss()
    {
        // deleteLater() leaves the sheet alive until control is back in the event loop, so a
        // second call can still come in. The deletion is put off because dismiss() is called from
        // the sheet's own mouse and key handlers.
        if (m_done)
            return;
        m_done = true;
        hide();
        if (onDismiss)
            onDismiss();
        deleteLater();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), qcolor(withAlpha(black, 0.54)));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // A press on an empty part of the panel is passed on to the sheet by Qt, so the position
        // has to be checked before dismissing.
        if (!m_panel->geometry().contains(event->position().toPoint()))
            dismiss();
    }
    // The base class isn't called, so other keys end here and don't go on to the window behind the
    // sheet.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape)
            dismiss();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            place();
        // Passed on, so the window still handles its own resize.
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget* m_panel;
    bool m_dark;
    bool m_done = false;
};

} // namespace

// Calls `picked` with the chosen id, or with no value for Everyone. Dismissing the sheet calls
// onDismiss, if the caller set it, and not `picked`. The users are listed in the order given, so
// the caller sorts them. Returns null without a window.
QWidget* UserSheet::open(QWidget* window, const QList<AdminUser>& sortedUsers,
    const std::optional<QString>& current, bool dark,
    std::function<void(std::optional<QString>)> picked)
{
    if (!window)
        return nullptr;
    auto* sheet = new BottomSheet(window, dark);
    const fig::PageColors colors = fig::pageColors(dark);
    auto* layout = new QVBoxLayout(sheet->panel());
    layout->setContentsMargins(0, 16, 0, 8);
    layout->setSpacing(0);
    auto* heading = new QLabel(QStringLiteral("Filter chart by user"), sheet->panel());
    heading->setContentsMargins(20, 0, 20, 8);
    TextScale::applyStyle(heading,
        AppTypography::label({.fontSize = 16, .fontWeight = 600, .color = colors.primaryText}));
    layout->addWidget(heading);
    auto* scroll = new QScrollArea(sheet->panel());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                         "{ background: transparent; }"));
    auto* content = new QWidget(scroll);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const auto addRow = [&](const QString& title, const QString& subtitle, bool selected,
                            std::optional<QString> id) {
        auto* row = new QPushButton(content);
        row->setObjectName(QStringLiteral("userRow"));
        row->setCursor(Qt::PointingHandCursor);
        // The row's words sit in child labels and the button's own text is empty, so the title is
        // kept as a property to tell the rows apart.
        row->setProperty("title", title);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(20, 8, 20, 8);
        rowLayout->setSpacing(16);
        auto* icon = new AppIcon(QString::fromLatin1(IconAssets::kPerson), 20,
            selected ? sky : colors.secondaryText, row);
        // Icon and labels let the mouse through, so clicks and hovering anywhere on the row count
        // for the button.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* titleLabel = new QLabel(title, row);
        TextScale::applyStyle(titleLabel,
            AppTypography::body({.fontSize = 15,
                .fontWeight = selected ? 700 : 400,
                .color = selected ? sky : colors.primaryText}));
        titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(titleLabel);
        if (!subtitle.isEmpty()) {
            auto* sub = new QLabel(subtitle, row);
            TextScale::applyStyle(
                sub, AppTypography::caption({.fontSize = 11, .color = colors.secondaryText}));
            sub->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(sub);
        }
        rowLayout->addLayout(texts, 1);
        if (selected) {
            auto* mark = new QLabel(QStringLiteral("✓"), row);
            TextScale::applyStyle(mark, AppTypography::body({.fontSize = 16, .color = sky}));
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            rowLayout->addWidget(mark);
        }
        // A push button takes its size hint from its own text, which is empty here, not from a
        // layout inside it. The height for one or two lines is therefore set by hand.
        row->setMinimumHeight(subtitle.isEmpty() ? 48 : 60);
        row->setStyleSheet(
            QStringLiteral("QPushButton { border: none; text-align: left; "
                           "background: %1; } QPushButton:hover { background: %2; }")
                .arg(qcolor(selected ? withAlpha(sky, 0.12) : transparent).name(QColor::HexArgb),
                    qcolor(withAlpha(colors.secondaryText, 0.1)).name(QColor::HexArgb)));
        // onDismiss is cleared first, so a choice isn't reported as a dismissal too. dismiss()
        // hides the sheet and queues its deletion, so the captured values are still there for the
        // call to `picked`, which runs with the sheet already out of sight.
        QObject::connect(row, &QPushButton::clicked, sheet, [sheet, picked, id] {
            sheet->onDismiss = nullptr;
            sheet->dismiss();
            picked(id);
        });
        rows->addWidget(row);
    };
    addRow(QStringLiteral("Everyone"), QString(), !current, std::nullopt);
    auto* divider = new QFrame(content);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(qcolor(colors.border).name()));
    rows->addWidget(divider);
    // An optional without a value equals no id, so with no user chosen the mark stays on Everyone
    // alone.
    for (const AdminUser& user : sortedUsers)
        addRow(fig::sheetTitle(user), fig::sheetSubtitle(user), current == user.id, user.id);
    rows->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), 240));
    // Rows, heading and the layout's margins of 16 and 8, up to 60% of the screen, a limit that is
    // itself at least 120. Rows of 109 px under a 30 px heading give 163; a long list on a 1000 px
    // screen gets 600 and scrolls. Being fixed, the height is what place() reads as the minimum.
    sheet->panel()->setFixedHeight(
        std::min(content->sizeHint().height() + heading->sizeHint().height() + 24,
            std::max(120,
                int((window->screen() ? window->screen()->availableGeometry().height()
                                      : window->height())
                    * 0.6))));
    // Placed before it is shown, so it doesn't appear at a wrong size first, then raised over the
    // window's other children. It takes the focus last, so that Escape works without a click.
    sheet->place();
    sheet->show();
    sheet->raise();
    sheet->setFocus();
    return sheet;
}

} // namespace admin_events_page
