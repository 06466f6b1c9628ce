/*
 * Encodes a text once, in the constructor, and then answers for single modules or paints the whole
 * grid. The library's result is copied and freed there, so painting needs only the copy. When
 * encoding fails the width stays 0, and isDark() and paint() then treat the code as empty.
 */
#include "features/follow/render/qr_code.h"

#include <QPainter>
#include <cmath>
#include <memory>
#include <qrencode.h>

namespace {

struct QrcodeRelease {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

QrCode::QrCode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 leaves the size to libqrencode, which takes the smallest that holds the text.
    const std::unique_ptr<QRcode, QrcodeRelease> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code || code->width <= 0)
        return;
    m_width = code->width;
    const qsizetype count = qsizetype(m_width) * m_width;
    m_modules.resize(count);
    // The lowest bit of each byte is the module's colour; the others say what kind it is.
    for (qsizetype i = 0; i < count; ++i)
        m_modules[i] = char(code->data[i] & 1);
}

bool QrCode::isDark(int x, int y) const
{
    // Outside the grid counts as light, like the margin.
    if (x < 0 || y < 0 || x >= m_width || y >= m_width)
        return false;
    return m_modules.at(qsizetype(y) * m_width + x) != 0;
}

void QrCode::paint(QPainter& painter, const QRectF& area, QRgb dark, QRgb light) const
{
    const double side = std::min(area.width(), area.height());
    if (!isValid() || side <= 0)
        return;
    const QRectF square(area.center().x() - side / 2, area.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(square, QColor::fromRgba(light));
    const int total = m_width + 2 * kQuietModules;
    // Whole pixels per module keep the modules' edges sharp for the camera.
    const double module = std::max(1.0, std::floor(side / total));
    // A code of 29 modules is 37 wide with its margin: a side of 200 gives floor(5.4) = 5 pixels a
    // module, and the 15 left over are split in two. Rounding the origin then puts the modules on
    // whole pixels.
    const double offset = (side - module * total) / 2;
    const QPointF origin(std::round(square.left() + offset + module * kQuietModules),
        std::round(square.top() + offset + module * kQuietModules));
    const QColor ink = QColor::fromRgba(dark);
    for (int y = 0; y < m_width; ++y) {
        for (int x = 0; x < m_width; ++x) {
            if (isDark(x, y))
                painter.fillRect(
                    QRectF(origin.x() + x * module, origin.y() + y * module, module, module), ink);
        }
    }
    painter.restore();
}
