#pragma once

// The one width threshold of the layout: below it the shell drops its app bar and drawer.
namespace Breakpoints {

inline constexpr double kMobileMaxWidth = 600;

// True when the window is narrower than 600 logical px; exactly 600 is not mobile.
constexpr bool isMobile(double windowWidth)
{
    return windowWidth < kMobileMaxWidth;
}

} // namespace Breakpoints
