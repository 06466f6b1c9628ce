/*
 * Paints the text cards and the waiting, empty, failed and disclaimer views, and lays out long
 * lists of cards without building them all up front. The list measures its texts through
 * StudioItemCard::heightFor, caches the positions by width, and sends showing, resizing and
 * scrolling down one path that builds the cards near the viewport. The measurement has to mirror
 * the real card's margins, font and wrapping; build() corrects the cached positions where the two
 * differ. Copying runs from a card through StudioClipboard, whose replaceable writer is shared by
 * the whole process.
 */
#include "features/studio/widgets/studio_cards.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/icon_assets.h"
#include "core/ui/text_scale.h"
#include "features/studio/widgets/studio_controls.h"
#include "features/studio/widgets/studio_palette.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <chrono>
#include <cmath>

using namespace AppColors;

namespace {

constexpr auto kQuillIcon = "assets/images/icons/mingcute--quill-pen-ai-fill.svg";
// Shared by the card's margins, the sum in heightFor and the skeleton's bars, so a change here
// keeps the three in step.
constexpr int kStudioCardPadding = 14;
// Caps both the centred column and the width ClampedText hints at.
constexpr int kMaxStateWidth = 360;

// Returned by reference so that setWriter can assign to it. An empty function means the system
// clipboard.
StudioClipboard::Writer& clipboardWriter()
{
    static StudioClipboard::Writer writer;
    return writer;
}

// The red "!" disc of a failed generation.
class ErrorBadge : public QWidget {
public:
    explicit ErrorBadge(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(StudioPalette::kError, 0.15)));
        painter.drawEllipse(QRectF(rect()));
        // The mark follows the text scale while the disc stays 40 px, so the two do not grow
        // together.
        QFont font = AppTypography::label({.fontSize = 20, .fontWeight = 800})
                         .toFont(TextScale::scaleFor(this));
        painter.setFont(font);
        painter.setPen(qcolor(StudioPalette::kError));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("!"));
    }
};

// A column centred in its owner, as wide as the owner allows up to 360 px. Its wrapped texts
// take the column's whole width and the height they need at that width: the column grows from
// the top by height-for-width, so the owner in a scroll area or a box is as tall as its texts.
// Items that keep their own width (icons, buttons) are centred one by one.
QVBoxLayout* centredColumn(QWidget* owner)
{
    auto* outer = new QHBoxLayout(owner);
    outer->setContentsMargins(0, 24, 0, 24);
    outer->setSpacing(0);
    auto* inner = new QWidget(owner);
    inner->setMaximumWidth(kMaxStateWidth);
    // Expanding like the stretches beside it, or the box leaves it at its preferred width and
    // the stretches take the rest.
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addStretch(1);
    // The weight of 100 against 1 gives the column nearly all the width until its maximum stops
    // it, and the stretches then halve the rest: an owner 500 px wide leaves 360 for the column
    // and 70 on each side. AlignTop keeps the column from being stretched to the owner's height.
    outer->addWidget(inner, 100, Qt::AlignTop);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    return column;
}

QLabel* centredLabel(const QString& text, const TextStyle& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text, so that angle brackets in a title or message show as typed instead of being read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    TextScale::applyStyle(label, style);
    return label;
}

} // namespace

namespace StudioClipboard {

bool write(const QString& text)
{
    // An installed writer replaces the system clipboard entirely, and its answer is passed on as
    // it is.
    if (clipboardWriter())
        return clipboardWriter()(text);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    // setText reports nothing back, so true here means that the text was handed over.
    clipboard->setText(text, QClipboard::Clipboard);
    return true;
}

void setWriter(Writer writer)
{
    clipboardWriter() = std::move(writer);
}

} // namespace StudioClipboard

// ---- StudioCard ---------------------------------------------------------------------------

StudioCard::StudioCard(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    m_content = new QVBoxLayout(this);
    // The top margin of 12 is repeated as kTop in heightFor and must change together with it. With
    // a copy button the right margin widens to 40, which holds the button's 30 px target and its 6
    // px distance from the edge.
    m_content->setContentsMargins(kStudioCardPadding, 12,
        m_params.copyText ? kButtonInset : kStudioCardPadding, kStudioCardPadding);
    m_content->setSpacing(0);
    if (m_params.copyText) {
        // The button is not added to the layout; resizeEvent places it. It is a child of the card,
        // so the captured pointer does not outlive its owner.
        m_copyButton = new StudioIconButton({.tooltip = m_params.copyTooltip,
                                                .onTap = [this] { copy(); },
                                                .target = 30,
                                                .iconSize = 16,
                                                .dark = m_params.dark},
            this);
        // Supplies the icon and colour that the params above leave out.
        setCopied(false);
    }
}

void StudioCard::copy()
{
    // copy() is public and can be called on a card without a copy text; calling the empty function
    // would throw.
    if (!m_params.copyText)
        return;
    // A refused write ends the copy: no tick and no notice.
    if (!StudioClipboard::write(m_params.copyText()))
        return;
    setCopied(true);
    AppNotification::success(this, QStringLiteral("Copied to clipboard"));
    // Each tap clears the mark on its own timer: a second tap does not push the first one back.
    appClock().singleShot(std::chrono::milliseconds(kCopiedMs), this, [this] { setCopied(false); });
}

void StudioCard::setCopied(bool copied)
{
    m_copied = copied;
    if (!m_copyButton)
        return;
    // The params are built afresh for each change, so a field left out here would go in as its
    // default, the tap handler included.
    m_copyButton->setParams(
        {.iconAsset = QString::fromLatin1(copied ? IconAssets::kCheckLine : IconAssets::kCopy),
            .tooltip = copied ? QStringLiteral("Copied") : m_params.copyTooltip,
            .onTap = [this] { copy(); },
            .color = copied ? StudioPalette::kCopied : StudioPalette::mutedText(m_params.dark),
            .target = 30,
            .iconSize = 16,
            .dark = m_params.dark});
}

void StudioCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the button 6 px from the top and right edges at any width: a 30 px button on a 300 px
    // card sits at x = 264.
    if (m_copyButton)
        m_copyButton->move(width() - m_copyButton->width() - 6, 6);
}

void StudioCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(StudioPalette::cardBorder(m_params.dark)), 1));
    painter.setBrush(qcolor(StudioPalette::cardFill(m_params.dark)));
    // A 1 px pen is centred on its path, so the half-pixel inset puts the border on whole pixels
    // inside the widget instead of cutting it at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
        StudioPalette::kCardRadius, StudioPalette::kCardRadius);
}

// ---- StudioItemCard -----------------------------------------------------------------------

StudioItemCard::StudioItemCard(const QString& text, bool dark, QWidget* parent)
    : StudioCard({.dark = dark, .copyText = [text] { return text; }, .copyTooltip = "Copy"}, parent)
{
    // Made by the same function as the list's measuring label, so that measured and real text
    // share font, wrapping and minimum height.
    m_text = makeTextLabel(text, dark, this);
    content()->addWidget(m_text);
}

QLabel* StudioItemCard::makeTextLabel(const QString& text, bool dark, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // heightFor reads this minimum back from the label, so an empty text still makes a card of at
    // least 12 + 20 + 14 = 46 px.
    label->setMinimumHeight(20);
    TextScale::applyStyle(label,
        AppTypography::body(
            {.fontSize = 14, .fontWeight = 500, .color = StudioPalette::mainText(dark)}));
    return label;
}

int StudioItemCard::heightFor(QLabel* measure, const QString& text, int width)
{
    // The card's margins around its one label, as its layout adds them up.
    constexpr int kTop = 12;
    // Item cards always have a copy text, hence the wider right margin: a 400 px card leaves 400 -
    // 14 - 40 = 346 px for text. Cards narrower than 54 px get zero rather than a negative width.
    const int textWidth = std::max(0, width - kStudioCardPadding - kButtonInset);
    // Laid out as the label's document lays out plain text: one paragraph a line feed, each
    // wrapped at word boundaries (a word too long for the width runs over), no margins.
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    qreal height = 0;
    // An empty paragraph still yields one line from the layout, so blank lines in the text add
    // their height.
    for (const QStringView paragraph : QStringView(text).split(u'\n')) {
        QTextLayout layout(paragraph.toString(), measure->font(), measure);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the height is read, because setting it is what fills
            // the line with text.
            line.setLineWidth(textWidth);
            height += line.height();
        }
        layout.endLayout();
    }
    // Rounded up so that a fraction of a pixel does not cut the last line, then held to the
    // label's own limits, as a layout would do. Text 51 px high gives a card of 12 + 51 + 14 = 77
    // px.
    const int textHeight
        = std::clamp(int(std::ceil(height)), measure->minimumHeight(), measure->maximumHeight());
    return kTop + textHeight + kStudioCardPadding;
}

// ---- StudioItemList -----------------------------------------------------------------------

StudioItemList::StudioItemList(QStringList texts, bool dark, QWidget* header, QWidget* parent)
    : QWidget(parent)
    , m_texts(std::move(texts))
    , m_dark(dark)
    , m_header(header ? header : new QWidget(this))
    , m_cards(m_texts.size(), nullptr)
{
    // Height-for-width makes the surrounding layout ask for the height again when the width
    // changes.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The list takes ownership of a header passed in by the caller.
    m_header->setParent(this);
    // Never shown; it lends its font and screen metrics to heightFor and reveals a changed text
    // scale in event().
    m_measure = StudioItemCard::makeTextLabel(QString(), dark, this);
    m_measure->hide();
}

QRect StudioItemList::itemRect(int index) const
{
    const Geometry& geometry = geometryAt(width());
    // An index outside the list gives an empty rectangle.
    if (index < 0 || index >= count())
        return {};
    return {0, geometry.tops[index], width(), geometry.heights[index]};
}

// Returns the cached positions for a width, measuring every text on the first request. The
// reference points into m_geometries, so it holds only until that list is next changed: a call
// with a width not yet cached may drop or move the entry.
const StudioItemList::Geometry& StudioItemList::geometryAt(int width) const
{
    for (const Geometry& geometry : m_geometries) {
        if (geometry.width == width)
            return geometry;
    }
    Geometry geometry;
    geometry.width = width;
    geometry.headerHeight = headerHeightAt(width);
    // Remembered so that event() can tell when the cached heights belong to an older font.
    m_measuredFont = m_measure->font();
    // The gap below the header is left out when the header has no height.
    int y = geometry.headerHeight + (geometry.headerHeight > 0 ? kGap : 0);
    geometry.tops.reserve(m_texts.size());
    geometry.heights.reserve(m_texts.size());
    for (const QString& text : m_texts) {
        const int height = StudioItemCard::heightFor(m_measure, text, width);
        geometry.tops.append(y);
        geometry.heights.append(height);
        // With a 30 px header and two 46 px cards the tops are 38 and 92 and y ends at 146, which
        // includes the gap after the last card.
        y += height + kGap;
    }
    geometry.height = y;
    // At most three widths are kept and the one measured longest ago goes first, so resizing does
    // not pile up entries.
    if (m_geometries.size() >= 3)
        m_geometries.removeFirst();
    m_geometries.append(std::move(geometry));
    return m_geometries.last();
}

int StudioItemList::headerHeightAt(int width) const
{
    if (m_header->hasHeightForWidth())
        return std::max(0, m_header->heightForWidth(width));
    return std::max(0, m_header->sizeHint().height());
}

int StudioItemList::heightForWidth(int width) const
{
    return geometryAt(width).height;
}

QSize StudioItemList::sizeHint() const
{
    // Layouts ask before the width is known; measuring every text at a guessed width would
    // double the cost of opening.
    if (!m_geometries.isEmpty())
        return {m_geometries.last().width, m_geometries.last().height};
    // Before the first measurement each card counts as 64 px, so ten cards hint at 640.
    return {400, count() * 64};
}

bool StudioItemList::event(QEvent* event)
{
    // Every card shown asks for a layout; the heights change only with the text scale or the
    // header.
    if (event->type() == QEvent::LayoutRequest && !m_geometries.isEmpty()) {
        const Geometry& current = geometryAt(width());
        // Comparing the font and header height first avoids measuring again for the layout
        // requests that newly built cards cause.
        if (m_measure->font() != m_measuredFont
            || headerHeightAt(width()) != current.headerHeight) {
            // Every cached width depends on the font and the header, so all are dropped before
            // place() measures again. `current` points into this list and must not be read after
            // the clear.
            m_geometries.clear();
            updateGeometry();
            place();
        }
    }
    return QWidget::event(event);
}

void StudioItemList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void StudioItemList::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Looked up on showing because the list may have been put into a scroll area, or moved to
    // another, since it was constructed.
    watchScrolling();
    buildVisible();
}

bool StudioItemList::eventFilter(QObject* watched, QEvent* event)
{
    // A taller viewport can uncover cards without the scroll bar's value changing, so its resizes
    // are watched too. The event is not consumed.
    if (m_scrollArea && watched == m_scrollArea->viewport() && event->type() == QEvent::Resize)
        buildVisible();
    return QWidget::eventFilter(watched, event);
}

void StudioItemList::watchScrolling()
{
    QAbstractScrollArea* area = nullptr;
    // Takes the nearest scroll area that holds the list inside its viewport; an ancestor area that
    // holds it elsewhere is passed over.
    for (QWidget* up = parentWidget(); up && !area; up = up->parentWidget()) {
        auto* candidate = qobject_cast<QAbstractScrollArea*>(up);
        if (candidate && candidate->viewport()->isAncestorOf(this))
            area = candidate;
    }
    // buildVisible() calls this each time, so an unchanged area must return before a second filter
    // or connection is made.
    if (area == m_scrollArea)
        return;
    if (m_scrollArea)
        m_scrollArea->viewport()->removeEventFilter(this);
    disconnect(m_scrolled);
    m_scrollArea = area;
    if (!area)
        return;
    area->viewport()->installEventFilter(this);
    // Connected after the area's own handler, so the content has moved when this runs.
    m_scrolled = connect(
        area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisible(); });
}

void StudioItemList::place()
{
    const Geometry& geometry = geometryAt(width());
    m_header->setGeometry(0, 0, width(), geometry.headerHeight);
    // Only built cards are moved; the others take their position from the geometry when build()
    // creates them.
    for (int i = 0; i < count(); ++i) {
        if (m_cards[i])
            m_cards[i]->setGeometry(0, geometry.tops[i], width(), geometry.heights[i]);
    }
    buildVisible();
}

void StudioItemList::buildVisible()
{
    // Without a width there is nothing sensible to measure against; the later resize comes back
    // here through place().
    if (width() <= 0)
        return;
    watchScrolling();
    if (!m_scrollArea) {
        // With no scroll area to limit the view, every card within the list's own rectangle is
        // built.
        buildNear(rect());
        return;
    }
    const QWidget* viewport = m_scrollArea->viewport();
    // The viewport in the list's own coordinates. mapFrom needs the viewport to be an ancestor,
    // which watchScrolling() has checked. With the list at the top of the content, scrolled by
    // 1000 px under a 600 px viewport, this starts at y = 1000 and the overscan widens it to 760
    // through 1840.
    const QRect seen(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    buildNear(seen.adjusted(0, -kOverscan, 0, kOverscan));
}

void StudioItemList::buildNear(const QRect& area)
{
    const QRect wanted = area.intersected(rect());
    if (wanted.isEmpty())
        return;
    const Geometry& geometry = geometryAt(width());
    // The first card whose bottom reaches the area, then on while their tops are inside it.
    auto first = std::upper_bound(geometry.tops.begin(), geometry.tops.end(), wanted.top());
    // upper_bound finds the first top beyond the area's start, so the card before it is the one
    // that may reach in. With tops 0, 54 and 108 and a start of 60 it finds index 2, giving 1. A
    // start inside the header gives -1, which the loop raises to 0.
    int index = int(first - geometry.tops.begin()) - 1;
    // The tops are read anew on each pass because build() may shift those further down.
    for (index = std::max(0, index); index < count() && geometry.tops[index] <= wanted.bottom();
         ++index) {
        if (!m_cards[index])
            build(index);
    }
}

StudioItemCard* StudioItemList::build(int index)
{
    const Geometry& geometry = geometryAt(width());
    auto* card = new StudioItemCard(m_texts[index], m_dark, this);
    m_cards[index] = card;
    // Should the card lay its text out taller or shorter than measured, the cards below move.
    // (An empty text asks no height for its width: the card keeps its hinted height.)
    const int height
        = card->hasHeightForWidth() ? card->heightForWidth(width()) : card->sizeHint().height();
    // If a card measured at 46 px turns out to need 63, the shift is 17: every later top and the
    // total height grow by 17.
    if (height != geometry.heights[index]) {
        // The correction goes straight into the cached entry for the current width; entries for
        // other widths keep their measured values. The cast is allowed because the entry itself is
        // not a const object.
        Geometry& mended = const_cast<Geometry&>(geometry);
        const int shift = height - mended.heights[index];
        mended.heights[index] = height;
        for (int i = index + 1; i < count(); ++i)
            mended.tops[i] += shift;
        mended.height += shift;
        // Cards already built further down must follow their new tops at once; place() is not
        // called here.
        for (int i = index + 1; i < count(); ++i) {
            if (m_cards[i])
                m_cards[i]->move(0, mended.tops[i]);
        }
        // Tells the surrounding layout that the total height has changed.
        updateGeometry();
    }
    // `geometry` refers to the entry just corrected, so the new height is used here.
    card->setGeometry(0, geometry.tops[index], width(), geometry.heights[index]);
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    card->show();
    return card;
}

// ---- StudioSkeletonCard -------------------------------------------------------------------

StudioSkeletonCard::StudioSkeletonCard(bool dark, int lineCount, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
    , m_lines(std::max(0, lineCount))
{
    // Forward in 1100 ms and back in 1100 ms, without end.
    m_animation = new QVariantAnimation(this);
    // One loop holds both directions, from 0 up to 1 at its midpoint and back to 0, so successive
    // loops join without a jump.
    m_animation->setDuration(2 * kCycleMs);
    m_animation->setStartValue(0.0);
    m_animation->setKeyValueAt(0.5, 1.0);
    m_animation->setEndValue(0.0);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QList<QRectF> StudioSkeletonCard::bars(double cardWidth, double windowWidth, int lineCount)
{
    QList<QRectF> rects;
    const double inner = std::max(0.0, cardWidth - 2 * kStudioCardPadding);
    for (int i = 0; i < lineCount; ++i) {
        const bool last = i == lineCount - 1;
        // The last bar is shortened to 40% of the window, but never beyond the card's inner width:
        // a 300 px card has 272 px inside, and in a 600 px window its last bar is 240.
        const double width = last ? std::min(inner, 0.4 * windowWidth) : inner;
        // Each step of 18 is a 10 px bar and an 8 px gap, the same figures sizeHint() adds up.
        // Three bars start at 14, 32 and 50 and end at 60, so with the lower padding the card is
        // 74 px high.
        rects.append(QRectF(kStudioCardPadding, kStudioCardPadding + i * 18.0, width, 10));
    }
    return rects;
}

QSize StudioSkeletonCard::sizeHint() const
{
    // Zero lines are handled apart, since the gap term would otherwise be negative; the card is
    // then just its padding, 28 px.
    const int bars = m_lines > 0 ? m_lines * 10 + (m_lines - 1) * 8 : 0;
    return {200, 2 * kStudioCardPadding + bars};
}

QSize StudioSkeletonCard::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void StudioSkeletonCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(StudioPalette::cardBorder(m_dark)), 1));
    painter.setBrush(qcolor(StudioPalette::cardFill(m_dark)));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
        StudioPalette::kCardRadius, StudioPalette::kCardRadius);
    const double v
        = m_animation->currentValue().isValid() ? m_animation->currentValue().toDouble() : 0.0;
    painter.setPen(Qt::NoPen);
    // The animation value moves the bars' opacity between 0.4 and 0.8.
    painter.setBrush(qcolor(withAlpha(StudioPalette::cardBorder(m_dark), 0.4 + 0.4 * v)));
    const double windowWidth = window() ? window()->width() : width();
    for (const QRectF& bar : bars(width(), windowWidth, m_lines))
        painter.drawRoundedRect(bar, 4, 4);
}

void StudioSkeletonCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_animation->state() != QAbstractAnimation::Running)
        m_animation->start();
}

void StudioSkeletonCard::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hidden card requests no repaints; showing it again starts the pulse from its beginning.
    m_animation->stop();
}

// ---- StudioEmptyState ---------------------------------------------------------------------

StudioEmptyState::StudioEmptyState(
    bool dark, const QString& title, const QString& message, QWidget* action, QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* column = centredColumn(this);
    auto* icon
        = new AppIcon(QString::fromLatin1(kQuillIcon), 36, StudioPalette::mutedText(dark), this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(centredLabel(title,
        AppTypography::heading(18, {.fontWeight = 700, .color = StudioPalette::mainText(dark)}),
        this));
    column->addWidget(centredLabel(message,
        AppTypography::body({.fontSize = 14, .color = StudioPalette::mutedText(dark)}), this));
    if (action) {
        column->addSpacing(6);
        // The state takes ownership of the action, which is then deleted with it.
        action->setParent(this);
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
}

// ---- StudioErrorState ---------------------------------------------------------------------

StudioErrorState::StudioErrorState(
    bool dark, const QString& message, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* column = centredColumn(this);
    column->addWidget(new ErrorBadge(this), 0, Qt::AlignHCenter);
    column->addWidget(centredLabel(QStringLiteral("Couldn't generate"),
        AppTypography::heading(18, {.fontWeight = 700, .color = StudioPalette::mainText(dark)}),
        this));
    column->addWidget(centredLabel(QStringLiteral("Your other panels are untouched."),
        AppTypography::body({.fontSize = 14, .color = StudioPalette::mutedText(dark)}), this));
    // Without a message no detail is created, and messageLabel() returns null.
    if (!message.isEmpty()) {
        auto* detail = new ClampedText(message, 2, this);
        TextScale::applyStyle(detail,
            AppTypography::caption({.fontSize = 12, .color = StudioPalette::mutedText(dark)}));
        m_message = detail;
        column->addWidget(detail);
    }
    auto* retry = makeButton(ButtonVariant::outlined, QStringLiteral("Retry"), this);
    setButtonFixedHeight(retry, 36);
    retry->setMinimumWidth(110);
    retry->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // An empty handler is not connected, because calling it on a click would throw; the button
    // then does nothing.
    if (onRetry)
        connect(retry, &QPushButton::clicked, this, std::move(onRetry));
    m_retry = retry;
    column->addSpacing(4);
    column->addWidget(retry, 0, Qt::AlignHCenter);
}

// ---- StudioDisclaimer ---------------------------------------------------------------------

StudioDisclaimer::StudioDisclaimer(bool dark, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Only the prefix is meant as markup. Escaping turns "a < b" into "a &lt; b", so the text
    // appears as written.
    auto* label = new QLabel(QStringLiteral("<b>Disclaimer: </b>") + text.toHtmlEscaped(), this);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    TextScale::applyStyle(
        label, AppTypography::body({.fontSize = 13, .color = StudioPalette::mainText(dark)}));
    layout->addWidget(label);
}

// ---- ClampedText --------------------------------------------------------------------------

ClampedText::ClampedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The tooltip carries the full text, including what the clamp cuts off, converted so that it
    // is not read as markup.
    setToolTip(Qt::convertFromPlainText(text));
}

QStringList ClampedText::linesAt(int width) const
{
    QStringList lines;
    // No width or no text means no lines, and so a height of zero.
    if (width <= 0 || m_text.isEmpty())
        return lines;
    QTextLayout layout(m_text, font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a limit of two, this holds on the second pass, when one line is stored. The rest of
        // the text is taken from this line's start, with line breaks and runs of spaces folded
        // into single spaces, and elidedText leaves it whole if it fits.
        if (lines.size() == m_maxLines - 1) {
            // The last line takes the rest, cut with an ellipsis.
            const QString rest = m_text.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int ClampedText::heightForWidth(int width) const
{
    // Counts the same lines that paintEvent draws, each one line spacing high, so the reserved
    // height matches the drawing.
    return int(linesAt(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedText::sizeHint() const
{
    // The whole text on one line, up to the width of the centred column; longer text wraps at 360
    // px and the height follows from that.
    const int width = std::min(kMaxStateWidth, QFontMetrics(font()).horizontalAdvance(m_text));
    return {width, heightForWidth(std::max(width, 1))};
}

void ClampedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    // Font and colour come from the widget itself, so styling applied from outside takes effect
    // without a setter here.
    painter.setPen(palette().color(foregroundRole()));
    const int spacing = QFontMetrics(font()).lineSpacing();
    int y = 0;
    for (const QString& line : linesAt(width())) {
        painter.drawText(QRect(0, y, width(), spacing), Qt::AlignHCenter | Qt::AlignVCenter, line);
        y += spacing;
    }
}
