/*
 * Checks the arithmetic behind the console's four columns and the reading and writing of the
 * stored layout, with no widgets involved. Weights turn into pixel widths, grip drags turn those
 * into new widths or are refused, and the result goes back to integer weights in tenths of a
 * pixel. The stored form is an object of four weights and four split ratios, which is accepted
 * whole or not at all. Most tests are tables whose rows carry a name, so a failure tells which row
 * it was.
 */
#include "features/presenter/models/presenter_columns.h"
#include "features/presenter/models/presenter_layout_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace PresenterColumns;

namespace {

// Compares to a hundredth of a pixel by default, because the expected widths are written with
// rounded decimals.
void expectWidths(const Widths& actual, const Widths& expected, double tolerance = 0.01)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "column " << i;
}

// Four equal shares of 1600 would be 400 each, but the last column needs 530. It is pinned there,
// and the other three share the remaining 1070, which gives 356.67 each.
const Widths kEqualAt1600 {356.6667, 356.6667, 356.6667, 530};

} // namespace

TEST(PresenterColumns, WeightsBecomeWidthsWithTheNarrowColumnsPinned)
{
    // The minimums are 340, 200, 200 and 530, together 1270; at that width or less the result is
    // the minimums themselves. With weights {100, 1, 1, 100} at 1600 the middle columns would get
    // about 8 px each, so they are pinned at 200 and the outer two share 1200. Four weights of
    // 2^30 sum to 2^32, more than a 32-bit int holds.
    const struct {
        const char* name;
        Flex flex;
        double width;
        Widths expected;
    } cases[] = {
        {"equal weights pin the go-live column", {25, 25, 25, 25}, 1600, kEqualAt1600},
        {"weights summing to 0 share equally", {0, 0, 0, 0}, 1600, {400, 400, 400, 400}},
        {"weights cancelling out share equally", {5, -5, 0, 0}, 1600, {400, 400, 400, 400}},
        {"exactly the minimums' sum", {25, 25, 25, 25}, 1270, kMinWidths},
        {"narrower than the minimums", {25, 25, 25, 25}, 600, kMinWidths},
        {"no width at all", {3, 2, 2, 5}, 0, kMinWidths},
        {"wide enough for the proportions", {3, 2, 2, 5}, 2400, {600, 400, 400, 1000}},
        {"two pins, lowest first", {100, 1, 1, 100}, 1600, {600, 200, 200, 600}},
        {"zero weights are pinned at their minimums", {0, 0, 0, 4}, 1600, {340, 200, 200, 860}},
        {"weights at 2^30 do not overflow", {kMaxFlex, kMaxFlex, kMaxFlex, kMaxFlex}, 1600,
            kEqualAt1600},
        {"drag weights in tenths of a pixel", {3400, 2000, 2000, 5300}, 1270, kMinWidths},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWidths(widthsFromFlex(c.flex, c.width), c.expected);
    }
}

TEST(PresenterColumns, WidthsBecomeTenthsOfAPixelRoundedHalfAwayFromZero)
{
    // A width is multiplied by ten, rounded and held between 1 and 2^30: 356.6667 becomes 3567,
    // and 0.04 would round to 0 but becomes 1. Not-a-number gives 1 and infinity the upper limit.
    // The rows for halves use multiples of 0.25, which binary stores exactly, so 2.5 is a true
    // half.
    const struct {
        const char* name;
        Widths widths;
        Flex expected;
    } cases[] = {
        {"the model widths", kEqualAt1600, {3567, 3567, 3567, 5300}},
        {"halves round up", {0.25, 1.25, 0.75, 3.75}, {3, 13, 8, 38}},
        {"a sliver is still a weight", {0.04, 0, -3, 0.05}, {1, 1, 1, 1}},
        {"huge widths stop at 2^30", {1e9, 2e8, 1e300, 107374182.4},
            {kMaxFlex, kMaxFlex, kMaxFlex, kMaxFlex}},
        {"not a number", {std::nan(""), 1, std::numeric_limits<double>::infinity(), 1},
            {1, 10, kMaxFlex, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flexFromWidths(c.widths), c.expected);
    }
}

TEST(PresenterColumns, OuterGripStepsAreAcceptedOrRefusedWhole)
{
    // What column 0 gains, the other three lose in proportion to their widths. From {340, 400,
    // 400, 700} a step of 30 leaves 1470 of 1500, a factor of 0.98, hence 392, 392 and 686. A step
    // that would put a column below its minimum is refused, not shortened.
    const struct {
        const char* name;
        Widths from;
        double delta;
        // Empty stands for a refused step.
        std::optional<Widths> expected;
    } cases[] = {
        {"a step left", kEqualAt1600, -5, Widths {351.67, 358.10, 358.10, 532.13}},
        {"the go-live column would fall below 530", kEqualAt1600, 20, std::nullopt},
        {"column 0 would fall below 340", kEqualAt1600, -17, std::nullopt},
        {"room on the right", {340, 400, 400, 700}, 30, Widths {370, 392, 392, 686}},
        {"the deck would fall below 200", {340, 201, 400, 700}, 30, std::nullopt},
        {"no right group to share", {340, 0, 0, 0}, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = resizeOuterGrip(c.from, c.delta);
        // Once both sides agree on having a value, the expected one can be dereferenced below
        // whenever the result is set.
        ASSERT_EQ(next.has_value(), c.expected.has_value());
        if (next)
            expectWidths(*next, *c.expected);
    }
}

TEST(PresenterColumns, InnerGripStepsMoveOnlyTheirTwoColumns)
{
    const Widths from {400, 300, 300, 600};
    const struct {
        const char* name;
        // The grip at this index lies between the column of the same index and the next one; the
        // step is added to the first and taken from the second, so their sum stays the same.
        int index;
        double delta;
        std::optional<Widths> expected;
    } cases[] = {
        {"deck wider, preview narrower", 1, 40, Widths {400, 340, 260, 600}},
        {"the deck would fall below 200", 1, -101, std::nullopt},
        {"the preview would fall below 200", 1, 101, std::nullopt},
        {"preview wider, go-live narrower", 2, 70, Widths {400, 300, 370, 530}},
        {"the go-live column would fall below 530", 2, 71, std::nullopt},
        {"down to the deck's minimum exactly", 1, -100, Widths {400, 200, 400, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A minimum may be reached but not passed: 600 less 70 is 530 and is accepted, while a
        // step of 71 leaves 529 and is refused.
        const auto next = resizeColumn(from, c.index, c.delta);
        ASSERT_EQ(next.has_value(), c.expected.has_value());
        if (next)
            expectWidths(*next, *c.expected);
    }
}

TEST(PresenterColumns, SplitsKeepBothPartsAtLeast100PixelsAndDragsWithinTwentyToEighty)
{
    // The parts share 688 px, 8 less than the height given. A ratio of 0.05 would give 34.4 and is
    // raised to 100; 0.95 would give 653.6 and is lowered to 588, which leaves 100 below.
    EXPECT_DOUBLE_EQ(topHeight(696, 0.05), 100);
    EXPECT_DOUBLE_EQ(topHeight(696, 0.95), 588);
    EXPECT_DOUBLE_EQ(topHeight(696, 0.5), 344);
    // Too little room for two 100 px parts: the bounds cross and the split goes to the middle.
    EXPECT_DOUBLE_EQ(topHeight(158, 0.25), 75);
    // The drag is added to the top height and divided by the same 688, then held between 0.2 and
    // 0.8. A drag of 0 gives 344 / 688 = 0.5.
    EXPECT_DOUBLE_EQ(dragRatio(696, 344, -1000), 0.2);
    EXPECT_DOUBLE_EQ(dragRatio(696, 344, 1000), 0.8);
    EXPECT_DOUBLE_EQ(dragRatio(696, 344, 0), 0.5);
    EXPECT_DOUBLE_EQ(PresenterColumns::looseClamp(5, 1, 3), 3);
    // With the lower bound above the upper one the result is their midpoint, whatever the value.
    EXPECT_DOUBLE_EQ(PresenterColumns::looseClamp(5, 3, 1), 2);
}

TEST(PresenterLayoutState, ParsesOnlyAMemberThatKeepsEveryRule)
{
    // Each list needs exactly four numbers. Weights lose their fraction before they are checked,
    // so 2.9 passes as 2 but 0.9 fails as 0, and 2147483648 is one more than a 32-bit int can
    // hold. Ratios may run from 0.05 to 0.95, both included.
    const struct {
        const char* name;
        const char* json; // the "panels" member
        std::optional<PresenterLayoutState> expected;
    } cases[] = {
        {"stored as written", R"({"colFlex": [3, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]})",
            PresenterLayoutState {{3, 2, 2, 5}, {0.3, 0.4, 0.25, 0.25}}},
        {"weights are truncated",
            R"({"colFlex": [2.9, 2, 2, 5], "colSplit": [0.05, 0.95, 0.5, 0.5]})",
            PresenterLayoutState {{2, 2, 2, 5}, {0.05, 0.95, 0.5, 0.5}}},
        {"drag weights",
            R"({"colFlex": [3400, 2000, 2000, 1073741824], "colSplit": [0.25, 0.25, 0.25, 0.25]})",
            PresenterLayoutState {{3400, 2000, 2000, 1073741824}, {0.25, 0.25, 0.25, 0.25}}},
        {"not an object", R"([1, 2])", std::nullopt},
        {"three weights", R"({"colFlex": [3, 2, 2], "colSplit": [0.3, 0.4, 0.25, 0.25]})",
            std::nullopt},
        {"five ratios", R"({"colFlex": [3, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25, 0.2]})",
            std::nullopt},
        {"no ratios", R"({"colFlex": [3, 2, 2, 5]})", std::nullopt},
        {"a weight 0", R"({"colFlex": [0, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]})",
            std::nullopt},
        {"a weight 0.9 truncates to 0",
            R"({"colFlex": [0.9, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]})", std::nullopt},
        {"a ratio 0.04", R"({"colFlex": [3, 2, 2, 5], "colSplit": [0.04, 0.4, 0.25, 0.25]})",
            std::nullopt},
        {"a ratio 0.96", R"({"colFlex": [3, 2, 2, 5], "colSplit": [0.3, 0.96, 0.25, 0.25]})",
            std::nullopt},
        {"a text weight", R"({"colFlex": ["3", 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]})",
            std::nullopt},
        {"a null ratio", R"({"colFlex": [3, 2, 2, 5], "colSplit": [0.3, null, 0.25, 0.25]})",
            std::nullopt},
        {"a weight past the int range",
            R"({"colFlex": [3e12, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]})", std::nullopt},
        {"a weight of 2^31",
            R"({"colFlex": [2147483648, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]})",
            std::nullopt},
        {"a huge negative weight",
            R"({"colFlex": [-1e308, 2, 2, 5], "colSplit": [0.3, 0.4, 0.25, 0.25]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is wrapped in an object so that a row may be of any JSON type, such as the bare
        // array, and still be read as a member's value.
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray("{\"p\": ") + c.json + "}");
        ASSERT_TRUE(document.isObject());
        EXPECT_EQ(PresenterLayoutState::tryParse(document.object().value("p")), c.expected);
    }
    // Values that JSON text cannot carry but a value built in memory can.
    for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(odd);
        // Each object has the odd number in one list and a valid other list, so a refusal can come
        // only from that number.
        const QJsonObject flexOdd {{"colFlex", QJsonArray {odd, 2, 2, 5}},
            {"colSplit", QJsonArray {0.3, 0.4, 0.25, 0.25}}};
        const QJsonObject splitOdd {
            {"colFlex", QJsonArray {3, 2, 2, 5}}, {"colSplit", QJsonArray {0.3, odd, 0.25, 0.25}}};
        EXPECT_EQ(PresenterLayoutState::tryParse(flexOdd), std::nullopt);
        EXPECT_EQ(PresenterLayoutState::tryParse(splitOdd), std::nullopt);
    }
}

TEST(PresenterLayoutState, WritesIntegersAndReals)
{
    // Fixes the exact text: the order of the keys, weights without a decimal point, and the
    // defaults of a layout nobody has changed.
    EXPECT_EQ(PresenterLayoutState {}.toJson().toJson(),
        R"({"colFlex":[25,25,25,25],"colSplit":[0.25,0.25,0.25,0.25]})");
    const PresenterLayoutState stored {{3567, 3567, 3567, 5300}, {0.2, 0.8, 0.25, 0.25}};
    // What is written must be read back as an equal layout.
    EXPECT_EQ(PresenterLayoutState::tryParse(stored.toJson().toJsonValue()), stored);
}
