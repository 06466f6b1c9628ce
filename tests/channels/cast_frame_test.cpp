/*
 * Builds small frames through CastFrame::make and checks what it accepts, drops and shares. A
 * frame needs exactly four bytes per pixel, while a change that does not fit costs the change and
 * not the frame. The tables run under SCOPED_TRACE, so a failure names its case.
 */
#include "platform/channels/cast_frame.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(CastFrame, IsMadeOnlyWhole)
{
    struct Case {
        const char* name;
        qsizetype bytes;
        int width;
        int height;
        bool whole;
    };
    // 4 x 2 pixels at 4 bytes each make 32. The zero and negative sides agree with their byte
    // counts too (-4 * -2 * 4 = 32), so comparing the product alone would let them through.
    const Case cases[] = {
        {"exact", 32, 4, 2, true},
        {"one byte short", 31, 4, 2, false},
        {"one byte over", 33, 4, 2, false},
        {"no width", 0, 0, 2, false},
        {"negative sides", 32, -4, -2, false},
        {"wider than an image can address", 8, CastFrame::maxSide + 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = CastFrame::make(
            "3", QByteArray(c.bytes, '\x10'), c.width, c.height, CastFrameOrder::bgra);
        ASSERT_EQ(frame.has_value(), c.whole);
        if (frame) {
            EXPECT_FALSE(frame->isNull());
            EXPECT_EQ(frame->displayId(), "3");
            EXPECT_EQ(frame->order(), CastFrameOrder::bgra);
        }
    }
    EXPECT_TRUE(CastFrame().isNull());
}

TEST(CastFrame, KeepsOnlyAChangeThatFitsThePicture)
{
    using Change = CastFrame::Change;
    struct Case {
        const char* name;
        Change change;
        bool kept;
    };
    // The picture has 3 rows, and first row plus row count may reach 3: 1 + 2 is kept, 2 + 2 is
    // not. With the largest int as count that sum does not fit an int.
    const Case cases[] = {
        {"a band", {5, 4, 1, 2}, true},
        {"nothing changed", {5, 4, 3, 0}, true},
        {"the bottom row", {5, 4, 2, 1}, true},
        {"no number", {0, 4, 0, 1}, false},
        {"no previous number", {5, 0, 0, 1}, false},
        {"above the picture", {5, 4, -1, 1}, false},
        {"negative rows", {5, 4, 1, -1}, false},
        {"past the bottom", {5, 4, 2, 2}, false},
        {"more rows than the picture", {5, 4, 0, 4}, false},
        {"rows that overflow", {5, 4, 2, std::numeric_limits<int>::max()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame
            = CastFrame::make("3", QByteArray(48, 0), 4, 3, CastFrameOrder::rgba, c.change);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->change(), c.kept ? std::optional(c.change) : std::nullopt);
    }
}

TEST(CastFrame, SharesItsBytesUntilTheyAreTaken)
{
    const QByteArray captured(32, '\x20');
    CastFrame frame = *CastFrame::make("2", captured, 4, 2, CastFrameOrder::bgra);
    const QVariant held = QVariant::fromValue(frame);
    EXPECT_EQ(held.value<CastFrame>().bytes().constData(), captured.constData());
    EXPECT_EQ(held.value<CastFrame>(), frame);

    // The variant and the captured array still share the buffer here, so the equal address shows
    // that taking hands it on without a deep copy.
    const QByteArray taken = frame.takeBytes();
    EXPECT_EQ(taken.constData(), captured.constData());
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(frame.bytes().isEmpty());
}

} // namespace
