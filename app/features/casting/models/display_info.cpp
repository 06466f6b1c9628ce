/*
 * Formats a display's pixel size as text and hashes a display by value.
 */
#include "display_info.h"

#include <QHashFunctions>

QString DisplayInfo::resolutionLabel() const
{
    return QString::number(widthPx) + QChar(0x00D7) + QString::number(heightPx);
}

// Covers the same nine fields as operator==.
size_t qHash(const DisplayInfo& display, size_t seed) noexcept
{
    return qHashMulti(seed, display.id, display.name, display.widthPx, display.heightPx, display.x,
        display.y, display.visibleWidth, display.visibleHeight, display.isPrimary);
}
