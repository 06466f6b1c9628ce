/*
 * Shows the selected song as section labels and chunks of lyric lines, under a header with two
 * pills that edit the stored chunk size and alignment. The pills only report a wish: the callback
 * writes the layout provider, whose listener feeds the value back into the pills and rebuilds the
 * rows. An ordinal names a chunk across the whole song. Event filters on the list and its viewport
 * turn keys and taps into chunk references for SongStaging, and listeners on the selected and live
 * slots then refresh the frames and scroll.
 */
#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/curves.h"
#include "core/style/vertical_align_icon_painter.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/own_arrow_keys.h"
#include "core/ui/panel_card.h"
#include "core/ui/text_scale.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/songs/services/chunk_lyric_lines.h"
#include "features/songs/services/song_staging.h"
#include "features/songs/widgets/songs_panel.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleHints>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using namespace AppColors;

namespace {

constexpr int kChunkPadV = 8;
constexpr int kChunkPadH = 12;
constexpr int kHeaderTop = 12;
constexpr int kHeaderBottom = 4;

QRgb foregroundOf(bool dark)
{
    return dark ? white : black;
}

// Section labels and chunks: a chunk shows all its lines and is framed while selected or live.
class SectionDelegate final : public QStyledItemDelegate {
public:
    SectionDelegate(bool dark, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_dark(dark)
        , m_header(AppTypography::caption({.fontWeight = 700}).toFont())
        , m_chunk(AppTypography::body({.fontSize = 13}).toFont())
    { }

    // Lines are elided, never wrapped, so counting line feeds gives the height. A chunk of three
    // lines at a spacing of 16 takes 16 + 48 + 1 = 65. The extra pixel is the divider's place at
    // the top and is there even when no divider is drawn, so paint starts its text at top + 1 + 8.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.data(SongSectionsModel::HeaderRole).toBool())
            return {
                option.rect.width(), kHeaderTop + QFontMetrics(m_header).height() + kHeaderBottom};
        const int lines = int(index.data(Qt::DisplayRole).toString().count(u'\n')) + 1;
        return {
            option.rect.width(), kChunkPadV * 2 + lines * QFontMetrics(m_chunk).lineSpacing() + 1};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        const QString text = index.data(Qt::DisplayRole).toString();
        if (index.data(SongSectionsModel::HeaderRole).toBool()) {
            painter->setFont(m_header);
            painter->setPen(qcolor(m_dark ? slate400 : slate500));
            painter->drawText(row.adjusted(kChunkPadH, kHeaderTop, -kChunkPadH, -kHeaderBottom),
                Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(m_header).elidedText(
                    text, Qt::ElideRight, row.width() - 2 * kChunkPadH));
            painter->restore();
            return;
        }
        if (index.data(SongSectionsModel::DividerAboveRole).toBool()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(qcolor(m_dark ? slate700 : slate200));
            painter->drawRect(QRect(row.left(), row.top(), row.width(), 1));
        }
        if (index.data(SongSectionsModel::HighlightRole).toBool()) {
            painter->setPen(QPen(qcolor(withAlpha(sky, 0.4)), 1));
            painter->setBrush(qcolor(withAlpha(m_dark ? sky : 0xFF7DD3FC, 0.18)));
            // The half-pixel insets put the one-pixel pen on whole pixels, and the inset at the
            // top keeps the frame clear of the divider.
            painter->drawRoundedRect(QRectF(row).adjusted(4.5, 2.5, -4.5, -1.5), 6, 6);
        }
        painter->setFont(m_chunk);
        painter->setPen(qcolor(m_dark ? slate50 : slate900));
        const QFontMetrics metrics(m_chunk);
        int y = row.top() + 1 + kChunkPadV;
        for (const QString& line : text.split(u'\n')) {
            painter->drawText(
                QRect(row.left() + kChunkPadH, y, row.width() - 2 * kChunkPadH, metrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                metrics.elidedText(line, Qt::ElideRight, row.width() - 2 * kChunkPadH));
            y += metrics.lineSpacing();
        }
        painter->restore();
    }

private:
    bool m_dark;
    QFont m_header;
    QFont m_chunk;
};

struct AlignmentSegment {
    SongChunkAlignment value;
    VerticalAlignSlot slot;
    const char* tooltip;
};

// The entries have to stand in the numeric order of SongChunkAlignment: SongAlignmentPill::event
// indexes this table with int(m_value), and segmentRect places a button by the same number. A
// further alignment also needs room in sizeHint, which counts four segments.
constexpr AlignmentSegment kSegments[] = {
    {SongChunkAlignment::top, VerticalAlignSlot::top, "Pin lyrics to the top of the live screen"},
    {SongChunkAlignment::middle, VerticalAlignSlot::middle,
        "Vertically centred at natural line size"},
    {SongChunkAlignment::lowerThirds, VerticalAlignSlot::bottom,
        "Lower-thirds \u2014 anchored to the bottom third"},
    {SongChunkAlignment::fill, VerticalAlignSlot::fill,
        "Fill \u2014 scale up to consume the entire viewport"},
};

// Half a pixel is taken off each side so that the one-pixel outline stays sharp and inside the
// widget. At a height of 30 the frame is 29 high and the radius 14.5, which gives half-circle
// ends.
void paintPillFrame(QPainter& painter, const QRectF& rect, QRgb foreground)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(dimmed(foreground)), 1));
    painter.setBrush(qcolor(withAlpha(sky, 0.22)));
    const QRectF frame = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
}

} // namespace

// Ordinals run on through all sections, while labels carry -1 and use up no number. If
// chunkLyricLines cuts a labelled verse into two chunks and a labelled chorus into one, the rows
// are label, 0, 1, label, 2. A missing or empty label adds no row. Ordinals depend on
// linesPerChunk: with another value the same number can stand for other text.
QList<SongSectionItem> songSectionItems(const QList<SongSection>& sections, int linesPerChunk)
{
    QList<SongSectionItem> items;
    int ordinal = 0;
    for (const SongSection& section : sections) {
        if (section.label && !section.label->isEmpty())
            items.append({.isHeader = true, .text = *section.label, .ordinal = -1});
        for (const QString& chunk : chunkLyricLines(section.text, linesPerChunk))
            items.append({.isHeader = false, .text = chunk, .ordinal = ordinal++});
    }
    return items;
}

// --- SongSectionsModel -------------------------------------------------------------------------

void SongSectionsModel::setItems(QList<SongSectionItem> items)
{
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

// The set is kept apart from the items and outlasts setItems, so rebuild refreshes it after new
// rows. A changed set announces all rows, for HighlightRole alone, instead of working out which
// frames came and went.
void SongSectionsModel::setHighlighted(QSet<int> ordinals)
{
    if (ordinals == m_highlighted)
        return;
    m_highlighted = std::move(ordinals);
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1), {HighlightRole});
}

// One more than the highest ordinal, since songSectionItems numbers the chunks from 0 without
// gaps; onKey relies on that for its range.
int SongSectionsModel::chunkCount() const
{
    int count = 0;
    for (const SongSectionItem& item : m_items)
        count += item.isHeader ? 0 : 1;
    return count;
}

// Labels shift rows against ordinals: in the rows label, 0, 1, label, 2 the ordinal 2 is row 4.
// The result is -1 when no chunk has the number, as can happen after a change to fewer, longer
// chunks.
int SongSectionsModel::rowForOrdinal(int ordinal) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (!m_items.at(i).isHeader && m_items.at(i).ordinal == ordinal)
            return int(i);
    }
    return -1;
}

int SongSectionsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SongSectionsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const SongSectionItem& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.text;
    case HeaderRole:
        return item.isHeader;
    case OrdinalRole:
        return item.ordinal;
    case HighlightRole:
        return !item.isHeader && m_highlighted.contains(item.ordinal);
    case DividerAboveRole:
        // No divider touches a section label.
        return !item.isHeader && index.row() > 0 && !m_items.at(index.row() - 1).isHeader;
    default:
        return {};
    }
}

// --- SongLinesWheel ----------------------------------------------------------------------------

SongLinesWheel::SongLinesWheel(int value, QRgb foreground, QWidget* parent)
    : QWidget(parent)
    , m_foreground(foreground)
    , m_position(std::clamp(value, 1, 8) - 1)
    , m_turn(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("songLinesWheel"));
    setFixedSize(22, 24);
    m_turn->setDuration(kTurnMs);
    m_turn->setEasingCurve(Curves::easeOut());
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& position) {
        m_position = position.toDouble();
        update();
    });
}

// Positions count from 0, so value 3 is position 2. The turn starts from m_position and not from
// the last target, so a new value during a turn carries on without a jump. Start and end are both
// double, as QVariantAnimation interpolates only between values of one type.
void SongLinesWheel::setValue(int value)
{
    const double target = std::clamp(value, 1, 8) - 1;
    m_turn->stop();
    m_turn->setStartValue(m_position);
    m_turn->setEndValue(target);
    m_turn->start();
}

void SongLinesWheel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(rect());
    painter.setFont(
        AppTypography::body({.fontSize = 13, .fontWeight = 700}).toFont(TextScale::scaleFor(this)));
    // The item at the centre is drawn whole; its neighbours show only while the wheel turns.
    for (int item = 0; item < 8; ++item) {
        // Halfway from value 2 to value 3 the position is 1.5: item 1 sits half a spacing above
        // the centre, item 2 half a spacing below, and both have a fade of 0.5. At rest a
        // neighbour is a full spacing away and its fade is 0.
        const double offset = (item - m_position) * kItemSpacing;
        if (std::abs(offset) >= height())
            continue;
        const double fade = std::clamp(1.0 - std::abs(offset) / kItemSpacing, 0.0, 1.0);
        painter.setPen(qcolor(withAlpha(m_foreground, fade)));
        painter.drawText(
            QRectF(0, offset, width(), height()), Qt::AlignCenter, QString::number(item + 1));
    }
}

// --- SongLinesPill -----------------------------------------------------------------------------

SongLinesPill::SongLinesPill(
    int value, QRgb foreground, std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_value(std::clamp(value, 1, 8))
    , m_foreground(foreground)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("songLinesPill"));
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(4);
    m_caption = new QLabel(QStringLiteral("Lines"), this);
    m_caption->setFont(AppTypography::caption({.fontSize = 11, .fontWeight = 600}).toFont());
    QPalette palette = m_caption->palette();
    palette.setColor(QPalette::WindowText, qcolor(foreground));
    m_caption->setPalette(palette);
    row->addWidget(m_caption);
    m_wheel = new SongLinesWheel(m_value, foreground, this);
    // Wheel events over the digits are handled by the pill's eventFilter, since the wheel widget
    // itself only draws and animates.
    m_wheel->installEventFilter(this);
    row->addWidget(m_wheel);
    auto* arrows = new QVBoxLayout();
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    const QRgb arrow = withAlpha(foreground, 0.75);
    m_up = new SongsIconButton(QStringLiteral("mingcute--up-fill.svg"), 14, 11, arrow, this);
    m_up->setFixedSize(16, 13);
    m_up->onTap = [this] { nudge(+1); };
    m_down = new SongsIconButton(QStringLiteral("mingcute--down-fill.svg"), 14, 11, arrow, this);
    m_down->setFixedSize(16, 13);
    m_down->onTap = [this] { nudge(-1); };
    arrows->addWidget(m_up);
    arrows->addWidget(m_down);
    row->addLayout(arrows);
    AppTooltip::attach(this,
        QStringLiteral("Lines per chunk \u2014 scroll the wheel or tap the arrows\nCurrent: %1")
            .arg(m_value));
}

// Clamped before the comparison, so 9 is no change when the value is already 8. This is the way
// back from the provider: it turns the wheel and updates the tooltip but does not call
// m_onChanged, so the change does not go round in a loop.
void SongLinesPill::setValue(int value)
{
    value = std::clamp(value, 1, 8);
    if (value == m_value)
        return;
    m_value = value;
    m_wheel->setValue(value);
    if (AppTooltip* tooltip = AppTooltip::of(this))
        tooltip->setMessage(
            QStringLiteral("Lines per chunk \u2014 scroll the wheel or tap the arrows\nCurrent: %1")
                .arg(value));
}

void SongLinesPill::setCompact(bool compact)
{
    m_caption->setVisible(!compact);
}

// Asks for a value without storing it: m_value moves only when the owner calls setValue. In the
// column the request goes to setChunkLines and comes back through the layout listener. At 8, a
// step of +1 is clamped to 8 again and nothing is reported.
void SongLinesPill::nudge(int step)
{
    const int target = std::clamp(m_value + step, 1, 8);
    if (target != m_value && m_onChanged)
        m_onChanged(target);
}

void SongLinesPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPillFrame(painter, QRectF(rect()), m_foreground);
}

bool SongLinesPill::eventFilter(QObject* watched, QEvent* event)
{
    // Takes one step per wheel event, whatever the size of the delta. A purely horizontal turn
    // changes nothing but is consumed as well, so the event goes no further.
    if (watched == m_wheel && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().y();
        // Turning the wheel away from the operator shows the next item, as a picker wheel does.
        if (delta != 0)
            nudge(delta < 0 ? +1 : -1);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// --- SongAlignmentPill -------------------------------------------------------------------------

SongAlignmentPill::SongAlignmentPill(SongChunkAlignment value, QRgb foreground,
    std::function<void(SongChunkAlignment)> onChanged, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_foreground(foreground)
    , m_onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("songAlignmentPill"));
    // Using it leaves the keyboard focus with the song list.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    setFixedSize(sizeHint());
}

// Four segments, the three gaps between them, 6 pixels at either end and 2 above and below.
// segmentRect starts from the same 6 and 2, so the two have to change together.
QSize SongAlignmentPill::sizeHint() const
{
    return {4 * kSegment + 3 * kGap + 12, kSegment + 4};
}

QRect SongAlignmentPill::segmentRect(SongChunkAlignment value) const
{
    return QRect(6 + int(value) * (kSegment + kGap), 2, kSegment, kSegment);
}

void SongAlignmentPill::setValue(SongChunkAlignment value)
{
    if (value == m_value)
        return;
    m_value = value;
    update();
}

// Reports a tap on the present value too; the column's callback compares it with the stored layout
// before it writes. The outline moves only through setValue.
void SongAlignmentPill::tap(SongChunkAlignment value)
{
    if (m_onChanged)
        m_onChanged(value);
}

void SongAlignmentPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintPillFrame(painter, QRectF(rect()), m_foreground);
    for (const AlignmentSegment& segment : kSegments) {
        const QRect box = segmentRect(segment.value);
        if (segment.value == m_value) {
            painter.setPen(QPen(qcolor(green), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 6, 6);
        }
        painter.save();
        // Centres the icon of 14 in the box. QRect::center rounds down for an even size, hence the
        // + 1: a box from 6 with a width of 26 has its centre at 18, so the icon starts at 12 and
        // leaves 6 pixels on both sides.
        painter.translate(box.center().x() - 7 + 1, box.center().y() - 7 + 1);
        VerticalAlignIconPainter::paint(painter, segment.slot, 14, m_foreground);
        painter.restore();
    }
}

// The place of the release decides, whatever was pressed; a release in a gap or on the border
// picks nothing.
void SongAlignmentPill::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (const AlignmentSegment& segment : kSegments) {
        if (segmentRect(segment.value).contains(event->position().toPoint())) {
            tap(segment.value);
            return;
        }
    }
}

// Arrives without a pressed button because the constructor turns on mouse tracking. The pill has
// one tooltip, whose text is switched to the segment under the pointer; over a gap tip stays empty
// and the last text remains.
void SongAlignmentPill::mouseMoveEvent(QMouseEvent* event)
{
    QString tip;
    for (const AlignmentSegment& segment : kSegments) {
        if (segmentRect(segment.value).contains(event->position().toPoint()))
            tip = QString::fromUtf8(segment.tooltip);
    }
    if (AppTooltip* tooltip = AppTooltip::of(this);
        tooltip && !tip.isEmpty() && tooltip->message() != tip)
        tooltip->setMessage(tip);
    QWidget::mouseMoveEvent(event);
}

bool SongAlignmentPill::event(QEvent* event)
{
    if (event->type() == QEvent::Polish && !AppTooltip::of(this))
        AppTooltip::attach(this, QString::fromUtf8(kSegments[int(m_value)].tooltip));
    return QWidget::event(event);
}

// --- SongSectionsColumn ------------------------------------------------------------------------

SongSectionsColumn::SongSectionsColumn(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
{
    setObjectName(QStringLiteral("songSectionsColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new SongsSubheader(dark, this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(SongsSubheader::kInset, 0, SongsSubheader::kInset, 0);
    headerRow->setSpacing(0);
    m_title = new QLabel(QStringLiteral("Sections"), header);
    m_title->setFont(AppTypography::caption({.fontWeight = 700}).toFont());
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, qcolor(dark ? slate50 : slate900));
    m_title->setPalette(palette);
    // With the Ignored policy a long title claims no width: the label takes what the pills leave,
    // and elideTitle fits the text to it.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setMinimumWidth(20);
    m_title->installEventFilter(this);
    headerRow->addWidget(m_title, 1);
    const SongsPanelLayout& stored = m_container.read(songsPanelLayoutProvider).state();
    m_lines = new SongLinesPill(
        stored.chunkLines, foregroundOf(dark),
        [this](int lines) { m_container.read(songsPanelLayoutProvider).setChunkLines(lines); },
        header);
    headerRow->addWidget(m_lines);
    headerRow->addSpacing(6);
    m_alignment = new SongAlignmentPill(
        stored.chunkAlignment, foregroundOf(dark),
        [this](SongChunkAlignment value) {
            if (value != m_container.read(songsPanelLayoutProvider).state().chunkAlignment)
                m_container.read(songsPanelLayoutProvider).setChunkAlignment(value);
        },
        header);
    headerRow->addWidget(m_alignment);
    layout->addWidget(header);

    m_body = new SongsColumnBody(dark, this);
    m_body->showPlaceholder(QString::fromUtf8(kNoSongText));
    m_model = new SongSectionsModel(this);
    m_list = m_body->list();
    m_list->setObjectName(QStringLiteral("SongsSectionsShortcuts"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SectionDelegate(dark, m_list));
    m_list->setFocusPolicy(Qt::ClickFocus);
    // Up and Down step the song's sections; Left and Right go on to the console's shortcuts.
    setOwnsArrowKeys(m_list);
    // Keys reach the list itself while mouse events reach its viewport, so both carry the filter.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    layout->addWidget(m_body, 1);

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(220);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { m_list->verticalScrollBar()->setValue(value.toInt()); });

    m_tapTimer = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        const int ordinal = m_pendingTapOrdinal;
        m_pendingTapOrdinal = -1;
        if (ordinal >= 0)
            tapChunk(ordinal);
    });

    // The selected id and its detail can change at different times, so each triggers a rebuild,
    // which checks whether they belong together.
    m_detailSub = m_container.listen(selectedSongDetailProvider, this, [this] { rebuild(); });
    m_selectedIdSub = m_container.listen(selectedSongIdProvider, this, [this] { rebuild(); });
    m_layoutSub = m_container.listen(songsPanelLayoutProvider, this,
        [this](const SongsPanelLayout& previous, const SongsPanelLayout& next) {
            m_alignment->setValue(next.chunkAlignment);
            // A new chunk size changes both texts and ordinals, so the rows are built anew; a new
            // alignment touches only its pill.
            if (previous.chunkLines != next.chunkLines) {
                m_lines->setValue(next.chunkLines);
                rebuild();
            }
        });
    m_selectedSub = m_container.listen(selectedSongChunkProvider, this,
        [this](
            const std::optional<SongChunkRef>& previous, const std::optional<SongChunkRef>& next) {
            refreshHighlight();
            scheduleScroll(previous, next);
        });
    m_liveSub = m_container.listen(liveSongChunkProvider, this,
        [this](
            const std::optional<SongChunkRef>& previous, const std::optional<SongChunkRef>& next) {
            refreshHighlight();
            scheduleScroll(previous, next);
        });
    rebuild();
}

// Gives the id only when the loaded detail belongs to the selected song. Between a new selection
// and the arrival of its detail there is no song to act on, so taps, keys, frames and scrolling
// all ask here first.
std::optional<qint64> SongSectionsColumn::songId() const
{
    const SelectedSongDetail& detail = m_container.read(selectedSongDetailProvider);
    const std::optional<qint64> selected = m_container.read(selectedSongIdProvider).state();
    if (selected && detail.state() && detail.state()->song.id == selected)
        return selected;
    return std::nullopt;
}

void SongSectionsColumn::rebuild()
{
    SelectedSongDetail& detail = m_container.read(selectedSongDetailProvider);
    const std::optional<qint64> selected = m_container.read(selectedSongIdProvider).state();
    const bool atHand = selected && detail.state() && detail.state()->song.id == selected;
    const QString title = atHand ? detail.state()->song.title : QStringLiteral("Sections");
    m_title->setProperty("fullText", title);
    elideTitle();
    // Without the selected song's detail the rows are emptied, so chunks of an earlier song cannot
    // be tapped. The body then tells three cases apart: nothing selected, still loading, or
    // loading over without that song, which counts as a failed load.
    if (!atHand) {
        m_model->setItems({});
        if (!selected) {
            m_body->showPlaceholder(QString::fromUtf8(kNoSongText));
        } else if (detail.isLoading()) {
            m_body->showProgress();
        } else {
            m_body->showPlaceholder(QString::fromUtf8(kLoadFailedText));
        }
        return;
    }
    const int lines = m_container.read(songsPanelLayoutProvider).state().chunkLines;
    QList<SongSectionItem> items = songSectionItems(detail.state()->sections, lines);
    // Equal rows are left in place, which spares the view a reset. The highlight is worked out
    // either way, since another song can have the same rows.
    if (items != m_model->items())
        m_model->setItems(std::move(items));
    refreshHighlight();
    m_body->showList();
}

void SongSectionsColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_lines->setCompact(width() < 340);
    elideTitle();
}

// Starts from the full text kept in the property, since the label may hold a cut version that
// could not grow back when the column widens.
void SongSectionsColumn::elideTitle()
{
    const QString title = m_title->property("fullText").toString();
    m_title->setText(m_title->fontMetrics().elidedText(
        title, Qt::ElideRight, std::max(0, m_title->contentsRect().width())));
}

// A song can show two frames, one for the selected chunk and one for the live one; on the same
// chunk they fall together in the set. A chunk of another song is passed over, because its ordinal
// would frame an unrelated row here.
void SongSectionsColumn::refreshHighlight()
{
    QSet<int> ordinals;
    const std::optional<qint64> id = songId();
    for (const auto* slot : {&selectedSongChunkProvider, &liveSongChunkProvider}) {
        const std::optional<SongChunkRef> chunk = m_container.read(*slot).state();
        if (id && chunk && chunk->songId == *id)
            ordinals.insert(chunk->ordinal);
    }
    m_model->setHighlighted(ordinals);
}

QString SongSectionsColumn::title() const
{
    return m_title->property("fullText").toString();
}

QString SongSectionsColumn::bodyState() const
{
    return m_body->state();
}

QString SongSectionsColumn::placeholder() const
{
    return m_body->placeholder();
}

void SongSectionsColumn::tapChunk(int ordinal)
{
    const std::optional<qint64> id = songId();
    if (!id)
        return;
    m_list->setFocus(Qt::MouseFocusReason);
    SongStaging::previewChunk(m_container, SongChunkRef {.songId = *id, .ordinal = ordinal});
}

void SongSectionsColumn::doubleTapChunk(int ordinal)
{
    const std::optional<qint64> id = songId();
    if (!id)
        return;
    m_list->setFocus(Qt::MouseFocusReason);
    SongStaging::presentChunk(m_container, SongChunkRef {.songId = *id, .ordinal = ordinal});
}

// Steps from the live chunk if it belongs to this song, otherwise from the selected one, and
// presents the target on both sides at once. With live at 2 and selected at 5, Down presents 3.
// With neither, Down gives -1 + 1 = 0 and Up gives count - 1, the last chunk. False means the key
// was not used, also when there are no chunks.
bool SongSectionsColumn::onKey(QKeyEvent* event)
{
    const std::optional<qint64> id = songId();
    if (!id)
        return false;
    std::optional<int> current;
    const std::optional<SongChunkRef> live = m_container.read(liveSongChunkProvider).state();
    const std::optional<SongChunkRef> selected
        = m_container.read(selectedSongChunkProvider).state();
    if (live && live->songId == *id)
        current = live->ordinal;
    else if (selected && selected->songId == *id)
        current = selected->ordinal;
    const int count = m_model->chunkCount();
    if (count == 0)
        return false;
    int target = 0;
    if (event->key() == Qt::Key_Down)
        target = current.value_or(-1) + 1;
    else if (event->key() == Qt::Key_Up)
        target = current.value_or(count) - 1;
    else
        return false;
    // Also brings back an ordinal beyond the present rows: with five chunks, a current 9 leads to
    // 4 for either key.
    target = std::clamp(target, 0, count - 1);
    // At the first or last chunk the key is consumed without presenting the same chunk again.
    if (current == target)
        return true;
    SongStaging::presentChunk(m_container, SongChunkRef {.songId = *id, .ordinal = target});
    return true;
}

bool SongSectionsColumn::eventFilter(QObject* watched, QEvent* event)
{
    // The title is elided for the width it has once the header is laid out; the column's own
    // resize comes before that, with the old width.
    if (watched == m_title && event->type() == QEvent::Resize) {
        elideTitle();
        return false;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Handled keys stop here; any other goes on to the console's shortcuts (the list's own
        // key handling never sees it).
        if (onKey(key)) {
            key->accept();
        } else {
            key->ignore();
        }
        return true;
    }
    if (watched == m_list->viewport()) {
        // Called for mouse events only, as the cast requires. A label or empty space gives -1,
        // which starts no tap.
        const auto rowAt = [this](QEvent* e) {
            const QModelIndex index
                = m_list->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
            return index.isValid() && !index.data(SongSectionsModel::HeaderRole).toBool()
                ? index.row()
                : -1;
        };
        // Taps are recognised here in full: the mouse button events return true, so the view's own
        // press and click handling does not run. A double click arrives as press, release, double
        // click, release; the first release starts the tap timer and the double click stops it, so
        // the chunk is presented without a separate preview before it.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                // A double click whose release never came swallows nothing more.
                m_swallowRelease = false;
                m_pressedRow = rowAt(event);
                m_list->setFocus(Qt::MouseFocusReason);
            }
            return true;
        case QEvent::MouseButtonDblClick: {
            const int row = rowAt(event);
            m_tapTimer->stop();
            m_pendingTapOrdinal = -1;
            m_swallowRelease = true;
            if (row >= 0)
                doubleTapChunk(m_model->items().at(row).ordinal);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (m_swallowRelease) {
                m_swallowRelease = false;
                return true;
            }
            const int row = rowAt(event);
            // A tap needs press and release on the same chunk; sliding off to another row cancels
            // it.
            if (row >= 0 && row == m_pressedRow) {
                // A single tap waits out the double-tap time: a second tap makes it a double tap.
                m_pendingTapOrdinal = m_model->items().at(row).ordinal;
                m_tapTimer->start(std::chrono::milliseconds(
                    QGuiApplication::styleHints()->mouseDoubleClickInterval()));
            }
            m_pressedRow = -1;
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Serves both the selected and the live slot; a cleared slot leaves the list where it is. The song
// is compared again when the timer fires, because the selection may have changed by then.
void SongSectionsColumn::scheduleScroll(
    const std::optional<SongChunkRef>& previous, const std::optional<SongChunkRef>& next)
{
    if (!next || next == previous)
        return;
    const int ordinal = next->ordinal;
    const qint64 song = next->songId;
    QPointer<SongSectionsColumn> self(this);
    // After the list has laid out the new state.
    QTimer::singleShot(0, this, [self, ordinal, song] {
        if (self && self->songId() == song)
            self->scrollToOrdinal(ordinal);
    });
}

void SongSectionsColumn::scrollToOrdinal(int ordinal)
{
    const int row = m_model->rowForOrdinal(ordinal);
    if (row < 0 || !m_body->showsList())
        return;
    const QModelIndex index = m_model->index(row);
    const QRect item = m_list->visualRect(index);
    const QRect viewport = m_list->viewport()->rect();
    // A chunk that is fully in view leaves the scroll position alone, so stepping through visible
    // chunks does not move the list.
    if (item.top() >= viewport.top() && item.bottom() <= viewport.bottom())
        return;
    QScrollBar* bar = m_list->verticalScrollBar();
    // visualRect is relative to the viewport, so the bar's value plus the item's top is its place
    // in the list, provided the bar counts in pixels. The target leaves 6 percent of the height
    // free above the item: with the bar at 100, a top of 620 and a height of 500 it is 100 + 620 -
    // 30 = 690, held within the bar's range.
    const int target
        = std::clamp(bar->value() + item.top() - int(std::lround(viewport.height() * 0.06)),
            bar->minimum(), bar->maximum());
    m_scroll->stop();
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}
