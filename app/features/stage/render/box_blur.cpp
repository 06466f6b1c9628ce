/*
 * Blurs an image in place with three box passes, each a horizontal run followed by a vertical one.
 * blurAlpha8 and blurPixels check the format and hand over to blur, which takes the widths from
 * boxSizes and allocates the scratch buffers once for all passes. Both directions copy their input
 * first, then slide a running sum along the copy and write the averages back over the image.
 */
#include "features/stage/render/box_blur.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace BoxBlur {

void boxSizes(double sigma, int (&sizes)[3])
{
    constexpr int n = 3;
    // Written as a negation so that NaN also ends here; width 1 leaves the pixels unchanged.
    if (!(sigma > 0.2)) {
        std::fill(std::begin(sizes), std::end(sizes), 1);
        return;
    }
    // For sigma 2 the ideal width is sqrt(17) = 4.12, so wl is 3 and wu 5; mIdeal is 1.5, m rounds
    // to 2 and the widths come out as 3, 3, 5. Sigma 32 gives 63, 63, 65. Odd widths keep a box
    // centred on its pixel.
    const double wIdeal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal
        = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(mIdeal));
    for (int i = 0; i < n; ++i)
        sizes[i] = std::max(1, i < m ? wl : wu);
}

namespace {

// Division by the box width as a multiply and a shift; exact enough for 8-bit values (sums stay
// below 2^16 / 255 boxes wide, so nothing overflows 32 bits).
struct Average {
    // Width 5 gives mul 13107; a sum of 1275 (five times 255) then yields 255 again, the 32768
    // rounding to nearest.
    explicit Average(int width)
        : mul((65536u + std::uint32_t(width) / 2) / std::uint32_t(width))
    { }
    uchar operator()(std::uint32_t sum) const { return uchar((sum * mul + 32768u) >> 16); }
    std::uint32_t mul;
};

// One horizontal box pass over every row; `line` is scratch of width × C bytes. The interior of
// a row runs without edge checks.
template<int C>
void horizontalPass(uchar* bits, qsizetype bytesPerLine, int width, int height, int radius,
    std::vector<uchar>& line)
{
    const Average average(2 * radius + 1);
    const int last = width - 1;
    for (int y = 0; y < height; ++y) {
        uchar* row = bits + y * bytesPerLine;
        std::copy(row, row + qsizetype(width) * C, line.begin());
        const uchar* in = line.data();
        std::uint32_t sum[C];
        for (int c = 0; c < C; ++c) {
            // The window around pixel 0 has radius + 1 places on the first pixel and the rest to
            // its right, held at the last pixel when the row is shorter than the radius.
            sum[c] = std::uint32_t(radius + 1) * in[c];
            for (int i = 1; i <= radius; ++i)
                sum[c] += in[qsizetype(std::min(i, last)) * C + c];
        }
        auto step = [&](int x, int add, int sub) {
            for (int c = 0; c < C; ++c) {
                row[qsizetype(x) * C + c] = average(sum[c]);
                sum[c] += std::uint32_t(in[qsizetype(add) * C + c]) - in[qsizetype(sub) * C + c];
            }
        };
        int x = 0;
        // Width 10 and radius 2: x 0 to 1 drop the first pixel, 2 to 6 need no clamping, 7 to 9
        // add the last one. When the radius reaches the width this is negative and only the last
        // loop runs.
        const int interiorEnd = std::min(width, width - radius - 1);
        for (; x < std::min(radius, interiorEnd); ++x)
            step(x, x + radius + 1, 0);
        for (; x < interiorEnd; ++x)
            step(x, x + radius + 1, x - radius);
        for (; x < width; ++x)
            step(x, last, std::max(x - radius, 0));
    }
}

// One vertical box pass, walking rows with one running sum per byte of a row so that memory is
// read in order.
template<int C>
void verticalPass(uchar* bits, qsizetype bytesPerLine, int width, int height, int radius,
    std::vector<uchar>& copy, std::vector<std::uint32_t>& sums)
{
    const Average average(2 * radius + 1);
    const qsizetype rowBytes = qsizetype(width) * C;
    const int last = height - 1;
    // Rows further down still need the unblurred values of rows above, so the whole image is
    // copied before anything is overwritten.
    for (int y = 0; y < height; ++y)
        std::copy(bits + y * bytesPerLine, bits + y * bytesPerLine + rowBytes,
            copy.begin() + y * rowBytes);
    auto src = [&](int y) { return copy.data() + qsizetype(std::clamp(y, 0, last)) * rowBytes; };
    std::uint32_t* total = sums.data();
    const uchar* first = src(0);
    for (qsizetype i = 0; i < rowBytes; ++i)
        total[i] = std::uint32_t(radius + 1) * first[i];
    for (int k = 1; k <= radius; ++k) {
        const uchar* r = src(k);
        for (qsizetype i = 0; i < rowBytes; ++i)
            total[i] += r[i];
    }
    for (int y = 0; y < height; ++y) {
        uchar* out = bits + y * bytesPerLine;
        const uchar* add = src(y + radius + 1);
        const uchar* sub = src(y - radius);
        for (qsizetype i = 0; i < rowBytes; ++i) {
            out[i] = average(total[i]);
            total[i] += std::uint32_t(add[i]) - sub[i];
        }
    }
}

template<int C> void blur(QImage& image, double sigma)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return;
    int sizes[3];
    boxSizes(sigma, sizes);
    if (sizes[0] <= 1 && sizes[1] <= 1 && sizes[2] <= 1)
        return;
    // bits() detaches, so other QImages sharing these pixels keep theirs.
    uchar* bits = image.bits();
    const qsizetype bpl = image.bytesPerLine();
    std::vector<uchar> line(qsizetype(width) * C);
    std::vector<uchar> copy(qsizetype(width) * C * height);
    std::vector<std::uint32_t> sums(qsizetype(width) * C);
    for (int size : sizes) {
        const int radius = (size - 1) / 2;
        if (radius <= 0)
            continue;
        horizontalPass<C>(bits, bpl, width, height, radius, line);
        verticalPass<C>(bits, bpl, width, height, radius, copy, sums);
    }
}

} // namespace

void blurAlpha8(QImage& image, double sigma)
{
    if (image.format() != QImage::Format_Alpha8)
        return;
    blur<1>(image, sigma);
}

void blurPixels(QImage& image, double sigma)
{
    switch (image.format()) {
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
    case QImage::Format_RGBA8888_Premultiplied:
        blur<4>(image, sigma);
        break;
    default:
        break;
    }
}

} // namespace BoxBlur
