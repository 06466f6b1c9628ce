#pragma once

#include <QColor>
#include <QRgb>

// The program's palette. Every colour of the themes and the shared components is one of these
// constants, white, black, transparent, or is derived from them with the arithmetic below.
// Values are 32-bit ARGB (QRgb); alpha arguments are 0 to 1.
namespace AppColors {

inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;
inline constexpr QRgb transparent = 0x00000000;

inline constexpr QRgb sky = 0xFF0EA5E9;
inline constexpr QRgb skyLight = 0xFF7DD3FC;
inline constexpr QRgb skyPale = 0xFFBAE6FD;
inline constexpr QRgb navy = 0xFF1E3A8A;
inline constexpr QRgb green = 0xFF10B981;
inline constexpr QRgb greenDeep = 0xFF059669;
inline constexpr QRgb red = 0xFFEF4444;
inline constexpr QRgb redSoft = 0xFFF87171;
inline constexpr QRgb amber = 0xFFF59E0B;
inline constexpr QRgb amberSoft = 0xFFFCD34D;
inline constexpr QRgb slate900 = 0xFF0F172A;
inline constexpr QRgb slate800 = 0xFF1E293B;
inline constexpr QRgb slate700 = 0xFF334155;
inline constexpr QRgb slate600 = 0xFF475569;
inline constexpr QRgb slate500 = 0xFF64748B;
inline constexpr QRgb slate400 = 0xFF94A3B8;
inline constexpr QRgb slate300 = 0xFFCBD5E1;
inline constexpr QRgb slate200 = 0xFFE2E8F0;
inline constexpr QRgb slate50 = 0xFFF8FAFC;
inline constexpr QRgb checkerLight = 0xFFE8E8E8;
inline constexpr QRgb checkerDark = 0xFFC4C4C4;

// The colour with its alpha replaced (not multiplied) by alpha, clamped to 0..1.
QRgb withAlpha(QRgb color, double alpha);
// Per-channel interpolation of alpha, red, green and blue; t outside 0..1 extrapolates and
// each channel is clamped to 0..255.
QRgb lerp(QRgb a, QRgb b, double t);
// The translucent colour `top` composited source-over onto the opaque `background`; opaque.
QRgb over(QRgb top, QRgb background);

// Faint outlines and disabled states of pills, pagers and small icon buttons: alpha 0.35.
QRgb dimmed(QRgb color);
// Background of sub-header strips.
QRgb subheaderBg(bool isDark);
// Colour of a detection confidence (clamped to 0..1): soft red through amber to green.
QRgb confidenceGradient(double confidence);
// The gradient colour with its HSL lightness set to 0.7 (dark) or 0.35 (light), for text.
QRgb confidenceGradientText(double confidence, bool isDark);

// QColor(QRgb) drops the alpha channel; this keeps it.
inline QColor qcolor(QRgb argb)
{
    return QColor::fromRgba(argb);
}

} // namespace AppColors
