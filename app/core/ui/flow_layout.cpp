/*
 * Implements a wrapping layout around a single routine, arrange(), which breaks the items into
 * lines. heightForWidth() runs it only to measure and setGeometry() runs it to place, so the
 * height promised to Qt matches the lines drawn at that width. Items that report themselves empty,
 * such as hidden widgets, take no room and no spacing.
 */
#include "core/ui/flow_layout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , m_horizontalSpacing(horizontalSpacing)
    , m_verticalSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and a QLayout subclass has to delete them itself. The widgets behind
// them belong to their parent widget.
FlowLayout::~FlowLayout()
{
    qDeleteAll(m_items);
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// Ownership passes to the caller. Null past the end is what stops the usual loop that takes item 0
// until none is left.
QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The zero height does no harm: arrange() reads only the width, the left and the top of the
    // rectangle.
    return arrange(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    // The base class records the rectangle, which geometry() returns later.
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::sizeHint() const
{
    // One line of everything, as wide as it takes.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? m_horizontalSpacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const
{
    // The widest item alone on its line.
    QSize size;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int y = area.top();
    qsizetype start = 0;
    while (start < m_items.size()) {
        // Gather one line: at least one item, then as many as fit.
        int lineWidth = 0;
        int lineHeight = 0;
        qsizetype end = start;
        for (; end < m_items.size(); ++end) {
            const QLayoutItem* item = m_items.at(end);
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            const int next = lineWidth + (lineWidth > 0 ? m_horizontalSpacing : 0) + hint.width();
            // With 100 px, spacing 8 and widths 40, 40 and 30, the line grows to 40, then 88; the
            // third would make 126 and starts a new line. The lineWidth test lets the first item
            // in however wide it is; without it, an item too wide would leave end at start and the
            // outer loop would never finish.
            if (lineWidth > 0 && next > area.width())
                break;
            lineWidth = next;
            lineHeight = std::max(lineHeight, hint.height());
        }
        if (place) {
            int x = area.left();
            for (qsizetype i = start; i < end; ++i) {
                QLayoutItem* item = m_items.at(i);
                if (item->isEmpty())
                    continue;
                const QSize hint = item->sizeHint();
                // An item wider than the area is cut to what is left of it. QRect::right() is the
                // last pixel inside, hence the + 1.
                const int width = std::min(hint.width(), std::max(0, area.right() + 1 - x));
                item->setGeometry(
                    QRect(x, y + (lineHeight - hint.height()) / 2, width, hint.height()));
                x += hint.width() + m_horizontalSpacing;
            }
        }
        y += lineHeight;
        start = end;
        if (start < m_items.size())
            y += m_verticalSpacing;
    }
    return y - area.top() + m.top() + m.bottom();
}
