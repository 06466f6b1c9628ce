/*
 * Shows the loaded chapter as a scrolling verse list under a header with the passage title, the
 * vertical position switch and the Strong's switch. The chapter, the selection, the preview and
 * the live verse are held by the verses and stage controllers, and the widgets here listen to them
 * and redraw from previous and next state. Clicks and keys go the other way: they call the
 * controllers, and the result comes back through those subscriptions. Rows are painted by a
 * delegate that caches their heights, so a change in text, tags or width must clear that cache
 * before the next layout. The buttons on the live row are real widgets laid over the viewport and
 * have to be placed again whenever rows move.
 */
#include "features/presenter/widgets/context_reader_column.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/vertical_align_icon_painter.h"
#include "core/ui/app_spinner.h"
#include "core/ui/context_tab_parts.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/own_arrow_keys.h"
#include "core/ui/small_components.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/presenter/models/verse_list_model.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/context_canvas_style.h"
#include "features/presenter/widgets/context_passage_search_input.h"
#include "features/presenter/widgets/strongs_column.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/strongs_providers.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/widgets/verse_action_buttons.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

using namespace AppColors;
using namespace context_tab;

// ---- ContextVerseDelegate ----

ContextVerseDelegate::ContextVerseDelegate(bool isDark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_isDark(isDark)
{ }

// Book, chapter, tags and the Strong's switch all feed the text layout, so replacing them drops
// the measured heights. Callers copy the current context, change the copy and pass it back, which
// keeps the fields they did not touch.
void ContextVerseDelegate::setContext(Context context)
{
    m_context = std::move(context);
    m_heights.clear();
}

// The number column grows with the text scale while the padding and the gap stay fixed. Layout and
// painting must both start from this value, or the text would run into the number.
double ContextVerseDelegate::textLeft(double scale) const
{
    return kPaddingH + kNumberWidth * scale + kGap;
}

// The single source of text geometry: measuring, painting, placing the buttons and finding a word
// under the mouse all come through here. Laying the text out differently in one of them would make
// clicks miss the words that are drawn. `topLeft` is optional and receives the position of the
// text in the coordinates of `rowRect`.
TappableVerseText ContextVerseDelegate::layoutText(
    const QModelIndex& index, const QRect& rowRect, double scale, QPointF* topLeft) const
{
    const int verse = index.data(VerseListModel::verseRole).toInt();
    std::optional<QList<VerseWordTag>> tags;
    // Tags are looked up only while Strong's is on and the chapter's tags have arrived; otherwise
    // the optional stays empty.
    if (m_context.strongsOn && m_context.tags)
        tags = m_context.tags->value(verse);
    TappableVerseText text({.book = m_context.book,
        .chapter = m_context.chapter,
        .verse = verse,
        .text = index.data(VerseListModel::textRole).toString(),
        .style = canvasStyle(AppTypography::verseText(), scale, textColor(m_isDark)),
        .isDark = m_isDark,
        .strongsOn = m_context.strongsOn,
        .tags = std::move(tags)});
    const double left = textLeft(scale);
    // The floor of 40 keeps the wrap width positive when the row is narrower than its number
    // column and padding.
    text.layout(std::max(40.0, rowRect.width() - left - kPaddingH));
    if (topLeft)
        *topLeft = QPointF(rowRect.left() + left, rowRect.top() + kPaddingV);
    return text;
}

// The space sizeHint adds below the text of the live row. The width is three round buttons with
// two gaps of 8, which must agree with the spacing used in VerseListView::rebuildActions.
QRect ContextVerseDelegate::actionsRect(
    const QModelIndex& index, const QRect& rowRect, double scale) const
{
    QPointF topLeft;
    const TappableVerseText text = layoutText(index, rowRect, scale, &topLeft);
    return QRect(int(topLeft.x()), int(std::ceil(topLeft.y() + text.height())) + kActionsGap,
        3 * RoundActionButton::kSize + 2 * 8, kActionsHeight);
}

QSize ContextVerseDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The rows span the viewport; the option's rectangle is not set while the list lays out.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    // The width comes from the viewport when the view is known, then from the option's rectangle,
    // and finally falls back to 300.
    const int width
        = view ? view->viewport()->width() : (option.rect.width() > 0 ? option.rect.width() : 300);
    const bool actions = index.data(VerseListModel::actionsRole).toBool();
    // Packs row, width and the presence of buttons into one number. Row 2 at width 300 with
    // buttons gives (2 << 24) ^ 600 ^ 1 = 33555033. Text, tags and scale are not in the key, so
    // whoever changes one of them has to clear the cache.
    const quint64 key = (quint64(index.row()) << 24) ^ (quint64(width) << 1) ^ quint64(actions);
    if (const auto it = m_heights.constFind(key); it != m_heights.constEnd())
        return {width, *it};
    const double scale = TextScale::scaleFor(option.widget);
    // Only the width of this rectangle matters for measuring; the height of 100 is not read by
    // layoutText.
    const TappableVerseText text = layoutText(index, QRect(0, 0, width, 100), scale, nullptr);
    const QFontMetricsF numberMetrics(AppTypography::verseText().toFont(scale));
    // A verse with little or no text still gets a row as tall as its number. The text height
    // already includes the wrapping at this width.
    double h = std::max(text.height(), numberMetrics.height()) + 2 * kPaddingV;
    if (actions)
        h += kActionsGap + kActionsHeight;
    const int height = int(std::ceil(h)) + 1; // the divider
    m_heights.insert(key, height);
    return {width, height};
}

// Draws the highlight first so that the divider, the number and the text lie on top of it. The
// action buttons are not painted here; for the live row this leaves their space empty and the
// widget from rebuildActions covers it.
void ContextVerseDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const double scale = TextScale::scaleFor(option.widget);
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(VerseListModel::highlightedRole).toBool()) {
        painter->setPen(QPen(qcolor(accentBorder(m_isDark)), 1));
        painter->setBrush(qcolor(accentFill(m_isDark)));
        // The half pixel insets centre the one pixel border on whole pixels, so it stays sharp
        // with antialiasing on.
        painter->drawRoundedRect(QRectF(r).adjusted(2.5, 1.5, -2.5, -1.5), 6, 6);
    }
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), qcolor(dividerColor(m_isDark)));
    QFont number = AppTypography::verseText().toFont(scale);
    number.setWeight(QFont::DemiBold);
    painter->setFont(number);
    painter->setPen(qcolor(mutedColor(m_isDark)));
    const QFontMetricsF numberMetrics(number);
    painter->drawText(QRectF(r.left() + kPaddingH, r.top() + kPaddingV, kNumberWidth * scale,
                          numberMetrics.height()),
        Qt::AlignHCenter | Qt::AlignVCenter, index.data(VerseListModel::verseRole).toString());
    QPointF topLeft;
    const TappableVerseText text = layoutText(index, r, scale, &topLeft);
    text.paint(*painter, topLeft);
    painter->restore();
}

// ---- VerseListView ----

VerseListView::VerseListView(ProviderContainer& container, bool isDark, QWidget* parent)
    : QListView(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_model(new VerseListModel(this))
    , m_delegate(new ContextVerseDelegate(isDark, this))
    , m_scroll(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("ContextVerseListShortcuts"));
    // Up and Down step the chapter here (Shift widens the range); Left and Right go on to the
    // console's shortcuts.
    setOwnsArrowKeys(this);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that comes and goes would change the rows' width after their heights were
    // measured (a chapter's tags arriving re-wraps every verse).
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setResizeMode(QListView::Adjust);
    // The highlight comes from the model's highlightedRole, so Qt's own selection is switched off
    // to avoid a second, separate idea of the current row.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setTabKeyNavigation(false);
    // Without tracking, move events arrive only while a button is held, and the hand cursor over
    // tagged words would not appear on hover.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setModel(m_model);
    setItemDelegate(m_delegate);
    m_scroll->setDuration(kScrollMs);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& v) { verticalScrollBar()->setValue(qRound(v.toDouble())); });
}

// Brings the list from one state to the next. The order matters: the context and the height cache
// are settled before the model changes, the buttons are rebuilt from the updated model, and
// scrolling comes last because it needs the new rows.
void VerseListView::refresh(const VersesState& previous, const VersesState& next,
    const std::optional<VerseRef>& previousLive, const std::optional<VerseRef>& nextLive)
{
    ContextVerseDelegate::Context context = m_delegate->context();
    const QString book = next.loadedBook.value_or(QString());
    const int chapter = next.loadedChapter.value_or(0);
    if (context.book != book || context.chapter != chapter) {
        context.book = book;
        context.chapter = chapter;
        // The old tags are keyed by verse number alone, so keeping them would mark words in the
        // new chapter with the previous chapter's tags. ContextVerseList::watchTags supplies the
        // new ones.
        context.tags.reset();
        m_delegate->setContext(context);
    }
    // Compares the verses themselves, so another translation of the same chapter also counts as a
    // change and is measured again.
    const bool chapterChanged = next.verses != previous.verses;
    if (chapterChanged)
        m_delegate->clearCache();
    // When the model reports a change, the rows may have different heights, for instance because
    // the button space moved to another verse. The cache is cleared here unless that has just been
    // done above.
    if (m_model->setState(next, nextLive)) {
        if (!chapterChanged)
            m_delegate->clearCache();
        scheduleDelayedItemsLayout();
    }
    // The version is part of the test because the copy button holds a finished reference text that
    // includes it.
    const bool liveChanged
        = VerseListModel::liveOf(previous, previousLive) != VerseListModel::liveOf(next, nextLive)
        || previousLive != nextLive || previous.loadedVersion != next.loadedVersion;
    // The last test catches a mismatch between the buttons and the model: no buttons while the
    // model names a row (true != false), or buttons left over while it names none (false != true).
    if (liveChanged || chapterChanged || !m_actions != (m_model->actionsRow() < 0))
        rebuildActions();
    // Scrolls only when the selection has moved, so other updates do not pull the reader back from
    // where they scrolled by hand.
    if (next.selectedVerse && next.selectedVerse != previous.selectedVerse)
        scrollToSelected(*next.selectedVerse, true);
}

// Equal input returns early, which spares a full measuring pass when the same tags are applied
// again. Otherwise setContext drops the heights, since tagged text can wrap differently.
void VerseListView::setTags(std::optional<ChapterTags> tags, bool strongsOn)
{
    ContextVerseDelegate::Context context = m_delegate->context();
    if (context.tags == tags && context.strongsOn == strongsOn)
        return;
    context.tags = std::move(tags);
    context.strongsOn = strongsOn;
    m_delegate->setContext(context);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// Throws away the button row and builds a new one for the current live verse. The callbacks hold
// copies of the values they need, so a change of state means building again instead of updating
// the old buttons.
void VerseListView::rebuildActions()
{
    if (m_actions) {
        m_actions->hide();
        // Deletion is deferred because this can run from within a click on one of these buttons:
        // sending to live changes the stage, which leads back here through the subscription.
        // Hiding them first takes the old row off the screen at once.
        m_actions->deleteLater();
        m_actions = nullptr;
    }
    const int row = m_model->actionsRow();
    if (row < 0)
        return;
    const VersesState& s = m_container.read(versesControllerProvider).state();
    const std::optional<VerseRef>& liveVerse
        = m_container.read(stageControllerProvider).state().live.verse;
    // The model's row and the stage are read separately, so a row without a live verse gives no
    // buttons.
    if (!liveVerse)
        return;
    const VerseRef live = *liveVerse;
    const VerseListModel::Live marks = m_model->live();
    const VerseEntry entry = m_model->verses().at(row);
    ProviderContainer* c = &m_container;
    // Sending a verse may lead to the list being destroyed, so the callback checks this pointer
    // before it moves the focus.
    QPointer<VerseListView> self(this);
    auto* box = new QWidget(viewport());
    box->setObjectName(QStringLiteral("verseActions"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new PresentButton(
        [c, self, marks, v = entry.verse] {
            VersesController& verses = c->read(versesControllerProvider);
            // A live range is sent again as a whole; a single verse uses the number of this row.
            // Preview goes first in both cases, so preview and live end up on the same passage.
            if (marks.isRange) {
                verses.sendRangeToPreview(marks.start, marks.end);
                verses.sendRangeToLive(marks.start, marks.end);
            } else {
                verses.sendToPreview(v);
                verses.sendToLive(v);
            }
            if (self)
                self->setFocus(Qt::OtherFocusReason);
        },
        box));
    layout->addWidget(new DeckButton(
        [c, marks, live, v = entry.verse] {
            VersesController& verses = c->read(versesControllerProvider);
            if (marks.isRange)
                verses.addRefToDeck(live);
            else
                verses.addToDeck(v);
        },
        box));
    QString text = entry.text;
    QString reference;
    if (marks.isRange) {
        text = live.text;
        reference = live.displayRef();
    } else {
        // A single verse builds its reference from the loaded chapter: John, 3, verse 16 and
        // version KJV give "John 3:16 (KJV)". For a range, the stage's own text and reference are
        // used, because the row holds just one of its verses.
        reference = QStringLiteral("%1 %2:%3")
                        .arg(s.loadedBook.value_or(QString()))
                        .arg(s.loadedChapter.value_or(0))
                        .arg(entry.verse);
        if (s.loadedVersion)
            reference += QStringLiteral(" (") + *s.loadedVersion + QStringLiteral(")");
    }
    layout->addWidget(CopyButton::verse(m_container, text, reference, box));
    box->adjustSize();
    m_actions = box;
    placeActions();
    box->show();
}

// Moves the buttons onto the live row, or hides them when there is no such row or it has no valid
// rectangle. It may be called at any time and as often as needed; with nothing changed it leaves
// the buttons where they are, so calling it while painting does not start another repaint.
void VerseListView::placeActions()
{
    if (!m_actions)
        return;
    const int row = m_model->actionsRow();
    if (row < 0) {
        m_actions->hide();
        return;
    }
    const QModelIndex index = m_model->index(row);
    const QRect rect = visualRect(index);
    if (!rect.isValid()) {
        m_actions->hide();
        return;
    }
    const QRect at = m_delegate->actionsRect(index, rect, TextScale::scaleFor(this));
    m_actions->move(at.topLeft());
    m_actions->setVisible(true);
}

// The buttons are a child widget and not part of the painted row, so they are put back on their
// row after each scroll.
void VerseListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    placeActions();
}

void VerseListView::updateGeometries()
{
    QListView::updateGeometries();
    placeActions();
}

void VerseListView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // The delayed layout may have moved the live row since the buttons were placed.
    placeActions();
}

void VerseListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    const QSize now = event->size();
    // A list that flows top to bottom lays its rows out again only when its height changes;
    // a narrower or wider list re-wraps every verse, so each row is measured again at once
    // (later, the rows would overlap for as long as the old heights stood).
    if (event->oldSize().width() != now.width()) {
        m_delegate->clearCache();
        doItemsLayout();
    }
    const std::optional<int> selected
        = m_container.read(versesControllerProvider).state().selectedVerse;
    // The first resize has no earlier size and does not scroll. Later ones bring the selected
    // verse back into view without animation, since re-wrapping may have pushed it away.
    if (m_lastLayoutSize && *m_lastLayoutSize != now && selected)
        scrollToSelected(*selected, false);
    m_lastLayoutSize = now;
}

void VerseListView::scrollToSelected(int verse, bool animate)
{
    // After the frame: the rows of a new chapter are laid out by then.
    QPointer<VerseListView> self(this);
    QTimer::singleShot(0, this, [self, verse, animate] {
        if (self)
            self->doScrollToSelected(verse, animate);
    });
}

// Brings a verse into view if it is not already there in full. A hidden list or a verse outside
// the chapter leaves the position alone.
void VerseListView::doScrollToSelected(int verse, bool animate)
{
    if (!isVisible())
        return;
    const int row = m_model->rowOf(verse);
    if (row < 0)
        return;
    // Any layout still pending is carried out now; otherwise visualRect would answer with the old
    // row positions.
    executeDelayedItemsLayout();
    const QRect rect = visualRect(m_model->index(row));
    const int viewportHeight = viewport()->height();
    // A row that is fully visible stays put; one that is cut off at the top or bottom is scrolled.
    if (rect.top() >= 0 && rect.bottom() < viewportHeight)
        return;
    QScrollBar* bar = verticalScrollBar();
    // The row's top is relative to the viewport, so adding the bar's value turns it into a scroll
    // position. With the bar at 200, the row at 900 and an alignment share of 150 pixels, the
    // target is 950. Clamping handles the first and last verses, which cannot reach that height.
    const int target
        = std::clamp(bar->value() + rect.top() - int(std::round(kScrollAlignment * viewportHeight)),
            bar->minimum(), bar->maximum());
    // An animation still running would go on writing its own values to the scroll bar and override
    // the new target.
    m_scroll->stop();
    if (!animate) {
        bar->setValue(target);
        return;
    }
    m_scroll->setStartValue(double(bar->value()));
    m_scroll->setEndValue(double(target));
    m_scroll->start();
}

// Finds the tagged word under a viewport point by laying the row out again exactly as it was
// painted. Gives nothing while Strong's is off, outside the rows or between tagged words.
std::optional<SelectedStrongsTag> VerseListView::tagAt(const QPoint& point) const
{
    if (!m_delegate->context().strongsOn)
        return std::nullopt;
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return std::nullopt;
    QPointF topLeft;
    const TappableVerseText text
        = m_delegate->layoutText(index, visualRect(index), TextScale::scaleFor(this), &topLeft);
    // Word positions are relative to the text's own corner, so the row offset is taken off first.
    return text.tagAt(QPointF(point) - topLeft);
}

void VerseListView::mouseMoveEvent(QMouseEvent* event)
{
    viewport()->setCursor(
        tagAt(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    event->accept();
}

// A press acts only on tagged words; choosing a row waits for the release. The flag is reset on
// each press and tells the release whether the gesture is already used up.
void VerseListView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    m_pressOnTag = false;
    if (event->button() != Qt::LeftButton)
        return;
    if (auto tag = tagAt(event->position().toPoint())) {
        // A tagged word is the Strong's column's; the row is left as it is.
        m_pressOnTag = true;
        m_container.read(selectedStrongsTagProvider).select(*tag);
    }
}

// The row under the pointer at release counts, not the one where the button went down.
void VerseListView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || m_pressOnTag)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    rowTap(index.data(VerseListModel::verseRole).toInt(),
        event->modifiers().testFlag(Qt::ShiftModifier));
}

// Qt delivers press, release, double click, release. The first release has therefore already sent
// the verse to preview by the time this runs, and the double click adds the step to live.
void VerseListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (tagAt(event->position().toPoint())) {
        m_pressOnTag = true;
        return;
    }
    m_pressOnTag = true; // the release that follows is part of the double click
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        rowDoubleTap(index.data(VerseListModel::verseRole).toInt());
}

// A plain tap sets the anchor, and Shift taps stretch from it without moving it. After a tap on 5,
// Shift on 8 gives 5-8 and Shift on 3 then gives 3-5. Shift on the anchor itself goes back to the
// single verse.
void VerseListView::rowTap(int verse, bool shiftHeld)
{
    VersesController& verses = m_container.read(versesControllerProvider);
    if (shiftHeld && m_shiftAnchor && verse != *m_shiftAnchor) {
        verses.sendRangeToPreview(std::min(*m_shiftAnchor, verse), std::max(*m_shiftAnchor, verse));
    } else {
        m_shiftAnchor = verse;
        verses.sendToPreview(verse);
    }
    // The list takes the keyboard so that the arrow keys continue from the tapped verse.
    setFocus(Qt::MouseFocusReason);
}

// Sends a verse to preview and live. With 4-7 live in this chapter, a double click on 4 repeats
// 4-7, while one on 5 replaces the range with verse 5 alone.
void VerseListView::rowDoubleTap(int verse)
{
    VersesController& verses = m_container.read(versesControllerProvider);
    const VerseListModel::Live live = m_model->live();
    if (live.inChapter && live.isRange && verse == live.start) {
        // The first row of the live range re-sends the range as it is.
        verses.sendRangeToLive(live.start, live.end);
    } else {
        verses.sendToPreview(verse);
        verses.sendToLive(verse);
    }
    setFocus(Qt::MouseFocusReason);
}

bool VerseListView::event(QEvent* event)
{
    // Accepting the override makes Qt deliver these keys as ordinary key presses instead of firing
    // a shortcut bound to them. Left and Right are not in the list, so shortcuts still get them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            event->accept();
            return true;
        default:
            break;
        }
    }
    // Keys are handled here, before the base class, because QWidget's event handling would use Tab
    // to move the focus. Keys that handleKey declines skip QListView as well, so its own keyboard
    // navigation and type-to-search do not run.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (handleKey(key)) {
            key->accept();
            return true;
        }
        // Not the list's: the shell's keys see it.
        key->ignore();
        return false;
    }
    if (event->type() == QEvent::KeyRelease) {
        event->ignore();
        return false;
    }
    return QListView::event(event);
}

// Returns true for keys that belong to the list, even when they have no effect, and false for
// those that should travel on to the parent.
bool VerseListView::handleKey(QKeyEvent* event)
{
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    VersesController& verses = m_container.read(versesControllerProvider);
    switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
        const int delta = event->key() == Qt::Key_Down ? 1 : -1;
        if (shift) {
            extendShiftRange(delta);
        } else {
            verses.selectAdjacent(delta);
            // The anchor follows plain arrow steps, so a later Shift+arrow starts its range at the
            // verse just reached.
            m_shiftAnchor = verses.state().selectedVerse;
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        launch(verses.sendPreviewToLive(), QStringLiteral("context-reader"));
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // With no search field mounted there is no node to focus. The key still counts as handled,
        // so Tab does not wander off along Qt's focus chain.
        if (FocusNode* node = contextSearchFocusNode())
            node->requestFocus();
        return true;
    default:
        return false;
    }
}

// Grows or shrinks a range by one verse, with the anchor fixed and the other end moving. The
// current range is read from the preview. With anchor 5 and preview 5-7, Down gives 5-8 and Up
// gives 5-6. Unlike a Shift tap, this changes live as well as preview.
void VerseListView::extendShiftRange(int delta)
{
    VersesController& verses = m_container.read(versesControllerProvider);
    const VersesState& s = verses.state();
    if (s.verses.isEmpty())
        return;
    const std::optional<VerseRef> preview
        = m_container.read(stageControllerProvider).state().preview.verse;
    // The anchor is the remembered one, else the selected verse, else the start of the preview,
    // else verse 1. It is stored below so that further steps keep the same fixed end.
    int anchor = 1;
    if (m_shiftAnchor)
        anchor = *m_shiftAnchor;
    else if (s.selectedVerse)
        anchor = *s.selectedVerse;
    else if (preview)
        anchor = preview->verse;
    m_shiftAnchor = anchor;
    int moving = anchor;
    // The moving end is whichever end of the previewed range is not the anchor. With anchor 5 and
    // preview 3-5 it is 3, so Down shrinks the range to 4-5. If the anchor is at neither end, the
    // range starts afresh from the anchor.
    if (preview && preview->verseEnd && *preview->verseEnd > preview->verse) {
        if (anchor == preview->verse)
            moving = *preview->verseEnd;
        else if (anchor == *preview->verseEnd)
            moving = preview->verse;
    }
    const int first = s.verses.first().verse;
    const int last = s.verses.last().verse;
    // At the first or last verse the step is clamped back to where it was, and the early return
    // avoids sending the same range again.
    const int next = std::clamp(moving + delta, first, last);
    if (next == moving)
        return;
    const int lo = std::min(anchor, next);
    const int hi = std::max(anchor, next);
    // A range that shrinks onto its anchor is sent as a single verse: anchor 5 with preview 5-6
    // and Up leaves just 5.
    if (lo == hi) {
        verses.sendToPreview(lo);
        verses.sendToLive(lo);
    } else {
        verses.sendRangeToPreview(lo, hi);
        verses.sendRangeToLive(lo, hi);
    }
    // Follows the moving end, which may be far from the anchor in a long range.
    verses.scrollToVerse(next);
}

// ---- ContextVerseList ----

ContextVerseList::ContextVerseList(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    // The spinner, the message and the list share one place, and refresh decides which is shown.
    m_stack = new QStackedLayout(this);
    m_spinnerBox = new QWidget(this);
    auto* spinnerLayout = new QVBoxLayout(m_spinnerBox);
    spinnerLayout->addWidget(new AppSpinner(24, sky, 2.5, m_spinnerBox), 0, Qt::AlignCenter);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("readerMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMargin(16);
    m_view = new VerseListView(container, isDark, this);
    m_stack->addWidget(m_spinnerBox);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_view);
    m_versesSub = container.listen(
        versesControllerProvider, this, [this](const VersesState& a, const VersesState& b) {
            // Only the verses changed here, so the same live verse is passed as both previous and
            // next.
            const std::optional<VerseRef> live
                = m_container.read(stageControllerProvider).state().live.verse;
            refresh(a, b, live, live);
        });
    m_stageSub = container.listen(
        stageControllerProvider, this, [this](const StageState& a, const StageState& b) {
            // The stage also reports changes that do not concern this list, such as those to the
            // preview; only a new live verse leads to a refresh.
            if (a.live.verse == b.live.verse)
                return;
            const VersesState& s = m_container.read(versesControllerProvider).state();
            refresh(s, s, a.live.verse, b.live.verse);
        });
    m_modeSub = container.listen(strongsModeProvider, this, [this] { watchTags(); });
    // Listening covers later changes only, so the present state is applied by hand. Comparing it
    // with an empty state makes a chapter that is already loaded count as new, which also starts
    // the watch on its tags.
    refresh(VersesState {}, container.read(versesControllerProvider).state(), std::nullopt,
        container.read(stageControllerProvider).state().live.verse);
}

QString ContextVerseList::bodyText() const
{
    return m_message->text();
}

// Picks the page in order of priority: loading hides an old error, and an error hides whatever
// verses are still there.
void ContextVerseList::refresh(const VersesState& previous, const VersesState& next,
    const std::optional<VerseRef>& previousLive, const std::optional<VerseRef>& nextLive)
{
    if (next.loading) {
        m_body = Body::spinner;
        m_stack->setCurrentWidget(m_spinnerBox);
    } else if (next.error) {
        m_body = Body::error;
        m_message->setText(*next.error);
        TextScale::applyStyle(m_message, AppTypography::body({.fontSize = 14}).withColor(red));
        m_stack->setCurrentWidget(m_message);
    } else if (next.verses.isEmpty()) {
        m_body = Body::empty;
        m_message->setText(QString::fromLatin1(kEmpty));
        TextScale::applyStyle(
            m_message, AppTypography::body({.fontSize = 14}).withColor(mutedColor(m_isDark)));
        m_stack->setCurrentWidget(m_message);
    } else {
        m_body = Body::list;
        m_stack->setCurrentWidget(m_view);
    }
    // The list is updated even while another page covers it, so it is current when it comes back.
    // This has to precede watchTags, because it clears the previous chapter's tags and would
    // otherwise wipe the new ones.
    m_view->refresh(previous, next, previousLive, nextLive);
    if (previous.loadedBook != next.loadedBook || previous.loadedChapter != next.loadedChapter)
        watchTags();
}

// Keeps one subscription to the tags of the loaded chapter while Strong's is on. Turning the mode
// off or having no chapter drops the subscription and returns the verses to plain text.
void ContextVerseList::watchTags()
{
    const bool on = m_container.read(strongsModeProvider).state();
    const VersesState& s = m_container.read(versesControllerProvider).state();
    if (!on || !s.loadedBook || !s.loadedChapter) {
        m_tagsSub = {};
        m_tagsKey.reset();
        m_view->setTags(std::nullopt, on);
        return;
    }
    const std::pair<QString, int> key {*s.loadedBook, *s.loadedChapter};
    // Reads the chapter from m_tagsKey when it runs, so it applies the tags of the chapter being
    // watched at that moment, and nothing once the watch has been dropped.
    const auto apply = [this] {
        if (!m_tagsKey)
            return;
        const auto& fetch
            = m_container
                  .read(chapterTagsProvider(ChapterKey {m_tagsKey->first, m_tagsKey->second}))
                  .state();
        // Loading or failed: plain text.
        if (fetch.loading || fetch.hasError() || !fetch.value)
            m_view->setTags(std::nullopt, true);
        else
            m_view->setTags(*fetch.value, true);
    };
    // An empty key differs from every chapter, so the first call subscribes. The same chapter
    // keeps its subscription instead of starting a new one.
    if (m_tagsKey != key) {
        m_tagsKey = key;
        m_tagsSub = m_container.listen(
            chapterTagsProvider(ChapterKey {key.first, key.second}), this, apply);
    }
    // The tags may already be there from before, in which case no change would be reported;
    // applying at once covers that.
    apply();
}

// ---- VerseAlignPill ----

namespace {

// One choice of the position switch. It does not select itself when clicked: it calls `onTap`, and
// the pill marks it once the setting has changed.
class AlignSegment : public QWidget {
public:
    AlignSegment(VerseVerticalAlign value, VerticalAlignSlot icon, const QString& tooltip,
        bool isDark, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_value(value)
        , m_icon(icon)
        , m_isDark(isDark)
        , m_onTap(std::move(onTap))
    {
        setFixedSize(VerseAlignPill::kSegment, VerseAlignPill::kSegment);
        // Clicking a segment leaves the keyboard focus where it was, so the arrow keys keep
        // stepping through the verses.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("align:") + verseVerticalAlignName(value));
        AppTooltip::attach(this, tooltip);
    }
    void setSelected(bool on)
    {
        m_selected = on;
        update();
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            painter.setPen(QPen(qcolor(green), 4));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5, 5);
        }
        painter.translate((width() - 13) / 2.0, (height() - 13) / 2.0);
        VerticalAlignIconPainter::paint(painter, m_icon, 13, m_isDark ? slate200 : slate700);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // Releasing outside the segment cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && m_onTap)
            m_onTap();
    }

private:
    VerseVerticalAlign m_value;
    VerticalAlignSlot m_icon;
    bool m_isDark;
    bool m_selected = false;
    std::function<void()> m_onTap;
};

} // namespace

// Offers the three positions and reflects the one in the display settings. The marks follow the
// settings, not the clicks, so a change made elsewhere shows here too.
VerseAlignPill::VerseAlignPill(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("verseAlignPill"));
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    struct Def {
        VerseVerticalAlign value;
        VerticalAlignSlot icon;
        const char* tooltip;
    };
    const Def defs[] = {
        {VerseVerticalAlign::top, VerticalAlignSlot::top,
            "Upper third \u2014 verse shrinks into the top third of the screen"},
        {VerseVerticalAlign::middle, VerticalAlignSlot::fill, "Regular \u2014 full-screen verse"},
        {VerseVerticalAlign::bottom, VerticalAlignSlot::bottom,
            "Lower third \u2014 verse shrinks into the bottom third of the screen"},
    };
    ProviderContainer* c = &container;
    for (const Def& def : defs) {
        const VerseVerticalAlign value = def.value;
        auto* segment = new AlignSegment(
            value, def.icon, QString::fromUtf8(def.tooltip), isDark,
            [c, value] {
                DisplaySettingsNotifier& notifier = c->read(displaySettingsNotifierProvider);
                // The whole settings object is copied and only the alignment replaced, so the
                // other settings are written back unchanged.
                DisplaySettings settings = notifier.state();
                settings.verse.verticalAlign = value;
                notifier.update(settings);
            },
            this);
        row->addWidget(segment);
        m_segments.append(segment);
    }
    const auto refresh = [this] {
        const VerseVerticalAlign now
            = m_container.read(displaySettingsNotifierProvider).state().verse.verticalAlign;
        // Segments are matched to values by index, so this order must stay the same as in `defs`
        // above.
        const VerseVerticalAlign values[]
            = {VerseVerticalAlign::top, VerseVerticalAlign::middle, VerseVerticalAlign::bottom};
        for (int i = 0; i < m_segments.size(); ++i)
            static_cast<AlignSegment*>(m_segments[i])->setSelected(values[i] == now);
    };
    m_sub = container.listen(displaySettingsNotifierProvider, this, refresh);
    refresh();
}

void VerseAlignPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(dividerColor(m_isDark)), 1));
    painter.setBrush(qcolor(withAlpha(m_isDark ? white : black, 0.04)));
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the height turns both ends into half circles at any size.
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// ---- ContextReaderColumn ----

ContextReaderColumn::ContextReaderColumn(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("contextReaderColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new ContextHeaderStrip(isDark, this);
    auto* row = new QHBoxLayout(strip);
    // These margins and the spacing of 8 are repeated as plain numbers in fitHeader; change them
    // together.
    row->setContentsMargins(12, 0, 8, 0);
    row->setSpacing(8);
    m_title = new ElidedLabel(QString(), strip);
    m_title->setObjectName(QStringLiteral("readerTitle"));
    TextScale::applyStyle(m_title,
        AppTypography::label({.fontSize = 13, .fontWeight = 700}).withColor(textColor(isDark)));
    row->addWidget(m_title, 1);
    m_pill = new VerseAlignPill(container, isDark, strip);
    row->addWidget(m_pill);
    m_toggle = new StrongsModeToggle(container, isDark ? white : black, strip);
    row->addWidget(m_toggle);
    layout->addWidget(strip);

    auto* body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    m_hint = new QLabel(QString::fromLatin1(kNothingLoaded), body);
    m_hint->setObjectName(QStringLiteral("readerHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_hint->setMargin(16);
    TextScale::applyStyle(
        m_hint, AppTypography::body({.fontSize = 14}).withColor(mutedColor(isDark)));
    m_list = new ContextVerseList(container, isDark, body);
    m_stack->addWidget(m_hint);
    m_stack->addWidget(m_list);
    layout->addWidget(body, 1);
    m_versesSub = container.listen(versesControllerProvider, this, [this] { refresh(); });
    m_stageSub = container.listen(
        stageControllerProvider, this, [this](const StageState& a, const StageState& b) {
            // The title depends on the previewed verse, so other stage changes are ignored.
            if (a.preview.verse != b.preview.verse)
                refresh();
        });
    m_modeSub = container.listen(strongsModeProvider, this, [this] { refresh(); });
    refresh();
}

// Builds the header text. A preview in the loaded chapter wins, since it can name a range: John 3,
// verses 16 to 18, in KJV gives "John 3:16-18 (KJV)". A preview from another chapter is ignored,
// and the selected verse, if there is one, is named instead.
QString ContextReaderColumn::titleFor(
    const VersesState& s, const std::optional<VerseRef>& previewVerse)
{
    if (!s.loadedBook || !s.loadedChapter)
        return QStringLiteral("Context");
    QString title;
    if (previewVerse && previewVerse->book == *s.loadedBook
        && previewVerse->chapter == *s.loadedChapter) {
        title = QStringLiteral("%1 %2:%3")
                    .arg(*s.loadedBook)
                    .arg(*s.loadedChapter)
                    .arg(previewVerse->verse);
        // An end that is missing or not beyond the start is left out, so a single verse does not
        // read as "16-16".
        if (previewVerse->verseEnd && *previewVerse->verseEnd > previewVerse->verse)
            title += QStringLiteral("-%1").arg(*previewVerse->verseEnd);
    } else {
        title = QStringLiteral("%1 %2").arg(*s.loadedBook).arg(*s.loadedChapter);
        if (s.selectedVerse)
            title += QStringLiteral(":%1").arg(*s.selectedVerse);
    }
    if (s.loadedVersion)
        title += QStringLiteral(" (") + *s.loadedVersion + QStringLiteral(")");
    return title;
}

QString ContextReaderColumn::title() const
{
    return m_title->text();
}

bool ContextReaderColumn::showsHint() const
{
    return m_stack->currentWidget() == m_hint;
}

// Sets title, switch and page from current state, so it can be called from any of the
// subscriptions. The header is fitted last because the room it needs depends on the new title.
void ContextReaderColumn::refresh()
{
    const VersesState& s = m_container.read(versesControllerProvider).state();
    m_title->setText(titleFor(s, m_container.read(stageControllerProvider).state().preview.verse));
    // The switch is shown only while Strong's mode is off.
    m_toggle->setVisible(!m_container.read(strongsModeProvider).state());
    m_stack->setCurrentWidget(
        s.loadedBook && s.loadedChapter ? static_cast<QWidget*>(m_list) : m_hint);
    fitHeader();
}

void ContextReaderColumn::fitHeader()
{
    // A narrow reader keeps its passage name whole: the Strong's switch gives up its words
    // first (they stay in its tooltip).
    const int title = m_title->fontMetrics().horizontalAdvance(m_title->text());
    // Adds up the strip from left to right: margin 12, title, gap 8, pill, gap 8, switch with its
    // words, margin 8. A title of 200, a pill of 70 and a switch of 120 need 426, so at 425 the
    // words are hidden.
    const int withWords
        = 12 + title + 8 + m_pill->sizeHint().width() + 8 + m_toggle->fullWidth() + 8;
    m_toggle->setLabelShown(width() >= withWords);
}

// A new width can change whether the words fit, even though the title stays the same.
void ContextReaderColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeader();
}

void ContextReaderColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(AppTheme::forBrightness(m_isDark).card.color));
}
