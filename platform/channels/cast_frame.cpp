/*
 * Builds a frame only when its sizes and bytes agree, and empties it to hand the bytes on.
 */
#include "cast_frame.h"

#include <utility>

std::optional<CastFrame> CastFrame::make(QString displayId, QByteArray bytes, int width, int height,
    CastFrameOrder order, std::optional<Change> change)
{
    // Widened before multiplying, since 30000 × 30000 × 4 overflows an int.
    if (width < 1 || height < 1 || width > maxSide || height > maxSide
        || bytes.size() != qsizetype(width) * height * 4)
        return std::nullopt;
    // Subtracting avoids overflow in top + rows: with height 10 and rows 4, top may reach 6.
    if (change
        && (change->number == 0 || change->previous == 0 || change->top < 0 || change->rows < 0
            || change->rows > height || change->top > height - change->rows))
        change.reset();
    CastFrame frame;
    frame.m_displayId = std::move(displayId);
    frame.m_bytes = std::move(bytes);
    frame.m_width = width;
    frame.m_height = height;
    frame.m_order = order;
    frame.m_change = change;
    return frame;
}

QByteArray CastFrame::takeBytes()
{
    QByteArray bytes = std::exchange(m_bytes, QByteArray());
    *this = CastFrame();
    // Resets the sizes too, so isNull() holds afterwards.
    return bytes;
}
