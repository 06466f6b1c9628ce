/*
 * Shows detected songs as a list of painted cards, or a single status line when there are none. A
 * change in the detection controller's state reaches refresh(), which copies the matches into the
 * list model, rewrites the status text and picks the page of the stack. The delegate's static
 * rectangles for the card, badge and dismiss button serve painting and hit tests alike, so the
 * drawing and the active areas move together. A tap travels from the list's release handler to
 * onListClicked(), which either dismisses the match through the controller or selects the song and
 * switches tabs.
 */
#include "features/transcription/widgets/song_detection_view.h"

#include "core/providers/bottom_tabs_provider.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/icon_assets.h"
#include "core/ui/text_scale.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/transcription/providers/songs_detection_controller.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>

using namespace AppColors;

namespace {

const QString kDismissTooltip = QStringLiteral("Dismiss this card");
const QString kGuessNote = QStringLiteral("Built-in hymn — not in your library");
// The badge is the share of one line of a built-in hymn heard word for word, not a certainty.
const QString kBadgeTooltip
    = QStringLiteral("How much of a line of the built-in hymn was heard, word for word");

// cardHeight() measures with this font and paint() draws with it, which keeps the reserved height
// and the painted title in step.
QFont titleFont(double scale)
{
    return AppTypography::label({.fontSize = 14, .fontWeight = 700}).toFont(scale);
}

QFont badgeFont(double scale)
{
    return AppTypography::label({.fontSize = 12, .fontWeight = 700}).toFont(scale);
}

QFont lineFont(double scale)
{
    QFont font = AppTypography::body({.fontSize = 13}).toFont(scale);
    font.setItalic(true);
    return font;
}

// The confidence as a whole percentage, halves away from zero.
QString percentOf(double confidence)
{
    return QString::number(std::lround(confidence * 100)) + QLatin1Char('%');
}

QString titleOf(const Song& song)
{
    // An author that is set but empty counts as missing, so the title does not end in a dangling
    // separator.
    if (song.author && !song.author->isEmpty())
        return song.title + QStringLiteral("  ·  ") + *song.author;
    return song.title;
}

// At most two lines of `text` in `box`, the second cut with an ellipsis.
void drawTwoLines(QPainter& painter, const QRect& box, const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int start = 0;
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before textLength() is read, since it decides where the line
        // wraps.
        line.setLineWidth(box.width());
        start = line.textStart();
        lines.append(text.mid(start, line.textLength()).trimmed());
    }
    layout.endLayout();
    // The second line is rebuilt from everything after the first break, not just from what the
    // layout fitted on it. That way the ellipsis appears when text is left over, and a text that
    // ends on the second line stays whole. After the loop `start` still holds the offset of the
    // last line laid out.
    if (lines.size() == 2)
        lines[1] = metrics.elidedText(text.mid(start), Qt::ElideRight, box.width());
    int y = box.top();
    for (const QString& line : lines) {
        painter.drawText(QRect(box.left(), y, box.width(), metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

} // namespace

// ---- SongMatchListModel ----

SongMatchListModel::SongMatchListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

// Replaces the whole list in the order given, without sorting. The reset makes attached views drop
// their old indexes, so a row number kept from before the call may mean another match afterwards.
void SongMatchListModel::setMatches(const QList<SongMatchDisplay>& matches)
{
    beginResetModel();
    m_matches = matches;
    endResetModel();
}

int SongMatchListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_matches.size());
}

QVariant SongMatchListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_matches.size())
        return {};
    if (role == Qt::DisplayRole)
        return titleOf(m_matches.at(index.row()).song);
    return {};
}

// ---- SongMatchCardDelegate ----

SongMatchCardDelegate::SongMatchCardDelegate(
    const SongMatchListModel& model, bool isDark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_isDark(isDark)
{ }

// Room for two text lines is reserved even when the text fills one, so the height depends on the
// scale and not on the match. With a title 17 px high and a text line of 16 px height and spacing,
// it is 10 + 24 + 4 + 16 + 16 + 10 = 80. The list's uniform item sizes rely on this.
int SongMatchCardDelegate::cardHeight(double scale)
{
    const QFontMetrics title(titleFont(scale));
    const QFontMetrics line(lineFont(scale));
    return kPadding + std::max(kDismissSize, title.height()) + 4 + line.lineSpacing()
        + line.height() + kPadding;
}

// The card leaves out the kGap strip that sizeHint() adds at the bottom of each item, which is how
// a tap between two cards can be told from a tap on one.
QRect SongMatchCardDelegate::cardRect(const QRect& itemRect, double scale)
{
    return QRect(itemRect.left(), itemRect.top(), itemRect.width(), cardHeight(scale));
}

QRect SongMatchCardDelegate::dismissRect(const QRect& itemRect, double scale)
{
    const QRect card = cardRect(itemRect, scale);
    // QRect::right() is the last pixel inside the rectangle, not the one after it. For an item at
    // 0,0 that is 300 wide, right() is 299, so the button starts at x = 299 - 10 + 3 - 24 = 268
    // and y = 10 - 2 = 8.
    return QRect(card.right() - kPadding + 3 - kDismissSize, card.top() + kPadding - 2,
        kDismissSize, kDismissSize);
}

// The width follows the percentage text, so a hit test must pass the same confidence that was
// painted. If the dismiss button starts at x = 268 and the text is 26 px wide, the badge is 26 +
// 14 = 40 wide and starts at 268 - 6 - 40 = 222.
QRect SongMatchCardDelegate::badgeRect(const QRect& itemRect, double scale, double confidence)
{
    const QRect dismiss = dismissRect(itemRect, scale);
    const QFontMetrics badgeMetrics(badgeFont(scale));
    const int badgeWidth = badgeMetrics.horizontalAdvance(percentOf(confidence)) + 14;
    const int badgeHeight = badgeMetrics.height() + 4;
    return QRect(dismiss.left() - 6 - badgeWidth, dismiss.center().y() - badgeHeight / 2 + 1,
        badgeWidth, badgeHeight);
}

QSize SongMatchCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), cardHeight(TextScale::scaleFor(option.widget)) + kGap};
}

void SongMatchCardDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // matchAt() needs a row that exists, so an index beyond the current matches is skipped before
    // it is used.
    if (index.row() >= m_model.rowCount())
        return;
    const SongMatchDisplay& match = m_model.matchAt(index.row());
    const bool dark = m_isDark;
    const double scale = TextScale::scaleFor(option.widget);
    const double ratio = painter->device()->devicePixelRatioF();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const QRect card = cardRect(option.rect, scale);
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->setPen(QPen(qcolor(dark ? slate700 : slate200), 1));
    painter->setBrush(
        qcolor(hovered ? (dark ? slate800 : slate50) : withAlpha(dark ? slate900 : white, 0.6)));
    // A 1 px pen is centred on its path. Moving the path in by half a pixel puts the border on
    // whole pixels and keeps it inside the card.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    const QRect dismiss = dismissRect(option.rect, scale);
    // The cross is drawn 14 px wide inside the 24 px button; the margin around it still belongs to
    // the tap area.
    AppIcon::paintIcon(*painter, QRectF(dismiss).adjusted(5, 5, -5, -5),
        QString::fromLatin1(IconAssets::kClose), dark ? slate400 : slate500, ratio);

    // The confidence badge, left of the dismiss button.
    const QFont badge = badgeFont(scale);
    const QString percent = percentOf(match.confidence);
    const QRect badgeBox = badgeRect(option.rect, scale, match.confidence);
    const int badgeHeight = badgeBox.height();
    const QRgb tint = confidenceGradient(match.confidence);
    painter->setPen(QPen(qcolor(withAlpha(tint, 0.5)), 1));
    painter->setBrush(qcolor(withAlpha(tint, dark ? 0.2 : 0.14)));
    // A corner radius of half the height gives the badge fully rounded ends.
    painter->drawRoundedRect(
        QRectF(badgeBox).adjusted(0.5, 0.5, -0.5, -0.5), badgeHeight / 2.0, badgeHeight / 2.0);
    painter->setFont(badge);
    painter->setPen(qcolor(confidenceGradientText(match.confidence, dark)));
    painter->drawText(badgeBox, Qt::AlignCenter, percent);

    const int left = card.left() + kPadding + 2;
    const QFont title = titleFont(scale);
    // The title ends 8 px before the badge, so a wider percentage leaves it less room. With the
    // text edge at 12 and the badge at 222, the title gets 222 - 8 - 12 = 202 px before it is
    // elided.
    const QRect titleBox(left, dismiss.top(), badgeBox.left() - 8 - left, dismiss.height());
    painter->setFont(title);
    painter->setPen(qcolor(dark ? slate200 : slate800));
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(title).elidedText(titleOf(match.song), Qt::ElideRight, titleBox.width()));

    const QFont line = lineFont(scale);
    // bottom() is the last pixel row of the title box, so adding 5 leaves the 4 px gap that
    // cardHeight() counts.
    const QRect lineBox(left, titleBox.bottom() + 5, card.right() - kPadding - left,
        QFontMetrics(line).lineSpacing() * 2);
    painter->setFont(line);
    // A library match quotes the line that was heard, with line breaks and runs of spaces folded
    // into single spaces so that the wrapping is left to drawTwoLines(). A match outside the
    // library gets the fixed note in amber.
    if (match.inLibrary) {
        painter->setPen(qcolor(dark ? slate300 : slate600));
        drawTwoLines(*painter, lineBox,
            QLatin1Char('"') + match.matchedLine.value_or(QString()).simplified()
                + QLatin1Char('"'),
            line);
    } else {
        painter->setPen(qcolor(dark ? amberSoft : amber));
        drawTwoLines(*painter, lineBox, kGuessNote, line);
    }
    painter->restore();
}

// ---- SongDetectionView ----

namespace {

// The card list: a tap on the dismiss button dismisses, anywhere else on the card opens.
class SongMatchListView : public QListView {
public:
    explicit SongMatchListView(QWidget* parent)
        : QListView(parent)
    {
        // The bottom margin is 0 because each item already ends in its own gap.
        setViewportMargins(8, 8, 8, 0);
    }
    std::function<void(const QPoint&)> onTap;
    std::function<double(int row)> confidenceOf;

protected:
    // Presses and double clicks are swallowed without calling the base class, so QListView starts
    // no selection, drag or edit of its own. Opening and dismissing hang on the release alone.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        // The position is in viewport coordinates, the same ones indexAt() and visualRect() use,
        // so onListClicked() can use it without mapping.
        if (event->button() == Qt::LeftButton && onTap)
            onTap(event->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        viewport()->setCursor(index.isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        QListView::mouseMoveEvent(event);
    }
    bool viewportEvent(QEvent* event) override
    {
        // Dismiss button and badge are painted areas, not widgets, so their tooltips are found by
        // testing the pointer against the delegate's rectangles. Elsewhere a tooltip still showing
        // is hidden. Returning true keeps the base class from handling the event as well.
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = indexAt(help->pos());
            const double scale = TextScale::scaleFor(this);
            if (index.isValid()
                && SongMatchCardDelegate::dismissRect(visualRect(index), scale)
                       .contains(help->pos())) {
                QToolTip::showText(help->globalPos(), kDismissTooltip, viewport());
            } else if (index.isValid() && confidenceOf
                && SongMatchCardDelegate::badgeRect(
                    visualRect(index), scale, confidenceOf(index.row()))
                       .contains(help->pos())) {
                QToolTip::showText(help->globalPos(), kBadgeTooltip, viewport());
            } else {
                QToolTip::hideText();
            }
            return true;
        }
        return QListView::viewportEvent(event);
    }
};

} // namespace

// The model exists before the body runs because the delegate takes a reference to it. The list,
// the label and the stack must all be set up before the closing refresh(), which uses each of
// them.
SongDetectionView::SongDetectionView(
    ProviderContainer& container, bool isDark, bool isListening, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_isListening(isListening)
    , m_model(new SongMatchListModel(this))
    , m_status(new QLabel(this))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("songDetectionView"));
    auto* list = new SongMatchListView(this);
    m_list = list;
    list->setObjectName(QStringLiteral("songMatchList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFocusPolicy(Qt::NoFocus);
    list->setUniformItemSizes(true);
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change on plain hovering.
    list->setMouseTracking(true);
    list->setAutoFillBackground(false);
    list->viewport()->setAutoFillBackground(false);
    list->setItemDelegate(new SongMatchCardDelegate(*m_model, isDark, list));
    list->setModel(m_model);
    list->onTap = [this](const QPoint& point) { onListClicked(point); };
    list->confidenceOf = [this](int row) { return m_model->matchAt(row).confidence; };

    m_status->setObjectName(QStringLiteral("songDetectionStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    QFont statusFont = AppTypography::body({.fontSize = 13}).toFont(1.0);
    m_status->setFont(statusFont);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, qcolor(isDark ? slate400 : slate500));
    m_status->setPalette(palette);

    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_status);
    m_stack->addWidget(m_list);

    m_subscriptions.push_back(
        container.listen(songsDetectionControllerProvider, this, [this] { refresh(); }));
    refresh();
}

SongDetectionView::~SongDetectionView() = default;

// An unchanged value returns early, which spares the list a model reset.
void SongDetectionView::setListening(bool listening)
{
    if (listening == m_isListening)
        return;
    m_isListening = listening;
    refresh();
}

// Not listening takes precedence: even with a cycle still active, the text asks the user to tap
// Start.
QString SongDetectionView::statusText() const
{
    if (!m_isListening)
        return QStringLiteral("Tap Start to begin detecting.");
    if (m_container.read(songsDetectionControllerProvider).state().cycleActive)
        return QStringLiteral("Listening for songs… analysing");
    return QStringLiteral("Listening for songs…");
}

void SongDetectionView::refresh()
{
    const SongsDetectionState& state = m_container.read(songsDetectionControllerProvider).state();
    m_model->setMatches(state.matches);
    m_status->setText(statusText());
    // The cast gives both branches of the conditional a common type; QLabel* and QListView* have
    // none by themselves.
    m_stack->setCurrentWidget(state.matches.isEmpty() ? static_cast<QWidget*>(m_status) : m_list);
}

void SongDetectionView::onListClicked(const QPoint& point)
{
    const QModelIndex index = m_list->indexAt(point);
    if (!index.isValid())
        return;
    const double scale = TextScale::scaleFor(m_list);
    const QRect item = m_list->visualRect(index);
    // indexAt() also finds an item when the point lies in the gap below its card. Such a tap does
    // nothing.
    if (!SongMatchCardDelegate::cardRect(item, scale).contains(point))
        return;
    // The match is copied on purpose: dismissing can change the controller's state, and the
    // refresh() that follows replaces the model's list, which would leave a reference dangling.
    const SongMatchDisplay match = m_model->matchAt(index.row());
    if (SongMatchCardDelegate::dismissRect(item, scale).contains(point)) {
        m_container.read(songsDetectionControllerProvider).dismiss(match);
        return;
    }
    openInSongsPanel(match);
}

void SongDetectionView::openInSongsPanel(const SongMatchDisplay& match)
{
    // A service guess is not in the library: there is nothing to open.
    if (!match.song.id)
        return;
    // The song is selected before the tab changes, so the selection is already in place when the
    // Songs tab comes forward.
    m_container.read(selectedSongIdProvider).set(*match.song.id);
    m_container.read(bottomTabsProvider).setActive(BottomTab::songs);
}
