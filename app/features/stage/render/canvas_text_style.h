#pragma once

// TextShadow: colour, offset in logical pixels and blur radius (0 = a sharp copy); the blur
// radius is painted as a Gaussian of sigma 0.57735 × radius + 0.5.
#include "features/display_settings/models/display_settings.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRgb>
#include <QString>
#include <optional>

// How output text is painted: everything a run needs, sizes in logical pixels of whatever
// canvas it is painted on. `height` is a line height as a multiple of the size (none = the
// font's own line spacing).
struct CanvasTextStyle {
    QString family = QStringLiteral("Inter");
    double fontSize = 14;
    int fontWeight = 400;
    bool italic = false;
    bool underline = false;
    QRgb color = 0xFFFFFFFF;
    std::optional<double> height;
    double letterSpacing = 0; // extra pixels after every character
    QList<TextShadow> shadows;

    // Sizes may be fractional (a reference line shrunk in proportion); hinting is off so a
    // layout measured here scales exactly into a monitor's smaller picture.
    QFont font() const;

    CanvasTextStyle withSize(double size) const;
    CanvasTextStyle withColor(QRgb c) const;
    CanvasTextStyle withWeight(int weight) const;
    CanvasTextStyle withItalic(bool on) const;
    CanvasTextStyle withShadows(QList<TextShadow> list) const;

    bool operator==(const CanvasTextStyle&) const = default;
};

// A QFont of a family at a size in logical pixels (fractional sizes kept).
QFont canvasFont(const QString& family, double pixelSize, int weight, bool italic);
