#include "features/stage/render/auto_fit_verse_column.h"

#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/kjv_formatted_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// A clamp that tolerates an empty range: a preferred reference size below the minimum is drawn
// at the preferred size rather than enlarged.
double clampToPreferred(double value, double minimum, double preferred)
{
    if (minimum > preferred)
        return preferred;
    return std::min(std::max(value, minimum), preferred);
}

struct RememberedFit {
    AutoFitVerseColumn::Input input;
    double width;
    double height;
    AutoFitVerseColumn::Fit fit;
};

// Pictures are painted on the UI thread only. Measuring is a few text layouts, each shaped
// anew, and depends on nothing but the input and the part's size.
std::vector<RememberedFit>& rememberedFits()
{
    static std::vector<RememberedFit> fits;
    return fits;
}

constexpr size_t kRememberedFits = 8;

} // namespace

AutoFitVerseColumn::AutoFitVerseColumn(Input input)
    : m_input(std::move(input))
{ }

double AutoFitVerseColumn::preferredReferenceSize() const
{
    return m_input.referenceStyle.fontSize > 0 ? m_input.referenceStyle.fontSize
                                               : m_input.minReferenceFontSize;
}

double AutoFitVerseColumn::preferredVerseSize() const
{
    return m_input.verseStyle.fontSize > 0 ? m_input.verseStyle.fontSize : m_input.minVerseFontSize;
}

double AutoFitVerseColumn::referenceSizeFor(
    double verseSize, double preferredVerse, double preferredReference, double minReference)
{
    return clampToPreferred(
        preferredReference * verseSize / preferredVerse, minReference, preferredReference);
}

double AutoFitVerseColumn::trialReferenceSize(double verseSize) const
{
    return referenceSizeFor(
        verseSize, preferredVerseSize(), preferredReferenceSize(), m_input.minReferenceFontSize);
}

AutoFitVerseColumn::Fit AutoFitVerseColumn::fit(double width, double height) const
{
    return measuredFit(width, height, nullptr);
}

AutoFitVerseColumn::Fit AutoFitVerseColumn::measuredFit(
    double width, double height, Measured* largestFit) const
{
    const double v = preferredVerseSize();
    if (!std::isfinite(height))
        return {preferredReferenceSize(), v, 0};

    // A larger verse size never needs less height (its words only grow) and leaves no more room
    // (the reference grows with it): a size that fits tells that every smaller one fits, one
    // that does not that no larger one does. The sizes are measured where that settles the
    // most of the halving search below, which then meets none it has to measure but at the end
    // of the fit; its answer is the one it gets measuring every size it tries.
    Fit result;
    const int first = int(std::round(m_input.minVerseFontSize));
    const int last = int(std::round(v)); // std::round takes halves away from zero
    int fitsUpTo = first - 1; // every size up to this one fits
    int failsFrom = last + 1; // no size from this one on fits
    // Reference lines by size: the clamped reference size repeats from trial to trial.
    std::vector<std::pair<double, CanvasTextBlock>> references;
    auto settle = [&](int size, bool fits) {
        if (fits)
            fitsUpTo = std::max(fitsUpTo, size);
        else
            failsFrom = std::min(failsFrom, size);
    };
    auto measure = [&](int size, std::optional<Sample>* sample) {
        ++result.trials;
        const double referenceSize = trialReferenceSize(size);
        auto known = std::find_if(references.begin(), references.end(),
            [&](const auto& entry) { return entry.first == referenceSize; });
        if (known == references.end()) {
            CanvasTextBlock reference(m_input.referenceText,
                m_input.referenceStyle.withSize(referenceSize), m_input.referenceAlign);
            reference.layout(width);
            references.emplace_back(referenceSize, std::move(reference));
            known = references.end() - 1;
        }
        const double referenceHeight = known->second.height();
        const double room = height - referenceHeight - m_input.gap - m_input.gap;
        bool fits = false;
        if (room > 0) {
            // Measured as one plain run, brackets and all.
            CanvasTextBlock verse(
                m_input.verseText, m_input.verseStyle.withSize(size), m_input.verseAlign);
            verse.layout(width);
            fits = verse.height() <= room;
            if (const std::optional<double> lineHeight = m_input.verseStyle.height) {
                // Lines are a fixed multiple of the size apart, and a size's neighbours have at
                // least as many lines above it and at most as many below it: when its lines
                // alone, one size up, overflow this room (the most a larger size has), that
                // size does not fit; when they fit, one size down, it does.
                auto stacked = [lines = verse.lineCount(), &lineHeight](int at) {
                    const double lineBox = *lineHeight * double(at);
                    double y = 0;
                    for (int i = 0; i < lines; ++i)
                        y += lineBox;
                    return y;
                };
                if (fits && size + 1 < failsFrom && stacked(size + 1) > room)
                    failsFrom = size + 1;
                if (!fits && size - 1 > fitsUpTo && size - 1 >= first && stacked(size - 1) <= room)
                    fitsUpTo = size - 1;
            }
            settle(size, fits);
            // Its words only when a further guess needs them.
            if (sample && verse.lineCount() > 0 && failsFrom - fitsUpTo > 1)
                *sample = Sample {
                    size, referenceHeight, verse.height(), verse.lineCount(), verse.pieces()};
            if (fits && largestFit && size > largestFit->verseSize) {
                largestFit->verseSize = size;
                largestFit->verse = std::move(verse);
            }
        }
        settle(size, fits);
        return fits;
    };

    if (first <= last) {
        // A first guess from the verse's characters alone, without shaping it; then each
        // measurement's words, as laid out, give a closer one, until the largest size that fits
        // and the next one are settled. Most verses fit at the preferred size, and one
        // measurement settles them.
        std::optional<Sample> sample = roughSample(last);
        int guess = sample ? estimatedLargestFit(*sample, first, last, width, height) : last;
        for (int step = 0; step < 4 && failsFrom - fitsUpTo > 1; ++step) {
            const int size = std::clamp(guess, fitsUpTo + 1, failsFrom - 1);
            sample.reset();
            const bool fits = measure(size, &sample);
            const int estimate
                = sample ? estimatedLargestFit(*sample, first, last, width, height) : size;
            if (fits)
                guess = estimate > size ? estimate : size + 1;
            else
                guess = estimate < size ? estimate : size - 1;
        }
    }

    double best = m_input.minVerseFontSize;
    int lo = first;
    int hi = last;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const bool fits = mid <= fitsUpTo || (mid < failsFrom && measure(mid, nullptr));
        if (fits) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    result.verseSize = best;
    result.referenceSize = trialReferenceSize(best);
    if (largestFit) {
        if (largestFit->verseSize != best)
            largestFit->verse.reset();
        for (auto& [size, reference] : references) {
            if (size == result.referenceSize)
                largestFit->reference = std::move(reference);
        }
    }
    return result;
}

std::optional<AutoFitVerseColumn::Sample> AutoFitVerseColumn::roughSample(int size) const
{
    const CanvasTextStyle style = m_input.verseStyle.withSize(size);
    const QFont font = style.font();
    const QRawFont raw = QRawFont::fromFont(font);
    QString text = m_input.verseText;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QList<quint32> glyphs
        = raw.isValid() ? raw.glyphIndexesForString(text) : QList<quint32>();
    if (text.isEmpty() || glyphs.size() != text.size())
        return std::nullopt;
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
    Sample sample;
    sample.size = size;
    sample.lines = 1;
    sample.verseHeight = QFontMetricsF(font).height();
    sample.referenceHeight
        = QFontMetricsF(m_input.referenceStyle.withSize(trialReferenceSize(size)).font()).height();
    qsizetype i = 0;
    while (i < text.size()) {
        CanvasTextBlock::Piece piece;
        for (; i < text.size() && !text.at(i).isSpace(); ++i)
            piece.width += advances.value(i).x() + style.letterSpacing;
        for (; i < text.size() && text.at(i).isSpace(); ++i) {
            piece.spaceAfter += advances.value(i).x() + style.letterSpacing;
            piece.breakAfter = piece.breakAfter || text.at(i) == QChar::LineSeparator;
        }
        sample.pieces.append(piece);
    }
    return sample;
}

int AutoFitVerseColumn::estimatedLargestFit(
    const Sample& sample, int smallest, int largest, double width, double height) const
{
    const std::optional<double> lineHeight = m_input.verseStyle.height;
    for (int size = largest; size > smallest; --size) {
        const double scale = double(size) / sample.size;
        // The words laid out greedily at the scaled widths, as the text layout breaks them.
        int lines = 1;
        double x = 0;
        bool lineStart = true;
        for (const CanvasTextBlock::Piece& piece : sample.pieces) {
            const double word = piece.width * scale;
            if (!lineStart && x + word > width) {
                ++lines;
                x = 0;
            }
            if (word > width)
                lines += int(word / width);
            x += word + piece.spaceAfter * scale;
            lineStart = false;
            if (piece.breakAfter) {
                ++lines;
                x = 0;
                lineStart = true;
            }
        }
        const double verse = lineHeight ? lines * *lineHeight * size
                                        : sample.verseHeight * scale * lines / sample.lines;
        const double reference
            = sample.referenceHeight * trialReferenceSize(size) / trialReferenceSize(sample.size);
        if (verse <= height - reference - m_input.gap - m_input.gap)
            return size;
    }
    return smallest;
}

AutoFitVerseColumn::Fit AutoFitVerseColumn::rememberedFit(
    double width, double height, Measured* largestFit) const
{
    auto& fits = rememberedFits();
    for (auto it = fits.begin(); it != fits.end(); ++it) {
        if (it->width == width && it->height == height && it->input == m_input) {
            std::rotate(fits.begin(), it, it + 1);
            return fits.front().fit;
        }
    }
    const Fit result = measuredFit(width, height, largestFit);
    if (fits.size() >= kRememberedFits)
        fits.pop_back();
    fits.insert(fits.begin(), RememberedFit {m_input, width, height, result});
    return result;
}

QRectF AutoFitVerseColumn::partOf(const QRectF& area) const
{
    switch (m_input.verticalAlign) {
    case VerseVerticalAlign::top:
        return {area.left(), area.top(), area.width(), area.height() / 3};
    case VerseVerticalAlign::bottom:
        return {area.left(), area.bottom() - area.height() / 3, area.width(), area.height() / 3};
    case VerseVerticalAlign::middle:
        break;
    }
    return area;
}

void AutoFitVerseColumn::paint(QPainter& painter, const QRectF& area) const
{
    const QRectF part = partOf(area);
    // A fit made here hands over what it laid out at the sizes it settled on: the reference,
    // and the verse when its formatted text is the very run that was measured.
    Measured measured;
    const Fit sizes = rememberedFit(part.width(), part.height(), &measured);

    const bool referenceLaidOut = measured.reference.has_value();
    CanvasTextBlock reference = referenceLaidOut
        ? std::move(*measured.reference)
        : CanvasTextBlock(m_input.referenceText,
            m_input.referenceStyle.withSize(sizes.referenceSize), m_input.referenceAlign);
    if (!referenceLaidOut)
        reference.layout(part.width());
    const KjvFormattedText verseText(m_input.verseText,
        m_input.verseStyle.withSize(sizes.verseSize), m_input.verseAlign, m_input.showItalics);
    const CanvasTextBlock verse = measured.verse && verseText.isPlain(m_input.verseText)
        ? std::move(*measured.verse)
        : verseText.layout(part.width());

    const double total = reference.height() + m_input.gap + verse.height();
    double y = part.top();
    if (m_input.verticalAlign == VerseVerticalAlign::middle)
        y = part.top() + (part.height() - total) / 2;
    else if (m_input.verticalAlign == VerseVerticalAlign::bottom)
        y = part.bottom() - total;

    if (m_input.referencePosition == VerseVerticalAlign::bottom) {
        verse.paint(painter, QPointF(part.left(), y));
        reference.paint(painter, QPointF(part.left(), y + verse.height() + m_input.gap));
    } else {
        reference.paint(painter, QPointF(part.left(), y));
        verse.paint(painter, QPointF(part.left(), y + reference.height() + m_input.gap));
    }
}
