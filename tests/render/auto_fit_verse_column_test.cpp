/*
 * Checks the sizes AutoFitVerseColumn picks for a reference and a verse that share one area, and
 * then the pixels it paints. The expected sizes come from a second, plain search: halvingSearch
 * tries whole verse sizes and asks fitsAt, which lays out both texts and adds their heights. The
 * first test compares the two searches over many texts, widths and heights, and the tests after it
 * pin single edge cases with fixed numbers. The painting tests draw into images and compare whole
 * pictures or the mean rows of two text colours.
 */
#include "features/stage/render/auto_fit_verse_column.h"
#include "features/stage/render/canvas_text_block.h"

#include <QImage>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Long enough that it must shrink from 120 to fit 1804 x 1016. Doubled, it does not fit 600 x 300
// even at the smallest verse size.
const QString kLongVerse
    = "For God so loved the world, that he gave his only begotten Son, that whosoever believeth "
      "in him should not perish, but have everlasting life. For God sent not his Son into the "
      "world to condemn the world; but that the world through him might be saved. He that "
      "believeth on him is not condemned: but he that believeth not is condemned already, "
      "because he hath not believed in the name of the only begotten Son of God.";

// Builds the settings the tests share, with only the verse and the two preferred sizes varying.
// The minimum sizes stay at their defaults, and several tests below count on those being 36 for
// the verse and 32 for the reference.
AutoFitVerseColumn::Input input(const QString& verse, double verseSize, double referenceSize)
{
    AutoFitVerseColumn::Input in;
    in.referenceText = "John 3:16-18 (KJV)";
    in.referenceStyle.fontSize = referenceSize;
    in.referenceStyle.fontWeight = 600;
    in.verseText = verse;
    in.verseStyle.fontSize = verseSize;
    in.verseStyle.fontWeight = 700;
    in.verseStyle.height = 1.25;
    return in;
}

// Whether reference, 48 units of space and verse fit at verse size s, measured as the column
// measures them.
bool fitsAt(const AutoFitVerseColumn::Input& in, int s, double width, double height)
{
    // The reference has no search of its own: its size follows from the verse size being tried.
    // With preferred sizes 120 and 100, trying 60 gives a reference of 50.
    const double ref = AutoFitVerseColumn::referenceSizeFor(
        s, in.verseStyle.fontSize, in.referenceStyle.fontSize, in.minReferenceFontSize);
    CanvasTextBlock reference(in.referenceText, in.referenceStyle.withSize(ref), in.referenceAlign);
    // Each block is laid out to the column width before its height is read, since the height
    // depends on where the lines wrap.
    reference.layout(width);
    CanvasTextBlock verse(in.verseText, in.verseStyle.withSize(s), in.verseAlign);
    verse.layout(width);
    // A total exactly equal to the height still counts as fitting.
    return reference.height() + 48 + verse.height() <= height;
}

// The search over sizes done the plain way: every size it tries is measured.
double halvingSearch(const AutoFitVerseColumn::Input& in, double width, double height)
{
    // Starting from the minimum makes it the answer when no size fits, and also when the loop
    // never runs because the preferred size is below it.
    double best = in.minVerseFontSize;
    int lo = int(std::round(in.minVerseFontSize));
    // Only whole sizes are tried, so both ends are rounded: a preferred 36.4 becomes 36, which
    // leaves a single size to measure.
    int hi = int(std::round(in.verseStyle.fontSize));
    while (lo <= hi) {
        // If 60 is the largest size that fits between 36 and 120, the middles are 78, 56, 67, 61,
        // 58, 59 and 60. The sequence matters as well as the answer: a size skipped by an earlier
        // failure is never tried again, so the column has to end where this halving ends.
        const int mid = (lo + hi) / 2;
        if (fitsAt(in, mid, width, height)) {
            // The range then starts above this size, so a later hit can only be larger and may
            // simply replace it.
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

// Runs both searches on the same input and wants the very same verse size, not a close one. This
// holds the column to the plain result however few sizes it really measures.
TEST(AutoFitVerseColumn, FitIsTheHalvingSearchOverSizes)
{
    const QString withBreaks = "Jesus wept.\nThen said the Jews, Behold how he loved him!\n"
                               "And some of them said, Could not this man, which opened the eyes "
                               "of the blind, have caused that even this man should not have died?";
    const QString unbroken = QString(60, QLatin1Char('W')) + " and the LORD [said] so.";
    struct Case {
        QString verse;
        double verseSize;
        double referenceSize;
        double width;
        double height;
        Qt::Alignment align = Qt::AlignHCenter;
    };
    std::vector<Case> cases {
        {"Jesus wept.", 120, 100, 1804, 1016}, // fits at the preferred size
        {kLongVerse, 120, 100, 1804, 1016},
        {kLongVerse, 120, 67.2, 1804, 1016 / 3.0}, // a third of the height
        {kLongVerse, 90, 60, 1200, 700, Qt::AlignLeft}, {kLongVerse, 200, 100, 1804, 1016},
        {kLongVerse + kLongVerse, 120, 100, 600, 300}, // fits nowhere
        {kLongVerse + kLongVerse, 120, 100, 1804, 1016, Qt::AlignRight},
        {withBreaks, 120, 100, 1804, 1016}, {withBreaks, 72, 40, 900, 1016},
        {unbroken, 120, 100, 1000, 800}, // a word wider than the column
        {kLongVerse, 36.4, 30, 1804, 1016}, // one size to try
        {kLongVerse, 120, 100, 1804, 120}, // no room for the verse at any size
    };
    // And many ends of the fit, each at another size or line count.
    for (double height = 240; height <= 1016; height += 37) {
        // The heights run from 240 to 980 in steps of 37, which makes 21 of them with two cases
        // each.
        cases.push_back({kLongVerse, 120, 100, 1804, height});
        cases.push_back({withBreaks, 77, 50, 1300, height, Qt::AlignLeft});
    }
    // Thirteen widths; the steps are whole numbers, so the last one is exactly 1804 and is
    // included.
    for (double width = 640; width <= 1804; width += 97)
        cases.push_back({kLongVerse, 96, 60, width, 700});
    for (const Case& c : cases) {
        auto in = input(c.verse, c.verseSize, c.referenceSize);
        in.verseAlign = c.align;
        in.referenceAlign = c.align;
        const auto fit = AutoFitVerseColumn(in).fit(c.width, c.height);
        const double expected = halvingSearch(in, c.width, c.height);
        EXPECT_EQ(fit.verseSize, expected) << c.verse.left(20).toStdString() << " " << c.verseSize
                                           << " in " << c.width << " x " << c.height;
        // The expected reference is derived from the expected verse size and the unrounded
        // preferred size. The formula itself is checked with plain numbers in
        // ReferenceShrinksInProportionDownToItsMinimum.
        EXPECT_DOUBLE_EQ(fit.referenceSize,
            AutoFitVerseColumn::referenceSizeFor(
                expected, c.verseSize, c.referenceSize, in.minReferenceFontSize));
    }
}

TEST(AutoFitVerseColumn, ShortVerseKeepsItsPreferredSizes)
{
    const AutoFitVerseColumn column(input("Jesus wept.", 120, 100));
    const auto fit = column.fit(1804, 1016);
    EXPECT_EQ(fit.verseSize, 120);
    EXPECT_EQ(fit.referenceSize, 100);
    // From 36 to 120 there are 85 sizes, which halving settles in at most 7 trials. A search that
    // stepped through the sizes one by one would exceed this bound.
    EXPECT_LE(fit.trials, 8);
}

TEST(AutoFitVerseColumn, LongVerseTakesTheLargestSizeThatFits)
{
    const auto in = input(kLongVerse, 120, 100);
    const auto fit = AutoFitVerseColumn(in).fit(1804, 1016);
    EXPECT_GT(fit.verseSize, 36);
    EXPECT_LT(fit.verseSize, 120);
    // Fitting at the chosen size and failing one above it pins the edge from both sides. The casts
    // lose nothing, because the search yields whole sizes.
    EXPECT_TRUE(fitsAt(in, int(fit.verseSize), 1804, 1016));
    EXPECT_FALSE(fitsAt(in, int(fit.verseSize) + 1, 1804, 1016));
    // The proportional size falls to 32 at a verse size of 38.4; below that the minimum takes
    // over.
    EXPECT_DOUBLE_EQ(fit.referenceSize, std::max(32.0, 100 * fit.verseSize / 120));
}

TEST(AutoFitVerseColumn, VerseThatNeverFitsIsDrawnAtTheMinimum)
{
    const auto fit = AutoFitVerseColumn(input(kLongVerse + kLongVerse, 120, 100)).fit(600, 300);
    // Not fitting is no error: the minimum is returned although the text is taller than the area.
    EXPECT_EQ(fit.verseSize, 36);
    EXPECT_DOUBLE_EQ(fit.referenceSize, 32); // 100 × 36 / 120 = 30 is below the minimum
}

TEST(AutoFitVerseColumn, ReferenceShrinksInProportionDownToItsMinimum)
{
    EXPECT_DOUBLE_EQ(AutoFitVerseColumn::referenceSizeFor(60, 120, 80, 32), 40);
    EXPECT_DOUBLE_EQ(AutoFitVerseColumn::referenceSizeFor(40, 120, 80, 32), 32);
    EXPECT_DOUBLE_EQ(AutoFitVerseColumn::referenceSizeFor(36, 30, 80, 32), 80);
    // A preferred reference below the minimum is drawn at its preferred size.
    EXPECT_DOUBLE_EQ(AutoFitVerseColumn::referenceSizeFor(60, 120, 20, 32), 20);
}

TEST(AutoFitVerseColumn, PreferredVerseBelowTheMinimumIsNotSearched)
{
    const auto fit = AutoFitVerseColumn(input("Jesus wept.", 30, 40)).fit(1804, 1016);
    // The minimum of 36 is already above the preferred 30, so there is no range to search. The
    // verse is drawn larger than preferred, while the reference stays at 40 instead of growing to
    // 48.
    EXPECT_EQ(fit.trials, 0);
    EXPECT_EQ(fit.verseSize, 36);
    EXPECT_EQ(fit.referenceSize, 40);
}

TEST(AutoFitVerseColumn, UnboundedHeightDrawsThePreferredSizes)
{
    const auto fit
        = AutoFitVerseColumn(input(kLongVerse, 120, 100)).fit(600, AutoFitVerseColumn::unbounded);
    EXPECT_EQ(fit.verseSize, 120);
    EXPECT_EQ(fit.referenceSize, 100);
    // With no height limit nothing needs measuring, even in a column as narrow as 600.
    EXPECT_EQ(fit.trials, 0);
}

TEST(AutoFitVerseColumn, ThirdsFitIntoAThirdOfTheHeight)
{
    auto in = input(kLongVerse, 120, 100);
    const QRectF area(58, 32, 1804, 1016);
    const AutoFitVerseColumn middle(in);
    in.verticalAlign = VerseVerticalAlign::top;
    const AutoFitVerseColumn top(in);
    in.verticalAlign = VerseVerticalAlign::bottom;
    const AutoFitVerseColumn bottom(in);
    // A third of 1016 is about 338.67, so the bottom part starts at about 709.33. Both columns
    // come from the same settings object, changed in between, so each has to keep the alignment it
    // was built with.
    EXPECT_EQ(top.partOf(area), QRectF(58, 32, 1804, 1016 / 3.0));
    EXPECT_EQ(bottom.partOf(area), QRectF(58, 32 + 1016 * 2 / 3.0, 1804, 1016 / 3.0));
    const auto whole = middle.fit(1804, 1016);
    // The caller passes the reduced height here; the same text then has to come out smaller than
    // in the whole area.
    const auto third = top.fit(1804, 1016 / 3.0);
    EXPECT_LT(third.verseSize, whole.verseSize);
}

// Rows (mean y) where the reference colour and the verse colour were painted.
std::pair<double, double> meanRows(const AutoFitVerseColumn& column)
{
    QImage image(960, 540, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    column.paint(painter, QRectF(0, 0, 960, 540));
    // Painting has to be finished before the pixels are read back.
    painter.end();
    double redY = 0, redN = 0, greenY = 0, greenN = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The thresholds accept nearly pure red or green and pass over the black ground and
            // the darker edge pixels of the letters.
            if (qRed(p) > 200 && qGreen(p) < 60) {
                redY += y;
                ++redN;
            } else if (qGreen(p) > 200 && qRed(p) < 60) {
                greenY += y;
                ++greenN;
            }
        }
    }
    // A colour that was not found gives -1, which no real row can equal.
    return {redN ? redY / redN : -1, greenN ? greenY / greenN : -1};
}

// A column painted for the first time draws what its fit laid out; painted again (the sizes
// then remembered) it lays everything out anew: the pictures are the same.
TEST(AutoFitVerseColumn, FirstPaintDrawsTheSamePixelsAsLaterOnes)
{
    for (const QString& verse : {QString("Jesus wept, and the first paint was checked."),
             QString("And [the] LORD said, a first paint was checked."), kLongVerse}) {
        auto in = input(verse, 90, 60);
        // No other test here uses this reference text, so none of them has painted the same
        // content before.
        in.referenceText = "John 11:35 (first paint)";
        in.verseStyle.shadows = {TextShadow {0xFF000000, QPointF(0, 2), 8}};
        const AutoFitVerseColumn column(in);
        // Each call paints the same column into a fresh image, so the second call differs from the
        // first only in what was remembered.
        auto picture = [&column] {
            QImage image(960, 540, QImage::Format_ARGB32_Premultiplied);
            image.fill(0xFF336699);
            QPainter painter(&image);
            // Halving the scale makes the 1920 x 1080 area fill the 960 x 540 image exactly.
            painter.scale(0.5, 0.5);
            column.paint(painter, QRectF(0, 0, 1920, 1080));
            return image;
        };
        // Kept in a variable of its own so that the first paint surely comes before the second.
        const QImage first = picture();
        EXPECT_EQ(first, picture()) << verse.toStdString();
    }
}

TEST(AutoFitVerseColumn, ReferencePositionPutsTheReferenceAboveOrBelow)
{
    auto in = input("In the beginning God created the heaven and the earth.", 60, 40);
    // Pure red and pure green are what meanRows looks for, so the two texts can be told apart by
    // colour.
    in.referenceStyle.color = 0xFFFF0000;
    in.verseStyle.color = 0xFF00FF00;
    const auto [refAbove, verseBelow] = meanRows(AutoFitVerseColumn(in));
    EXPECT_GT(refAbove, 0);
    EXPECT_LT(refAbove, verseBelow);
    in.referencePosition = VerseVerticalAlign::bottom;
    const auto [refBelow, verseAbove] = meanRows(AutoFitVerseColumn(in));
    EXPECT_GT(refBelow, verseAbove);
}

} // namespace
