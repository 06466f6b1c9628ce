#pragma once

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"

#include <QLabel>
#include <QPalette>
#include <QRgb>
#include <algorithm>

// Small pieces the panels and pages of several features share.
namespace panel_parts {

// Body text.
inline QRgb textColor(bool dark)
{
    return dark ? AppColors::slate50 : AppColors::slate900;
}

// Hints and secondary text.
inline QRgb mutedColor(bool dark)
{
    return dark ? AppColors::slate400 : AppColors::slate500;
}

// Outlines and divider lines.
inline QRgb borderColor(bool dark)
{
    return dark ? AppColors::slate700 : AppColors::slate200;
}

// A label in the style's font at its own size, and in its colour when it has one.
inline QLabel* styledLabel(const QString& text, const TextStyle& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(style.toFont());
    if (style.color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, AppColors::qcolor(*style.color));
        label->setPalette(palette);
    }
    return label;
}

// A dragged column's width or share: when the bounds cross (a panel too narrow for both), the
// lower one wins.
inline double clampTolerant(double value, double low, double high)
{
    return std::max(low, std::min(value, high));
}

} // namespace panel_parts
