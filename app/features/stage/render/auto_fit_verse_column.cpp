#include "features/stage/render/auto_fit_verse_column.h"

#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/kjv_formatted_text.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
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

// Pictures are painted on the UI thread only. Measuring is a dozen text layouts, each shaped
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

double AutoFitVerseColumn::referenceHeight(double size, double width) const
{
    CanvasTextBlock block(
        m_input.referenceText, m_input.referenceStyle.withSize(size), m_input.referenceAlign);
    block.layout(width);
    return block.height();
}

AutoFitVerseColumn::Fit AutoFitVerseColumn::fit(double width, double height) const
{
    const double v = preferredVerseSize();
    if (!std::isfinite(height))
        return {preferredReferenceSize(), v, 0};

    Fit result;
    double best = m_input.minVerseFontSize;
    int lo = int(std::round(m_input.minVerseFontSize));
    int hi = int(std::round(v)); // std::round takes halves away from zero
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        ++result.trials;
        const double room
            = height - referenceHeight(trialReferenceSize(mid), width) - m_input.gap - m_input.gap;
        bool fits = false;
        if (room > 0) {
            // Measured as one plain run, brackets and all.
            CanvasTextBlock verse(
                m_input.verseText, m_input.verseStyle.withSize(mid), m_input.verseAlign);
            verse.layout(width);
            fits = verse.height() <= room;
        }
        if (fits) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    result.verseSize = best;
    result.referenceSize = trialReferenceSize(best);
    return result;
}

AutoFitVerseColumn::Fit AutoFitVerseColumn::rememberedFit(double width, double height) const
{
    auto& fits = rememberedFits();
    for (auto it = fits.begin(); it != fits.end(); ++it) {
        if (it->width == width && it->height == height && it->input == m_input) {
            std::rotate(fits.begin(), it, it + 1);
            return fits.front().fit;
        }
    }
    const Fit result = fit(width, height);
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
    const Fit sizes = rememberedFit(part.width(), part.height());

    CanvasTextBlock reference(m_input.referenceText,
        m_input.referenceStyle.withSize(sizes.referenceSize), m_input.referenceAlign);
    reference.layout(part.width());
    const KjvFormattedText verseText(m_input.verseText,
        m_input.verseStyle.withSize(sizes.verseSize), m_input.verseAlign, m_input.showItalics);
    const CanvasTextBlock verse = verseText.layout(part.width());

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
