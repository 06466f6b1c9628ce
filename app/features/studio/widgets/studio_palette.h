/*
 * Gives the studio's widgets shared colours: functions choose by the dark flag, while the
 * constants serve both themes. The literals are 0xAARRGGBB with a full alpha byte, so they paint
 * opaque and lose nothing when written as a CSS colour without alpha.
 */
#pragma once

#include "core/style/app_colors.h"

#include <QRgb>

// The studio's card colours, light and dark.
namespace StudioPalette {

inline QRgb cardFill(bool dark)
{
    return dark ? 0xFF1E293B : 0xFFF8FAFC;
}
inline QRgb cardBorder(bool dark)
{
    return dark ? 0xFF334155 : 0xFFE2E8F0;
}
inline QRgb mainText(bool dark)
{
    return dark ? 0xFFE2E8F0 : 0xFF1E293B;
}
inline QRgb mutedText(bool dark)
{
    return dark ? 0xFF94A3B8 : 0xFF64748B;
}
inline QRgb accent(bool dark)
{
    return dark ? 0xFF7DD3FC : 0xFF0284C7;
}
// The panel behind the cards.
inline QRgb panelFill(bool dark)
{
    return dark ? AppColors::slate800 : AppColors::slate50;
}
inline constexpr QRgb kCopied = 0xFF10B981;
inline constexpr QRgb kError = 0xFFEF4444;
inline constexpr QRgb kDayBadge = 0xFF0EA5E9;
inline constexpr double kCardRadius = 12;

} // namespace StudioPalette
