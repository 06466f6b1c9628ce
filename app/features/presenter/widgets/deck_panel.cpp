/*
 * Shows the deck as a titled card with a scrolling list and turns clicks on its rows into calls on
 * the verses controller. DeckPanel listens to the verses and stage controllers, builds rows from
 * their state with deckRowsOf and hands them to the model, whose signals make the list scroll or
 * fade row colours. The delegate owns the row geometry, and painting and hit testing both take it
 * from there, so a button is hit where it is drawn. Clicks do not edit the model: the controller's
 * state changes and the rows come back through DeckPanel::refresh().
 */
#include "features/presenter/widgets/deck_panel.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/copied_verse_provider.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/curves.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/icon_assets.h"
#include "core/ui/panel_card.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "features/presenter/models/deck_list_model.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <cmath>

using namespace AppColors;

namespace {

// The list's left, top and right margin. The bottom margin is 0, since each item already ends with
// the delegate's kGap.
constexpr int kListPadding = 8;

// The fill at activeness 1. It is translucent, so what lies behind the list tints the card.
QRgb activeFill(bool dark)
{
    return withAlpha(dark ? sky : skyLight, 0.18);
}

} // namespace

// ---- DeckRowDelegate ----

DeckRowDelegate::DeckRowDelegate(bool isDark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_isDark(isDark)
{ }

// An item is kCardHeight + kGap = 66 px high and its card takes the upper 60. The lower 6 px
// belong to the item but not to the card, so zoneAt() gives none there.
QRect DeckRowDelegate::cardRect(const QRect& itemRect)
{
    return QRect(itemRect.left(), itemRect.top(), itemRect.width(), kCardHeight);
}

// Buttons are counted from the right edge in steps of kButtonSize + 2 = 26 px. For an item at x 0
// that is 300 wide, card.right() is 299, so remove spans x 268 to 291, copy 242 to 265 and send to
// live 216 to 239, with y from 8 to 31.
QRect DeckRowDelegate::buttonRect(const QRect& itemRect, Zone zone)
{
    const QRect card = cardRect(itemRect);
    const int top = card.top() + kPadding;
    // Right to left: remove, copy, send to live.
    int slot = 0;
    // Zones without a button give a null rectangle, which contains no point.
    if (zone == Zone::copy)
        slot = 1;
    else if (zone == Zone::sendToLive)
        slot = 2;
    else if (zone != Zone::remove)
        return {};
    // QRect::right() is left + width - 1, hence the + 1 to get the edge just past the last pixel.
    const int right = card.right() - kPadding + 1 - slot * (kButtonSize + 2);
    return QRect(right - kButtonSize, top, kButtonSize, kButtonSize);
}

// Buttons are tested before the card because they lie on it. The answer depends on the active
// flag, so callers must pass the flag the row is painted with.
DeckRowDelegate::Zone DeckRowDelegate::zoneAt(
    const QRect& itemRect, bool active, const QPoint& point)
{
    if (!cardRect(itemRect).contains(point))
        return Zone::none;
    for (Zone zone : {Zone::remove, Zone::copy, Zone::sendToLive}) {
        // An inactive row does not draw copy and send to live, so a point where they would be
        // counts as the card.
        if (zone != Zone::remove && !active)
            continue;
        if (buttonRect(itemRect, zone).contains(point))
            return zone;
    }
    return Zone::card;
}

// Card and none have no text; viewportEvent() takes the empty string as the sign to hide the
// tooltip.
QString DeckRowDelegate::tooltipOf(Zone zone)
{
    switch (zone) {
    case Zone::sendToLive:
        return QStringLiteral("Send to Live");
    case Zone::copy:
        return QStringLiteral("Copy to clipboard");
    case Zone::remove:
        return QStringLiteral("Remove from deck");
    default:
        return {};
    }
}

// The height is the same for every row, which setUniformItemSizes(true) in the list relies on.
QSize DeckRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), kCardHeight + kGap};
}

void DeckRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool dark = m_isDark;
    const bool active = index.data(DeckListModel::activeRole).toBool();
    const double scale = TextScale::scaleFor(option.widget);
    // The view paints its rows with one painter, so pen, brush, font and render hints are put back
    // at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The half pixel inset puts the 1 px border on pixel centres, which keeps it sharp with
    // antialiasing and inside the card.
    const QRectF card = QRectF(cardRect(option.rect)).adjusted(0.5, 0.5, -0.5, -0.5);
    // A row in the middle of a fade has its own value; the others fall back to 0 or 1 from their
    // flag. At t = 0.5 border and fill are both halfway between the two looks.
    const double t = m_activeness.value(index.row(), active ? 1.0 : 0.0);
    painter->setPen(QPen(qcolor(lerp(dark ? slate700 : slate200, withAlpha(sky, 0.4), t)), 1));
    painter->setBrush(qcolor(lerp(withAlpha(dark ? slate900 : white, 0.6), activeFill(dark), t)));
    painter->drawRoundedRect(card, kRadius, kRadius);

    const QRgb strong = dark ? slate200 : slate800;
    const QRgb muted = dark ? slate400 : slate500;

    // The 1-based position, centred in its narrow column.
    const QRect indexBox(option.rect.left() + 4, option.rect.top(), kIndexWidth, kCardHeight);
    painter->setFont(AppTypography::label({.fontSize = 13, .fontWeight = 700}).toFont(scale));
    painter->setPen(qcolor(muted));
    painter->drawText(indexBox, Qt::AlignCenter, QString::number(index.row() + 1));

    const int textLeft = indexBox.right() + 6;
    const QRect remove = buttonRect(option.rect, Zone::remove);
    // The title ends before the leftmost button the row draws. In an item 300 wide the text starts
    // at x 37, so an active row has 216 - 6 - 37 = 173 px for the title and an inactive one 268 -
    // 6 - 37 = 225.
    const int buttonsLeft
        = active ? buttonRect(option.rect, Zone::sendToLive).left() : remove.left();
    const QRect titleBox(textLeft, remove.top(), buttonsLeft - 6 - textLeft, kButtonSize);
    const QFont titleFont = AppTypography::verseReference().toFont(scale);
    painter->setFont(titleFont);
    painter->setPen(qcolor(strong));
    const QString title = QFontMetrics(titleFont).elidedText(
        index.data(DeckListModel::titleRole).toString(), Qt::ElideRight, titleBox.width());
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, title);

    const double ratio = painter->device()->devicePixelRatioF();
    if (active) {
        // The 24 px button area shrinks to a disc of 20 px, and the play icon inside it to 10 px.
        // The whole 24 px still take the click.
        const QRectF live
            = QRectF(buttonRect(option.rect, Zone::sendToLive)).adjusted(2, 2, -2, -2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(green));
        painter->drawEllipse(live);
        AppIcon::paintIcon(*painter, live.adjusted(5, 5, -5, -5),
            QString::fromLatin1(IconAssets::kPlay), white, ratio);
        AppIcon::paintIcon(*painter,
            QRectF(buttonRect(option.rect, Zone::copy)).adjusted(4, 4, -4, -4),
            QString::fromLatin1(IconAssets::kCopy), muted, ratio);
    }
    AppIcon::paintIcon(*painter, QRectF(remove).adjusted(4, 4, -4, -4),
        QString::fromLatin1(IconAssets::kClose), muted, ratio);

    // Starts 3 px under the last pixel row of the title: the title ends at y 31, so the subtitle
    // spans y 34 to 53 of the 60 px card.
    const QRect subtitleBox(
        textLeft, titleBox.bottom() + 3, cardRect(option.rect).right() - kPadding - textLeft, 20);
    const QFont subtitleFont = AppTypography::body({.fontSize = 13}).toFont(scale);
    painter->setFont(subtitleFont);
    painter->setPen(qcolor(muted));
    QString subtitle = index.data(DeckListModel::subtitleRole).toString();
    // A line break in the text would make drawText() start a second line, and the box has room for
    // one.
    subtitle.replace(QLatin1Char('\n'), QLatin1Char(' '));
    painter->drawText(subtitleBox, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(subtitleFont).elidedText(subtitle, Qt::ElideRight, subtitleBox.width()));
    painter->restore();
}

// ---- DeckListView ----

DeckListView::DeckListView(
    ProviderContainer& container, DeckListModel* model, bool isDark, QWidget* parent)
    : QListView(parent)
    , m_container(container)
    , m_model(model)
    , m_clock(container.read(clockProvider))
    , m_scroll(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("deckList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolling by pixel makes the scroll bar's value a pixel offset, which the animated scroll
    // needs to move smoothly; by item it would jump from row to row.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click in the list leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(true);
    // Without tracking, move events come only while a button is held and the pointing hand cursor
    // would not follow the mouse.
    setMouseTracking(true);
    setViewportMargins(kListPadding, kListPadding, kListPadding, 0);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The view does not take ownership of a delegate, so the delegate gets the view as its parent.
    setItemDelegate(new DeckRowDelegate(isDark, this));
    setModel(model);

    m_scroll->setDuration(kScrollMs);
    m_scroll->setEasingCurve(Curves::easeOut());
    // The end is read at every step: the view lays the new rows out after the scroll began.
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        QScrollBar* bar = verticalScrollBar();
        // From offset 100 with a maximum of 400, half progress gives 250. If the maximum grows to
        // 466 on the way, the same formula gives 283, and progress 1 lands on the new end.
        bar->setValue(
            int(std::lround(m_scrollFrom + (bar->maximum() - m_scrollFrom) * value.toDouble())));
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
        // After the frame that lays the new rows out, so the end is where it will be.
        QTimer::singleShot(0, this, [this] { scrollToEndAnimated(); });
    });
    m_activeFade = new QVariantAnimation(this);
    m_activeFade->setDuration(kActiveFadeMs);
    m_activeFade->setStartValue(0.0);
    m_activeFade->setEndValue(1.0);
    auto* delegate = static_cast<DeckRowDelegate*>(itemDelegate());
    connect(m_activeFade, &QVariantAnimation::valueChanged, this,
        [this, delegate](const QVariant& value) {
            // Each step works out all fading rows afresh from their start value and the flag they
            // are heading for. A row that starts at 0.25 and becomes active is at 0.625 when the
            // animation is at 0.5.
            QHash<int, double> activeness;
            for (auto it = m_fadeFrom.cbegin(); it != m_fadeFrom.cend(); ++it) {
                const double to = it.key() < m_drawnActive.size() && m_drawnActive[it.key()];
                activeness.insert(it.key(), it.value() + (to - it.value()) * value.toDouble());
            }
            delegate->setActiveness(std::move(activeness));
            viewport()->update();
        });
    // Runs when the fade reaches its end, not when stop() cuts it short. Clearing both maps lets
    // the rows be drawn from their flags again.
    connect(m_activeFade, &QVariantAnimation::finished, this, [this, delegate] {
        m_fadeFrom.clear();
        delegate->setActiveness({});
        viewport()->update();
    });
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { fadeActiveRows(); });
    // Rows that move take their new places at once: only rows that stay fade.
    const auto restart = [this, delegate] {
        // The fade is keyed by row number, and after an insertion or removal a number can mean
        // another row. So the fade is dropped and the flags are recorded anew.
        m_activeFade->stop();
        m_fadeFrom.clear();
        delegate->setActiveness({});
        m_drawnActive.clear();
        for (const DeckRow& row : m_model->rows())
            m_drawnActive.append(row.active);
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, restart);
    connect(model, &QAbstractItemModel::rowsRemoved, this, restart);
    connect(model, &QAbstractItemModel::modelReset, this, restart);
    // The model may already hold rows when the list is built. Without this first record
    // fadeActiveRows() would find a size that does not match and return.
    restart();
    // The row is taken out before tap() runs, so m_pendingRow is back at -1, meaning no row waits,
    // whatever the tap sets off.
    m_pendingTap = m_clock.createTimer(TimerMode::singleShot, [this] {
        const int row = std::exchange(m_pendingRow, -1);
        if (row >= 0)
            tap(row);
    });
}

// Defined here because the header only forward declares ClockTimer, and the unique_ptr needs the
// complete type to delete it.
DeckListView::~DeckListView() = default;

// The animation runs over plain progress from 0 to 1, and the pixel position is worked out at each
// step. A call during a running scroll goes on from the offset reached so far.
void DeckListView::scrollToEndAnimated()
{
    m_scroll->stop();
    m_scrollFrom = verticalScrollBar()->value();
    m_scroll->setStartValue(0.0);
    m_scroll->setEndValue(1.0);
    m_scroll->start();
}

// Compares the model's flags with those last recorded and starts one shared fade for the rows that
// differ. If the number of rows differs the record is out of date, and it is left to the restart
// step that follows insertions, removals and resets.
void DeckListView::fadeActiveRows()
{
    const QList<DeckRow>& rows = m_model->rows();
    if (m_drawnActive.size() != rows.size())
        return;
    // Where each changing row is now: mid-fade rows go on from their current colours.
    const double progress = m_activeFade->state() == QAbstractAnimation::Running
        ? m_activeFade->currentValue().toDouble()
        : 1.0;
    QHash<int, double> from;
    // A row 40 % of the way to active stands at 0.4. If its flag is now cleared, it starts from
    // 0.4 and heads for 0, with no jump in colour.
    for (int i = 0; i < rows.size(); ++i) {
        const double drawnTo = m_drawnActive[i] ? 1.0 : 0.0;
        const double now = m_fadeFrom.contains(i)
            ? m_fadeFrom[i] + (drawnTo - m_fadeFrom[i]) * progress
            : drawnTo;
        // Rows still fading are kept even if their flag is unchanged, because the shared animation
        // starts over and they need a new start value.
        if (rows[i].active != m_drawnActive[i] || m_fadeFrom.contains(i))
            from.insert(i, now);
        m_drawnActive[i] = rows[i].active;
    }
    // A change that touches no flag, such as another title, ends here without starting a fade.
    if (from.isEmpty())
        return;
    m_fadeFrom = std::move(from);
    m_activeFade->stop();
    // The rows keep their present colours until the first step of the fade.
    static_cast<DeckRowDelegate*>(itemDelegate())->setActiveness(m_fadeFrom);
    m_activeFade->start();
}

// Outside the items the row is -1. In the gap under a card the row is valid but the zone is none,
// so callers go by the zone.
std::pair<int, DeckRowDelegate::Zone> DeckListView::hit(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return {-1, DeckRowDelegate::Zone::none};
    const bool active = index.data(DeckListModel::activeRole).toBool();
    return {index.row(), DeckRowDelegate::zoneAt(visualRect(index), active, point)};
}

// The base class is not called, so its own press handling stays out; the actions here come on
// release and double click.
void DeckListView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void DeckListView::mouseMoveEvent(QMouseEvent* event)
{
    const auto [row, zone] = hit(event->position().toPoint());
    viewport()->setCursor(
        zone == DeckRowDelegate::Zone::none ? Qt::ArrowCursor : Qt::PointingHandCursor);
    event->accept();
}

void DeckListView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const auto [row, zone] = hit(event->position().toPoint());
    VersesController& verses = m_container.read(versesControllerProvider);
    switch (zone) {
    case DeckRowDelegate::Zone::card:
        // A click on the card does not act at once: the row is remembered and tap() runs from the
        // timer's callback, kDoubleTapMs = 300 ms later.
        m_pendingRow = row;
        m_pendingTap->start(std::chrono::milliseconds(kDoubleTapMs));
        break;
    case DeckRowDelegate::Zone::sendToLive:
        launch(verses.presentFromDeck(row), QStringLiteral("deck-present"));
        break;
    case DeckRowDelegate::Zone::copy:
        copy(row);
        break;
    case DeckRowDelegate::Zone::remove:
        verses.removeFromDeck(row);
        break;
    case DeckRowDelegate::Zone::none:
        break;
    }
}

void DeckListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // On a button a double click does nothing here, as buttons act on mouse release.
    const auto [row, zone] = hit(event->position().toPoint());
    if (zone != DeckRowDelegate::Zone::card)
        return;
    m_pendingTap->stop();
    m_pendingRow = -1;
    doubleTap(row);
}

bool DeckListView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto [row, zone] = hit(help->pos());
        const QString tip = DeckRowDelegate::tooltipOf(zone);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

void DeckListView::tap(int row)
{
    stage(row, /*live=*/false);
}

void DeckListView::doubleTap(int row)
{
    stage(row, /*live=*/true);
}

// A tap stages the entry in preview and a double tap sends it live; both read the row the same way.
void DeckListView::stage(int row, bool live)
{
    const VersesState& state = m_container.read(versesControllerProvider).state();
    // The deck can have become shorter while a tap waited on the timer, so the row is checked
    // against the deck of this moment.
    if (row < 0 || row >= state.deck.size())
        return;
    VersesController& verses = m_container.read(versesControllerProvider);
    // A copy, so the references into the item below stay valid even if a call changes the deck.
    const DeckItem item = state.deck.at(row);
    if (const auto* verse = std::get_if<DeckVerse>(&item)) {
        const auto& ref = verse->ref;
        if (live)
            launch(verses.presentRef(ref.book, ref.chapter, ref.verse, ref.verseEnd),
                QStringLiteral("deck-present"));
        else
            launch(verses.previewRef(ref.book, ref.chapter, ref.verse, ref.verseEnd),
                QStringLiteral("deck-preview"));
    } else if (const auto* word = std::get_if<DeckWord>(&item)) {
        // A word starts at page index 0, whereas a DeckStrongs item is sent with the tag and page
        // it holds.
        if (live)
            verses.presentWord(word->entry, 0);
        else
            verses.sendWordToPreview(word->entry, 0);
    } else {
        // The last alternative is taken without a test. A further type in DeckItem needs its own
        // branch above, or std::get throws here.
        const auto& strongs = std::get<DeckStrongs>(item);
        if (live)
            verses.presentStrongs(strongs.entry, strongs.tag, strongs.page);
        else
            verses.sendStrongsToPreview(strongs.entry, strongs.tag, strongs.page);
    }
}

// Takes the text from the model's prepared row: a verse has its copiedVerse with the text to
// paste, the other entries use copyText.
void DeckListView::copy(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const DeckRow& deckRow = m_model->row(row);
    QGuiApplication::clipboard()->setText(
        deckRow.copiedVerse ? deckRow.copiedVerse->clipText : deckRow.copyText);
    // Copying an entry without a copiedVerse does not touch the provider, so it keeps what it
    // held.
    if (deckRow.copiedVerse)
        m_container.read(copiedVerseProvider).set(deckRow.copiedVerse);
    AppNotification::success(this, QStringLiteral("Copied to clipboard"), {.durationMs = 2000});
}

// ---- DeckPanel ----

DeckPanel::DeckPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_model(new DeckListModel(this))
{
    setObjectName(QStringLiteral("deckPanel"));
    m_trailing = new QWidget();
    auto* trailing = new QHBoxLayout(m_trailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget();
    // Shows one child at a time: the placeholder for an empty deck, else the list.
    m_bodyLayout = new QStackedLayout(m_body);
    m_placeholder = placeholderText(
        QStringLiteral("Add verses or words via the +Deck button on any card."), isDark, m_body);
    m_bodyLayout->addWidget(m_placeholder);

    m_card = new PanelCard({.title = QStringLiteral("Deck"),
                               .trailing = m_trailing,
                               .child = m_body,
                               .isDark = isDark,
                               .headerHeight = kHeaderHeight},
        this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    m_subscription = container.listen(versesControllerProvider, this,
        [this](const VersesState& previous, const VersesState& next) {
            // Other changes in the verses state are frequent and do not alter the rows, so the
            // decks are compared first.
            if (previous.deck != next.deck)
                refresh();
        });
    // A row is marked when it is what preview shows.
    m_stageSub = container.listen(
        stageControllerProvider, this, [this](const StageState& previous, const StageState& next) {
            // Only the preview slot decides which row is marked, so a change in the other stage
            // state does not rebuild the rows.
            if (previous.preview.verse != next.preview.verse
                || previous.preview.word != next.preview.word
                || previous.preview.strongs != next.preview.strongs)
                refresh();
        });
    // Builds the button in its disabled form; refresh() replaces it if the deck already has
    // entries.
    rebuildClearAction(false);
    refresh();
}

void DeckPanel::rebuildClearAction(bool enabled)
{
    // The first call gets past this because m_clear is still null. Later calls with an unchanged
    // state keep the button there is.
    if (m_clear && enabled == m_clearEnabled)
        return;
    m_clearEnabled = enabled;
    delete m_clear;
    std::function<void()> onTap;
    if (enabled)
        onTap = [this] { m_container.read(versesControllerProvider).clearDeck(); };
    m_clear = new FlashIconAction({.assetPath = QString::fromLatin1(kBroomIcon),
                                      .tooltip = QStringLiteral("Clear deck"),
                                      .onTap = std::move(onTap),
                                      .color = m_isDark ? slate200 : slate700,
                                      .flashDurationMs = 700},
        m_trailing);
    m_trailing->layout()->addWidget(m_clear);
}

// Brings button, model and list in line with the current state. The list exists only while the
// deck has entries, so the code here must allow for a null m_list.
void DeckPanel::refresh()
{
    const VersesState& state = m_container.read(versesControllerProvider).state();
    const StageSlots& preview = m_container.read(stageControllerProvider).state().preview;
    const bool empty = state.deck.isEmpty();
    rebuildClearAction(!empty);
    if (empty) {
        m_model->setRows({});
        // The last entry can be removed from within the list's own mouse handler, so the list is
        // deleted later, not on the spot.
        if (m_list) {
            m_bodyLayout->setCurrentWidget(m_placeholder);
            // A fresh list for the next first item.
            m_list->deleteLater();
            m_list = nullptr;
        }
        return;
    }
    // The rows go into the model before the list is built and connected. The list thus starts with
    // them in place, without scrolling or fading.
    if (!m_list) {
        m_model->setRows(deckRowsOf(state.deck, preview));
        m_list = new DeckListView(m_container, m_model, m_isDark, m_body);
        m_bodyLayout->addWidget(m_list);
        m_bodyLayout->setCurrentWidget(m_list);
        return;
    }
    // With a list in place, the model's signals tell it whether to scroll, fade or start its
    // record over.
    m_model->setRows(deckRowsOf(state.deck, preview));
}
