#pragma once

#include <QImage>
#include <QRgb>
#include <QString>
#include <optional>

// Draws the SVG icon assets. With a colour every drawn pixel takes that colour and keeps its own
// coverage (source-in tint); without one the asset keeps its own colours. Results are cached.
namespace IconRenderer {

// The icon at `size` logical px square for a device pixel ratio; the image carries that ratio.
// A path that does not resolve or does not parse gives a null image (and one log line).
QImage render(const QString& assetPath, double size, std::optional<QRgb> color = std::nullopt,
    double devicePixelRatio = 1.0);

// True when the asset resolves to a file that the SVG renderer accepts.
bool isValid(const QString& assetPath);

// Drops every cached image (tests, theme changes that swap assets).
void clearCache();

} // namespace IconRenderer
