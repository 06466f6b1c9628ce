/*
 * Shows note blocks as a scrolling list, one QTextDocument per block, painted straight onto the
 * viewport. New blocks or display settings rebuild the documents, which are then laid out into
 * stacked rectangles; a resize only repeats the layout. Painting and hit testing both go through
 * blockRect, so what is drawn and what is clicked agree at any scroll position. Mouse releases
 * pass through a timer that separates a single tap from a double one before the callbacks run.
 */
#include "features/notes/widgets/note_block_view.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/own_arrow_keys.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/notes/render/note_block_runs.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCursor>
#include <QTextDocument>

NoteBlockView::NoteBlockView(
    ProviderContainer& container, bool dark, Actions actions, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_container(container)
    , m_dark(dark)
    , m_actions(std::move(actions))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Up and Down step the note's blocks, and the key goes on to the shortcuts as well.
    setOwnsArrowKeys(this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The text colour is derived from the background setting and stored in each document's
    // formats, so a settings change needs new documents and not just a repaint.
    m_settingsSub = container.listen(displaySettingsNotifierProvider, this, [this] {
        rebuildItems();
        viewport()->update();
    });
}

// Defined here because the header only forward-declares ClockTimer and QTextDocument, and
// unique_ptr needs the complete types to delete them.
NoteBlockView::~NoteBlockView() = default;

void NoteBlockView::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    // The flag only picks the accent, which is read at paint time, so the documents can stay.
    m_dark = dark;
    viewport()->update();
}

void NoteBlockView::setBlocks(
    QStringList blocks, QList<QJsonArray> blockDeltas, std::optional<int> selectedBlock)
{
    m_blocks = std::move(blocks);
    m_blockDeltas = std::move(blockDeltas);
    m_selected = selectedBlock;
    rebuildItems();
    viewport()->update();
}

void NoteBlockView::setSelectedBlock(std::optional<int> selectedBlock)
{
    if (m_selected == selectedBlock)
        return;
    m_selected = selectedBlock;
    viewport()->update();
}

QColor NoteBlockView::background() const
{
    return QColor::fromRgba(m_container.read(displaySettingsNotifierProvider).state().bgColor);
}

QColor NoteBlockView::textColorOn(QColor background)
{
    // Relative luminance of sRGB, as the output's contrast rule reads it.
    const auto linear = [](double channel) {
        // Undoes the sRGB curve for one channel in 0 to 1. The weights below add up to 1, so a
        // grey keeps its own linear value: grey 128 gives about 0.22 and white text, grey 188
        // about 0.50 and black text.
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(background.redF())
        + 0.7152 * linear(background.greenF()) + 0.0722 * linear(background.blueF());
    return luminance >= 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

QColor NoteBlockView::textColor() const
{
    return textColorOn(background());
}

QColor NoteBlockView::accent() const
{
    return QColor::fromRgba(m_dark ? AppColors::sky : AppColors::skyLight);
}

void NoteBlockView::rebuildItems()
{
    m_items.clear();
    const QColor color = textColor();
    QFont font = AppTypography::body({.fontSize = kFontSize}).toFont();
    for (int i = 0; i < m_blocks.size(); ++i) {
        auto document = std::make_unique<QTextDocument>();
        document->setDocumentMargin(0);
        document->setUndoRedoEnabled(false);
        document->setDefaultFont(font);
        QTextCursor cursor(document.get());
        QTextCharFormat base;
        base.setFont(font);
        base.setForeground(color);
        // The deltas may be fewer than the blocks; a block without one, or with an empty one, is
        // shown as plain text.
        const QJsonArray ops = i < m_blockDeltas.size() ? m_blockDeltas.at(i) : QJsonArray();
        if (ops.isEmpty()) {
            cursor.insertText(m_blocks.at(i), base);
        } else {
            for (const NoteBlockRun& run : noteBlockRuns(ops, color)) {
                // Each run starts again from the base format, so bold or underline does not leak
                // into the next run.
                QTextCharFormat format = base;
                format.setForeground(run.color);
                if (run.bold)
                    format.setFontWeight(QFont::Bold);
                format.setFontItalic(run.italic);
                if (run.underline) {
                    format.setFontUnderline(true);
                    format.setUnderlineColor(run.color);
                }
                // Line breaks inside a run start new lines, as typed.
                const QStringList lines = run.text.split(QLatin1Char('\n'));
                for (int l = 0; l < lines.size(); ++l) {
                    if (l > 0)
                        cursor.insertBlock();
                    cursor.insertText(lines.at(l), format);
                }
            }
        }
        m_items.push_back({std::move(document), 0, 0});
    }
    relayout();
}

void NoteBlockView::relayout()
{
    // Kept at 1 or more, because a negative text width would turn wrapping off in QTextDocument.
    const int width = std::max(1, viewport()->width() - 2 * kItemPaddingH);
    int top = 0;
    for (Item& item : m_items) {
        item.document->setTextWidth(width);
        item.top = top;
        // Rounded up so the last text line is not cut. Two documents 17.2 high give items of 18 +
        // 24 = 42 at tops 0 and 43, and a content height of 85, as no divider follows the last
        // item.
        item.height = int(std::ceil(item.document->size().height())) + 2 * kItemPaddingV;
        top += item.height + 1; // the divider
    }
    m_contentHeight = std::max(0, top - 1);
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range is only what does not fit: content of 250 in a viewport of 100 scrolls from 0 to
    // 150, and shorter content does not scroll.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

QRect NoteBlockView::blockRect(int index) const
{
    if (index < 0 || index >= int(m_items.size()))
        return {};
    const Item& item = m_items[std::size_t(index)];
    // Item tops are in content coordinates, so the scroll value is taken off here. The one-pixel
    // divider lies outside the rectangle, and a click on it hits no block.
    return QRect(0, item.top - verticalScrollBar()->value(), viewport()->width(), item.height);
}

int NoteBlockView::blockAt(const QPoint& viewportPoint) const
{
    for (int i = 0; i < int(m_items.size()); ++i) {
        if (blockRect(i).contains(viewportPoint))
            return i;
    }
    return -1;
}

void NoteBlockView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(viewport()->rect(), background());
    QColor color = textColor();
    if (m_items.empty()) {
        QColor faded = color;
        faded.setAlphaF(0.6);
        painter.setPen(faded);
        painter.setFont(AppTypography::body().toFont());
        painter.drawText(viewport()->rect().adjusted(16, 0, -16, 0),
            Qt::AlignCenter | Qt::TextWordWrap, QString::fromUtf8(kEmptyText));
        return;
    }
    QColor divider = color;
    divider.setAlphaF(0.12);
    const QColor mark = accent();
    for (int i = 0; i < int(m_items.size()); ++i) {
        const QRect box = blockRect(i);
        // Items wholly above or below the viewport are skipped.
        if (box.bottom() < 0 || box.top() > viewport()->height()) {
            continue;
        }
        // An empty selection equals no index, and an index past the last block marks nothing.
        if (m_selected == i) {
            QColor fill = mark;
            fill.setAlphaF(0.26);
            QColor border = mark;
            border.setAlphaF(0.6);
            painter.setPen(QPen(border, 1));
            painter.setBrush(fill);
            // The half-pixel inset centres the one-pixel pen on the outermost pixels, so the
            // border stays sharp and inside the item.
            painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        painter.save();
        painter.translate(box.left() + kItemPaddingH, box.top() + kItemPaddingV);
        m_items[std::size_t(i)].document->drawContents(&painter);
        painter.restore();
        if (i + 1 < int(m_items.size()))
            painter.fillRect(QRect(0, box.bottom() + 1, viewport()->width(), 1), divider);
    }
}

void NoteBlockView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void NoteBlockView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The keys work as soon as the blocks are shown.
    setFocus(Qt::OtherFocusReason);
}

void NoteBlockView::scrollContentsBy(int, int)
{
    // Positions are worked out from the scroll bar while painting, so a repaint is all that
    // scrolling needs.
    viewport()->update();
}

void NoteBlockView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The release that ends a double click belongs to it.
    if (std::exchange(m_swallowRelease, false))
        return;
    const int index = blockAt(event->position().toPoint());
    if (index < 0)
        return;
    setFocus(Qt::MouseFocusReason);
    // While one tap waits, further releases are dropped: they neither restart the timer nor change
    // the pending block.
    if (m_tapWait)
        return;
    // A tap waits out the double-click time, so a double tap never stages first.
    m_pendingTap = index;
    m_tapWait = appClock().createTimer(TimerMode::singleShot, [this] {
        // Moving the timer into a local keeps it alive until its own callback ends, and leaves
        // m_tapWait empty so that the next tap is accepted.
        auto done = std::move(m_tapWait);
        const int tapped = std::exchange(m_pendingTap, -1);
        if (tapped >= 0 && m_actions.onTap)
            m_actions.onTap(tapped);
    });
    m_tapWait->start(
        std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
}

void NoteBlockView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Qt delivers press, release, double click, release. The first release has started the wait,
    // so it is cancelled here before it can report a tap.
    m_tapWait.reset();
    m_pendingTap = -1;
    // Set before the block lookup, so the closing release is also swallowed when the double click
    // lands on no block.
    m_swallowRelease = true;
    const int index = blockAt(event->position().toPoint());
    if (index < 0)
        return;
    setFocus(Qt::MouseFocusReason);
    if (m_actions.onDoubleTap)
        m_actions.onDoubleTap(index);
}

void NoteBlockView::keyPressEvent(QKeyEvent* event)
{
    if (m_actions.onKey)
        m_actions.onKey(*event);
    // Not consumed: the program-wide shortcuts see the key as well.
    event->ignore();
}

void NoteBlockView::keyReleaseEvent(QKeyEvent* event)
{
    // Releases reach the same callback as presses, so onKey has to look at the event's type to
    // tell them apart.
    if (m_actions.onKey)
        m_actions.onKey(*event);
    event->ignore();
}
