#include "features/stage/render/auto_fit_verse_column.h"
#include "features/stage/render/canvas_text_block.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

const QString kLongVerse
    = "For God so loved the world, that he gave his only begotten Son, that whosoever believeth "
      "in him should not perish, but have everlasting life. For God sent not his Son into the "
      "world to condemn the world; but that the world through him might be saved. He that "
      "believeth on him is not condemned: but he that believeth not is condemned already, "
      "because he hath not believed in the name of the only begotten Son of God.";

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
    const double ref = AutoFitVerseColumn::referenceSizeFor(
        s, in.verseStyle.fontSize, in.referenceStyle.fontSize, in.minReferenceFontSize);
    CanvasTextBlock reference(in.referenceText, in.referenceStyle.withSize(ref), in.referenceAlign);
    reference.layout(width);
    CanvasTextBlock verse(in.verseText, in.verseStyle.withSize(s), in.verseAlign);
    verse.layout(width);
    return reference.height() + 48 + verse.height() <= height;
}

TEST(AutoFitVerseColumn, ShortVerseKeepsItsPreferredSizes)
{
    const AutoFitVerseColumn column(input("Jesus wept.", 120, 100));
    const auto fit = column.fit(1804, 1016);
    EXPECT_EQ(fit.verseSize, 120);
    EXPECT_EQ(fit.referenceSize, 100);
    EXPECT_LE(fit.trials, 8);
}

TEST(AutoFitVerseColumn, LongVerseTakesTheLargestSizeThatFits)
{
    const auto in = input(kLongVerse, 120, 100);
    const auto fit = AutoFitVerseColumn(in).fit(1804, 1016);
    EXPECT_GT(fit.verseSize, 36);
    EXPECT_LT(fit.verseSize, 120);
    EXPECT_TRUE(fitsAt(in, int(fit.verseSize), 1804, 1016));
    EXPECT_FALSE(fitsAt(in, int(fit.verseSize) + 1, 1804, 1016));
    EXPECT_DOUBLE_EQ(fit.referenceSize, std::max(32.0, 100 * fit.verseSize / 120));
}

TEST(AutoFitVerseColumn, VerseThatNeverFitsIsDrawnAtTheMinimum)
{
    const auto fit = AutoFitVerseColumn(input(kLongVerse + kLongVerse, 120, 100)).fit(600, 300);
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
    EXPECT_EQ(top.partOf(area), QRectF(58, 32, 1804, 1016 / 3.0));
    EXPECT_EQ(bottom.partOf(area), QRectF(58, 32 + 1016 * 2 / 3.0, 1804, 1016 / 3.0));
    const auto whole = middle.fit(1804, 1016);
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
    painter.end();
    double redY = 0, redN = 0, greenY = 0, greenN = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) < 60) {
                redY += y;
                ++redN;
            } else if (qGreen(p) > 200 && qRed(p) < 60) {
                greenY += y;
                ++greenN;
            }
        }
    }
    return {redN ? redY / redN : -1, greenN ? greenY / greenN : -1};
}

TEST(AutoFitVerseColumn, ReferencePositionPutsTheReferenceAboveOrBelow)
{
    auto in = input("In the beginning God created the heaven and the earth.", 60, 40);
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
