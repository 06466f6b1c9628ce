#pragma once

#include "core/style/app_colors.h"

#include <QRgb>

// Small pieces the notes panel and its list column share.
namespace notes_parts {

// The ink of the icon buttons in the panel's header bars.
inline QRgb iconColor(bool dark)
{
    return dark ? AppColors::slate300 : AppColors::slate600;
}

} // namespace notes_parts
