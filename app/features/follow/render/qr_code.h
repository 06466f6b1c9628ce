#pragma once

#include <QByteArray>
#include <QRectF>
#include <QRgb>
#include <QString>

class QPainter;

// A QR code of a text (the follow address), to be painted with Qt. Encoded with medium error
// correction, so a phone reads it off a screen at an angle.
class QrCode {
public:
    // Four modules of light margin on each side, as readers expect.
    static constexpr int kQuietModules = 4;

    explicit QrCode(const QString& text);

    bool isValid() const { return m_width > 0; }
    // Modules on a side, without the margin.
    int width() const { return m_width; }
    bool isDark(int x, int y) const;
    // Fills `area` (kept square, centred) with the light colour and the code's dark modules,
    // each a whole number of device pixels where it fits.
    void paint(QPainter& painter, const QRectF& area, QRgb dark, QRgb light) const;

private:
    int m_width = 0;
    QByteArray m_modules; // one byte per module, row by row: 1 dark
};
