#pragma once

#include "core/style/app_typography.h"

#include <QPalette>
#include <QRgb>
#include <QString>

// The roles of the colour scheme, as the widgets read them.
struct AppColorScheme {
    QRgb primary = 0, onPrimary = 0;
    QRgb primaryContainer = 0, onPrimaryContainer = 0;
    QRgb secondary = 0, onSecondary = 0;
    QRgb tertiary = 0, onTertiary = 0;
    QRgb error = 0, onError = 0;
    QRgb surface = 0, onSurface = 0;
    QRgb surfaceContainer = 0, surfaceContainerHigh = 0;
    QRgb outline = 0, outlineVariant = 0;
    bool operator==(const AppColorScheme&) const = default;
};

struct AppTooltipTheme {
    int paddingHorizontal = 12;
    int paddingVertical = 8;
    int margin = 8;
    bool preferBelow = true;
    QRgb background = 0;
    QRgb borderColor = 0;
    double borderWidth = 1.5;
    double radius = 16;
    QRgb shadowColor = 0;
    double shadowOffsetY = 6;
    double shadowBlur = 16;
    TextStyle text;
    // The card then stays while the pointer rests on its target, however long its words are.
    int waitMs = 400;
    bool operator==(const AppTooltipTheme&) const = default;
};

// One theme as the widgets need it: the colour scheme, the page background, and the settings
// of the components the theme styles. All lengths are logical px.
struct AppThemeData {
    bool isDark = false;
    AppColorScheme colors;
    QRgb scaffoldBackground = 0;
    QRgb mutedText = 0; // hints and secondary text

    struct Card {
        QRgb color = 0, borderColor = 0;
        double radius = 12, elevation = 0;
        bool operator==(const Card&) const = default;
    } card;
    struct AppBar {
        QRgb background = 0, foreground = 0;
        double elevation = 0, scrolledUnderElevation = 0.5;
        TextStyle titleStyle;
        bool operator==(const AppBar&) const = default;
    } appBar;
    struct Divider {
        QRgb color = 0;
        double thickness = 1;
        bool operator==(const Divider&) const = default;
    } divider;
    struct InputDecoration {
        QRgb fill = 0, border = 0, focusedBorder = 0;
        double borderWidth = 1, focusedBorderWidth = 1.5, radius = 12, contentPadding = 16;
        bool operator==(const InputDecoration&) const = default;
    } input;
    struct Button {
        QRgb background = 0, foreground = 0, sideColor = 0;
        double minHeight = 52, radius = 12, sideWidth = 1;
        bool fullWidth = true;
        TextStyle label;
        bool operator==(const Button&) const = default;
    } filledButton, outlinedButton, textButton;
    struct Switch {
        QRgb thumb = 0, trackSelected = 0, track = 0, trackOutline = 0;
        bool operator==(const Switch&) const = default;
    } switchTheme;
    struct Slider {
        double trackHeight = 22, thumbRadius = 10, overlayRadius = 16, tickMarkRadius = 3;
        double thumbElevation = 1, thumbPressedElevation = 6;
        QRgb activeTrack = 0, inactiveTrack = 0, activeTickMark = 0, inactiveTickMark = 0,
             thumb = 0;
        bool operator==(const Slider&) const = default;
    } slider;
    struct SnackBar {
        bool floating = true;
        double radius = 12;
        bool operator==(const SnackBar&) const = default;
    } snackBar;
    AppTooltipTheme tooltip;

    // The Qt palette of the theme: Window is the page background, Base the fill of fields and
    // lists, Text and WindowText the main text, PlaceholderText the muted text.
    QPalette palette() const;
    // The application style sheet that styles Qt's standard widgets as the theme says.
    QString styleSheet() const;

    bool operator==(const AppThemeData&) const = default;
};

// The two themes; each call builds a new record. The root chooses one by the theme mode.
namespace AppTheme {

AppThemeData light();
AppThemeData dark();
inline AppThemeData forBrightness(bool isDark)
{
    return isDark ? dark() : light();
}

// The tooltip settings of one brightness.
AppTooltipTheme tooltipTheme(bool isDark);

} // namespace AppTheme
