#pragma once

#include "core/style/app_colors.h"

#include <QRgb>

// Small pieces the settings modal and its panels share.
namespace settings_parts {

// Labels and values on the modal's surfaces.
inline QRgb textOf(bool dark)
{
    return dark ? AppColors::slate200 : AppColors::slate800;
}

} // namespace settings_parts
