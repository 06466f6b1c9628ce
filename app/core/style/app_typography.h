#pragma once

#include <QFont>
#include <QRgb>
#include <QString>
#include <optional>

// A named text style: family, size in logical pixels, weight (100..900), an optional line height
// (a multiple of the size; none = the font's natural height), an optional letter spacing in
// pixels and an optional colour (none = inherit the surrounding text colour).
struct TextStyle {
    QString family;
    double fontSize = 14;
    int fontWeight = 400;
    std::optional<double> height = std::nullopt;
    std::optional<double> letterSpacing = std::nullopt;
    std::optional<QRgb> color = std::nullopt;
    bool italic = false;

    // The font at `textScale` times the style's size (the user's font scale, where it applies).
    QFont toFont(double textScale = 1.0) const;
    // Line height in pixels at the given scale, or none for the font's natural height.
    std::optional<double> lineHeightPx(double textScale = 1.0) const;

    TextStyle withColor(std::optional<QRgb> c) const;
    TextStyle withSize(double size) const;
    TextStyle withWeight(int weight) const;

    bool operator==(const TextStyle&) const = default;
};

// The program's text styles: Nunito for running text, Baloo 2 for headings. The argument
// records carry the optional parameters with their defaults, so callers name what they change:
//   AppTypography::label({.fontSize = 13, .fontWeight = 700, .color = AppColors::sky})
namespace AppTypography {

inline constexpr auto kNunito = "Nunito";
inline constexpr auto kBaloo2 = "Baloo 2";
inline constexpr auto kInter = "Inter";

struct CaptionArgs {
    double fontSize = 12;
    int fontWeight = 400;
    std::optional<QRgb> color = std::nullopt;
};
struct BodyArgs {
    double fontSize = 16;
    int fontWeight = 400;
    std::optional<double> height = std::nullopt;
    std::optional<QRgb> color = std::nullopt;
};
struct LabelArgs {
    double fontSize = 14;
    int fontWeight = 500;
    std::optional<QRgb> color = std::nullopt;
};
struct HeadingArgs {
    int fontWeight = 700;
    std::optional<QRgb> color = std::nullopt;
};

TextStyle caption(const CaptionArgs& args = {});
TextStyle body(const BodyArgs& args = {});
TextStyle label(const LabelArgs& args = {});
TextStyle heading(double fontSize, const HeadingArgs& args = {});
TextStyle appName(std::optional<QRgb> color = std::nullopt);
TextStyle verseText(std::optional<QRgb> color = std::nullopt);
TextStyle badge();
TextStyle verseReference();
TextStyle buttonLabel(QRgb color, double fontSize = 12);
TextStyle transcript(QRgb color);
TextStyle formInput(std::optional<QRgb> color = std::nullopt);
TextStyle displayVerse(QRgb color);
TextStyle displayHeading(QRgb color);

} // namespace AppTypography
