#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRgb>
#include <QString>
#include <optional>

// A shadow under painted text: colour, offset in logical pixels and blur radius (0 = a sharp
// copy). The blur radius is converted to a Gaussian sigma as 0.57735 × radius + 0.5.
struct TextShadow {
    QRgb color = 0xFF000000;
    QPointF offset;
    double blurRadius = 0;

    bool operator==(const TextShadow&) const = default;
};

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
