#pragma once

#include "features/display_settings/models/display_settings.h"
#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/canvas_text_style.h"

#include <QRectF>
#include <QString>
#include <limits>
#include <optional>

class QPainter;

// A verse the way the congregation sees it: a reference line and the verse text, one above the
// other, at the largest whole verse size from the minimum up to the preferred size at which both
// fit the height; the reference shrinks in proportion but not below its minimum.
class AutoFitVerseColumn {
public:
    struct Input {
        QString referenceText;
        CanvasTextStyle referenceStyle; // its size is the preferred reference size
        Qt::Alignment referenceAlign = Qt::AlignHCenter;
        QString verseText; // raw, brackets included
        CanvasTextStyle verseStyle; // its size is the preferred verse size
        Qt::Alignment verseAlign = Qt::AlignHCenter;
        double minVerseFontSize = 36;
        double minReferenceFontSize = 32;
        double gap = 24;
        // Where the block stands: upper third, whole height, lower third.
        VerseVerticalAlign verticalAlign = VerseVerticalAlign::middle;
        // bottom puts the reference below the verse; top and middle above it.
        VerseVerticalAlign referencePosition = VerseVerticalAlign::middle;
        bool showItalics = true;

        bool operator==(const Input&) const = default;
    };

    struct Fit {
        double referenceSize = 0;
        double verseSize = 0;
        int trials = 0; // sizes measured by the search
    };

    explicit AutoFitVerseColumn(Input input);

    static constexpr double unbounded = std::numeric_limits<double>::infinity();

    // The sizes for a part of the given width and height (unbounded: the preferred sizes).
    Fit fit(double width, double height) const;
    // The reference size that goes with a verse size: in proportion to the preferred sizes, at
    // least the minimum, at most the preferred size (which wins when it is below the minimum).
    static double referenceSizeFor(
        double verseSize, double preferredVerse, double preferredReference, double minReference);
    // The part of `area` the column occupies: its top third, all of it, or its bottom third.
    QRectF partOf(const QRectF& area) const;
    // Fits into the part of `area` and paints; the column may overflow when even the minimum
    // size does not fit (clipping is the caller's).
    void paint(QPainter& painter, const QRectF& area) const;

    const Input& input() const { return m_input; }

private:
    // The verse measured at one size.
    struct Sample {
        int size = 0;
        double referenceHeight = 0;
        double verseHeight = 0;
        int lines = 0;
        QList<CanvasTextBlock::Piece> pieces;
    };

    // What a fit laid out that painting can use: the reference at the final size, and the verse
    // when it was measured at the final size.
    struct Measured {
        double verseSize = 0;
        std::optional<CanvasTextBlock> verse;
        std::optional<CanvasTextBlock> reference;
    };

    Fit measuredFit(double width, double height, Measured* largestFit) const;
    double preferredReferenceSize() const;
    double preferredVerseSize() const;
    double trialReferenceSize(double verseSize) const;
    // The verse's words at a size from its characters' own advances, unshaped (no kerning, no
    // substitutions): good enough for a first guess. None when the font cannot tell.
    std::optional<Sample> roughSample(int size) const;
    // The largest size from `smallest` to `largest` at which the sample's words, scaled, would
    // fit (`smallest` when none would): a guess, to be measured.
    int estimatedLargestFit(
        const Sample& sample, int smallest, int largest, double width, double height) const;
    // fit() of the last few columns painted: the live verse is fitted for the preview, the live
    // monitor and the output alike, on the same 1920 × 1080 canvas.
    Fit rememberedFit(double width, double height, Measured* largestFit) const;

    Input m_input;
};
