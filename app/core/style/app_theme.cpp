/*
 * Derives a whole light or dark theme from the AppColors palette and turns it into forms Qt can
 * apply. light() and dark() call build, which fills one AppThemeData; palette() and styleSheet()
 * then read that value without changing it. Colours stay QRgb until the last step, where qcolor or
 * css converts them with their alpha. Several style sheet rules pick widgets by dynamic properties
 * such as variant, card and divider, so a widget must carry the property to get the look.
 */
#include "core/style/app_theme.h"

#include "core/style/app_colors.h"

#include <cmath>

using namespace AppColors;

namespace AppTheme {

AppTooltipTheme tooltipTheme(bool isDark)
{
    AppTooltipTheme t;
    t.background = isDark ? slate800 : slate50;
    t.borderColor = withAlpha(skyLight, 0.35);
    // The shadow is stronger in the dark theme, where black stands out less from the background.
    t.shadowColor = withAlpha(black, isDark ? 0.5 : 0.15);
    // The text brings its own colour, which palette() and styleSheet() prefer to onSurface.
    t.text = TextStyle {QString::fromLatin1(AppTypography::kInter), 13, 500, 1.3, std::nullopt,
        isDark ? slate200 : slate800};
    return t;
}

namespace {

// Fields not set here, such as card.radius, keep the defaults of AppThemeData.
AppThemeData build(bool isDark)
{
    AppThemeData t;
    t.isDark = isDark;
    // A reference, so the assignments below land in t itself.
    AppColorScheme& c = t.colors;
    c.primary = sky;
    c.onPrimary = white;
    c.primaryContainer = isDark ? slate800 : skyLight;
    c.onPrimaryContainer = isDark ? white : black;
    c.secondary = isDark ? slate700 : navy;
    c.onSecondary = isDark ? slate400 : white;
    c.tertiary = green;
    c.onTertiary = white;
    c.error = red;
    c.onError = white;
    c.surface = isDark ? slate900 : white;
    c.onSurface = isDark ? slate200 : slate800;
    c.surfaceContainer = isDark ? slate800 : slate50;
    // Copies the line above, so surfaceContainer must be set first.
    c.surfaceContainerHigh = c.surfaceContainer;
    c.outline = isDark ? slate700 : slate200;
    c.outlineVariant = isDark ? slate600 : slate300;
    t.scaffoldBackground = isDark ? slate900 : white;
    t.mutedText = isDark ? slate400 : slate500;

    t.card.color = isDark ? slate800 : slate50;
    t.card.borderColor = isDark ? slate700 : slate200;

    // over() makes the tint opaque, so the bar does not depend on what lies behind it. In the dark
    // theme alpha 0.18 becomes 46, and sky over slate900 gives 15, 49, 76.
    t.appBar.background
        = isDark ? over(withAlpha(sky, 0.18), slate900) : over(withAlpha(skyLight, 0.18), white);
    t.appBar.foreground = isDark ? white : black;
    // Takes the foreground set just above, so it must stay after that line.
    t.appBar.titleStyle = AppTypography::heading(20, {.color = t.appBar.foreground});

    t.divider.color = isDark ? slate700 : slate200;

    t.input.fill = isDark ? slate800 : slate50;
    t.input.border = isDark ? slate600 : slate300;
    t.input.focusedBorder = sky;

    t.filledButton.background = sky;
    t.filledButton.foreground = white;
    t.filledButton.sideColor = isDark ? withAlpha(white, 0.18) : withAlpha(black, 0.15);
    t.filledButton.label = AppTypography::body({.fontWeight = 600});

    // buttonCss compares with exactly this value and then takes the hover and pressed tints from
    // the foreground.
    t.outlinedButton.background = transparent;
    t.outlinedButton.foreground = isDark ? skyLight : sky;
    t.outlinedButton.sideColor = isDark ? slate600 : slate300;
    t.outlinedButton.label = AppTypography::body({.fontWeight = 500});

    // The text button keeps the toolkit's own size; only its colour and label are ours.
    t.textButton.background = transparent;
    t.textButton.foreground = isDark ? skyLight : sky;
    t.textButton.sideColor = transparent;
    // Without a border buttonCss subtracts nothing, so the 40 px below go into the sheet
    // unchanged.
    t.textButton.sideWidth = 0;
    t.textButton.minHeight = 40;
    t.textButton.fullWidth = false;
    t.textButton.label = AppTypography::body({.fontSize = 14, .fontWeight = 500});

    t.switchTheme.thumb = white;
    t.switchTheme.trackSelected = sky;
    t.switchTheme.track = isDark ? slate700 : slate200;
    t.switchTheme.trackOutline = transparent;

    t.slider.activeTrack = sky;
    t.slider.inactiveTrack = isDark ? slate700 : slate200;
    t.slider.activeTickMark = withAlpha(white, isDark ? 0.5 : 0.7);
    t.slider.inactiveTickMark = withAlpha(white, isDark ? 0.3 : 0.5);
    t.slider.thumb = white;

    t.tooltip = tooltipTheme(isDark);
    return t;
}

} // namespace

AppThemeData light()
{
    return build(false);
}
AppThemeData dark()
{
    return build(true);
}

} // namespace AppTheme

QPalette AppThemeData::palette() const
{
    QPalette p;
    const QColor text = qcolor(colors.onSurface);
    const QColor fill = qcolor(colors.surfaceContainer);
    // A palette holds separate colours for each group, so all three are filled. Active and
    // Inactive come out the same, which keeps a window's look when it loses focus; Disabled
    // differs in its text and highlight.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // An alpha of 0.38 is stored as 97, so disabled text lets the background through.
        // buttonCss fades disabled labels by the same share.
        const QColor fg = disabled ? qcolor(withAlpha(colors.onSurface, 0.38)) : text;
        p.setColor(group, QPalette::Window, qcolor(scaffoldBackground));
        p.setColor(group, QPalette::WindowText, fg);
        p.setColor(group, QPalette::Base, fill);
        p.setColor(group, QPalette::AlternateBase, qcolor(colors.surface));
        p.setColor(group, QPalette::Text, fg);
        p.setColor(group, QPalette::PlaceholderText, qcolor(mutedText));
        p.setColor(group, QPalette::Button, fill);
        p.setColor(group, QPalette::ButtonText, fg);
        p.setColor(group, QPalette::BrightText, qcolor(white));
        p.setColor(group, QPalette::Highlight,
            disabled ? qcolor(withAlpha(colors.primary, 0.38)) : qcolor(colors.primary));
        p.setColor(group, QPalette::HighlightedText, qcolor(colors.onPrimary));
        p.setColor(group, QPalette::Link, qcolor(colors.primary));
        p.setColor(group, QPalette::LinkVisited, qcolor(colors.primary));
        p.setColor(group, QPalette::ToolTipBase, qcolor(tooltip.background));
        // The tooltip's text colour is optional; without one the general text colour steps in, as
        // it does in the style sheet.
        p.setColor(
            group, QPalette::ToolTipText, qcolor(tooltip.text.color.value_or(colors.onSurface)));
        p.setColor(group, QPalette::Light, qcolor(colors.surfaceContainer));
        p.setColor(group, QPalette::Midlight, qcolor(colors.outline));
        p.setColor(group, QPalette::Mid, qcolor(colors.outlineVariant));
        p.setColor(group, QPalette::Dark, qcolor(colors.outlineVariant));
        p.setColor(group, QPalette::Shadow, qcolor(withAlpha(black, isDark ? 0.5 : 0.15)));
    }
    return p;
}

namespace {

// Qt style sheets take "#AARRGGBB" and whole pixels.
QString css(QRgb c)
{
    // Eight hex digits padded with zeros, so a low alpha keeps its place: skyLight at alpha 0.35
    // becomes "#597dd3fc" and transparent "#00000000". Without the padding a short number would be
    // read as another colour.
    return QStringLiteral("#%1").arg(c, 8, 16, QLatin1Char('0'));
}
int px(double v)
{
    // Halves round away from zero, so 1.5 becomes 2, while 0.4 becomes 0 and the line disappears.
    return static_cast<int>(std::lround(v));
}

QString fontCss(const TextStyle& s)
{
    // The family is quoted because names such as "Baloo 2" contain spaces. The style's colour is
    // not written here; the rules that use this text set their own.
    return QStringLiteral("font-family: \"%1\"; font-size: %2px; font-weight: %3;")
        .arg(s.family)
        .arg(px(s.fontSize))
        .arg(s.fontWeight);
}

QString buttonCss(const QString& variant, const AppThemeData::Button& b)
{
    // Borders and padding count inside min-height in style sheets; the whole box is minHeight.
    const int side = px(b.sideWidth);
    // A minHeight of 48 with a 1 px border leaves 48 - 2 = 46 for min-height. The vertical padding
    // in the rule is 0, so only the border has to be taken off.
    const int inner = px(b.minHeight) - 2 * side;
    // Each arg call fills the lowest markers still open, so the calls must follow the numbers in
    // the text; swapping two of them puts a value into the wrong property.
    QString sheet = QStringLiteral(
        "QPushButton[variant=\"%1\"] { background-color: %2; color: %3; border: %4px solid %5;"
        " border-radius: %6px; padding: 0px 16px; min-height: %7px; %8 }\n")
                        .arg(variant, css(b.background), css(b.foreground))
                        .arg(side)
                        .arg(css(b.sideColor))
                        .arg(px(b.radius))
                        .arg(inner)
                        .arg(fontCss(b.label));
    // max-height equals the min-height above, so a layout cannot stretch a full-width button in
    // height.
    if (b.fullWidth)
        sheet += QStringLiteral("QPushButton[variant=\"%1\"] { max-height: %2px; }\n")
                     .arg(variant)
                     .arg(inner);
    // Pressed comes after hover because a button under the mouse is usually both; the selectors
    // weigh the same, so the later rule wins. A clear background has no tone of its own to shift,
    // so the foreground at alpha 0.08 or 0.14 tints it. A solid one moves a tenth of the way
    // towards white or black.
    sheet += QStringLiteral("QPushButton[variant=\"%1\"]:hover { background-color: %2; }\n"
                            "QPushButton[variant=\"%1\"]:pressed { background-color: %3; }\n"
                            "QPushButton[variant=\"%1\"]:disabled { color: %4; }\n")
                 .arg(variant,
                     css(b.background == AppColors::transparent
                             ? withAlpha(b.foreground, 0.08)
                             : lerp(b.background, AppColors::white, 0.1)),
                     css(b.background == AppColors::transparent
                             ? withAlpha(b.foreground, 0.14)
                             : lerp(b.background, AppColors::black, 0.1)),
                     css(withAlpha(b.foreground, 0.38)));
    return sheet;
}

} // namespace

// Returns one text for the whole program. The rules hold fixed colours and sizes, so a change of
// theme needs a new sheet from the other AppThemeData.
QString AppThemeData::styleSheet() const
{
    QString s;
    s += QStringLiteral("QMainWindow, QDialog { background-color: %1; }\n")
             .arg(css(scaffoldBackground));

    // Input decoration. Style sheets draw whole pixels, so the 1.5 px focus outline is 2 px,
    // with the padding reduced to keep the text still.
    const int pad = px(input.contentPadding);
    // With a padding of 12 the plain field has 1 + 11 px and the focused one 2 + 10 px, so the
    // text starts 12 px in either way.
    const int focusWidth = px(input.focusedBorderWidth);
    // All these fields share colours and frame, but the padding and the focus outline go to
    // QLineEdit alone. The markers run to %11, and arg reads %10 and %11 as two-digit numbers, not
    // as %1 and a digit.
    s += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox {"
                        " background-color: %1; color: %2; border: 1px solid %3;"
                        " border-radius: %4px; selection-background-color: %5;"
                        " selection-color: %6; %7 }\n"
                        "QLineEdit { padding: %8px; }\n"
                        "QLineEdit:focus { border: %9px solid %10; padding: %11px; }\n")
             .arg(css(input.fill), css(colors.onSurface), css(input.border))
             .arg(px(input.radius))
             .arg(css(colors.primary), css(colors.onPrimary),
                 fontCss(AppTypography::body({.fontSize = 16})))
             .arg(pad - 1)
             .arg(focusWidth)
             .arg(css(input.focusedBorder))
             .arg(pad - focusWidth);
    // The kit's own input draws its frame itself; its inner line edit stays bare.
    s += QStringLiteral("QLineEdit[orlindeInput=\"true\"], QLineEdit[orlindeInput=\"true\"]:focus {"
                        " background: transparent; border: none; padding: 0px; }\n");

    // The names are the values a button's variant property must have; a QPushButton without one of
    // them gets none of these rules.
    s += buttonCss(QStringLiteral("filled"), filledButton);
    s += buttonCss(QStringLiteral("outlined"), outlinedButton);
    s += buttonCss(QStringLiteral("text"), textButton);

    s += QStringLiteral("QFrame[card=\"true\"] { background-color: %1; border: 1px solid %2;"
                        " border-radius: %3px; }\n")
             .arg(css(card.color), css(card.borderColor))
             .arg(px(card.radius));
    // The same number serves as min-height and max-height, which fixes the line's thickness; arg
    // replaces each place where %2 stands.
    s += QStringLiteral("QFrame[divider=\"true\"] { background-color: %1; border: none;"
                        " min-height: %2px; max-height: %2px; }\n")
             .arg(css(divider.color))
             .arg(px(divider.thickness));
    // The title needs its colour spelled out, since fontCss leaves it out; both rules use the
    // bar's foreground.
    s += QStringLiteral("QToolBar[appBar=\"true\"], QWidget[appBar=\"true\"] {"
                        " background-color: %1; color: %2; border: none; }\n"
                        "QLabel[appBarTitle=\"true\"] { color: %2; %3 }\n")
             .arg(css(appBar.background), css(appBar.foreground), fontCss(appBar.titleStyle));

    // With a 4 px track and a thumb radius of 10 the handle is 20 px wide and its vertical margin
    // is (4 - 20) / 2 = -8 px. The negative margin lets the handle reach out above and below the
    // groove and keeps it centred; without it the handle would be squeezed into the track.
    const int track = px(slider.trackHeight);
    const int thumb = px(slider.thumbRadius * 2);
    // The sub-page is the part before the handle and takes the active colour; the add-page after
    // it takes the same colour as the groove.
    s += QStringLiteral(
        "QSlider::groove:horizontal { height: %1px; border-radius: %2px; background: %3; }\n"
        "QSlider::sub-page:horizontal { background: %4; border-radius: %2px; }\n"
        "QSlider::add-page:horizontal { background: %3; border-radius: %2px; }\n"
        "QSlider::handle:horizontal { background: %5; width: %6px; height: %6px;"
        " margin: %7px 1px; border-radius: %8px; }\n")
             .arg(track)
             .arg(track / 2)
             .arg(css(slider.inactiveTrack), css(slider.activeTrack), css(slider.thumb))
             .arg(thumb)
             .arg((track - thumb) / 2)
             .arg(thumb / 2);

    // The border keeps its alpha through css, so the tooltip's outline stays as faint as
    // tooltipTheme made it.
    s += QStringLiteral("QToolTip { background-color: %1; color: %2; border: %3px solid %4;"
                        " border-radius: %5px; padding: %6px %7px; %8 }\n")
             .arg(css(tooltip.background), css(tooltip.text.color.value_or(colors.onSurface)))
             .arg(px(tooltip.borderWidth))
             .arg(css(tooltip.borderColor))
             .arg(px(tooltip.radius))
             .arg(tooltip.paddingVertical)
             .arg(tooltip.paddingHorizontal)
             .arg(fontCss(tooltip.text));
    // The selected entry is tinted with a translucent primary, so the menu's own background shows
    // through; the dark theme uses a little more of it.
    s += QStringLiteral("QMenu { background-color: %1; color: %2; border: 1px solid %3;"
                        " border-radius: 12px; padding: 4px; }\n"
                        "QMenu::item { padding: 8px 12px; border-radius: 8px; }\n"
                        "QMenu::item:selected { background-color: %4; }\n")
             .arg(css(colors.surfaceContainer), css(colors.onSurface), css(colors.outlineVariant),
                 css(withAlpha(colors.primary, isDark ? 0.22 : 0.15)));
    return s;
}
