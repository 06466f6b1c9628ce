#pragma once

#include "features/display_settings/models/display_settings.h"
#include "features/stage/render/display_screen.h"

class QPainter;

// The settings window's sample of the output: John 3:16 (KJV) drawn by the outputs' own painter
// with the settings being edited, over a checkerboard where the background is transparent.
namespace SettingsPreview {

inline constexpr double kCornerRadius = 12;
inline constexpr double kCheckerCell = 12;

// The verse the sample shows.
DisplayScreenInput sampleInput();
// The settings as the sample draws them: a video background shows its colour only.
DisplaySettings shownSettings(const DisplaySettings& settings);
// Paints the sample over the whole box, its corners rounded.
void paint(QPainter& painter, const QRectF& box, const DisplaySettings& settings,
    const DisplayScreen::ImageSource& images = {});

} // namespace SettingsPreview
