/*
 * Checks a walker over Protocol Buffers wire data that has no schema: it goes through nested
 * length-delimited fields depth first and reports those that read as text with their field
 * numbers. Input is built with WireWriter, whose raw and tag calls also allow malformed fields.
 * The main rule is that damage ends only the range it lies in, so what came before it and what
 * follows in the parent is still reported. scanTopLevel is the flat counterpart, grouping the
 * payloads of the outermost level by field number.
 */
#include "features/songs/services/pp_wire_walker.h"
#include "fixtures/song_import_fixture.h"
#include "support/log_capture.h"

#include <QList>
#include <gtest/gtest.h>
#include <utility>

namespace {

using Reported = QList<std::pair<qint64, QString>>;

// Uses the walker without a payload filter and collects its callbacks in order. The callback holds
// a reference to the local list, which is complete once walk returns.
Reported walk(const QByteArray& bytes)
{
    Reported reported;
    const PpWireWalker walker([&](qint64 field, const QString& text) {
        reported.append({field, text});
    });
    walker.walk(bytes);
    return reported;
}

QByteArray nested(int depth, const QString& text)
{
    // The text is a field of the message at `depth`.
    WireWriter message;
    message.text(9, text);
    // Wraps the message once per level, always as field 1: depth 0 is the bare text field, and
    // depth 2 puts it inside two messages.
    for (int level = depth; level > 0; --level)
        message = WireWriter().message(1, message);
    return message.data();
}

TEST(PpWireWalkerTest, ReportsTextsDepthFirstWithTheirFieldNumbers)
{
    // The three numeric fields report nothing but must be stepped over by their exact sizes of
    // two, four and eight bytes, or the tags after them would be misread.
    const QByteArray bytes = WireWriter()
                                 .varint(1, 300)
                                 .fixed32(2, 7)
                                 .fixed64(3, 9)
                                 .message(4, WireWriter().text(5, QStringLiteral("inner é 은")))
                                 .text(6, QStringLiteral("{\\rtf1 Grace}"))
                                 .data();
    const Reported reported = walk(bytes);
    // The nested message itself reads as text too (its bytes are mostly printable).
    ASSERT_EQ(reported.size(), 3);
    EXPECT_EQ(reported.at(1), std::make_pair(qint64(5), QStringLiteral("inner é 은")));
    EXPECT_EQ(reported.at(2), std::make_pair(qint64(6), QStringLiteral("{\\rtf1 Grace}")));
}

TEST(PpWireWalkerTest, ControlBytesAndInvalidUtf8AreNoTextButAreStillWalked)
{
    // The sixteen zero bytes keep the payload from passing as text, yet the walker must still
    // enter it to find field 3.
    const QByteArray controlPayload
        = WireWriter().fixed64(1, 0).fixed64(2, 0).text(3, QStringLiteral("deep text")).data();
    const QByteArray invalidUtf8 = QByteArray("ok \xC3\x28 no");
    // 0xE2 0x82 is the start of a three-byte character whose last byte is missing, so this is
    // invalid UTF-8 at the very end of a payload.
    const QByteArray cutSequence = QByteArray("ends in \xE2\x82");
    const QByteArray bytes
        = WireWriter().bytes(1, controlPayload).bytes(2, invalidUtf8).bytes(3, cutSequence).data();
    EXPECT_EQ(walk(bytes), (Reported {{3, QStringLiteral("deep text")}}));
}

// A payload the filter does not want is never decoded, but the texts nested in it still are.
TEST(PpWireWalkerTest, AnUnwantedPayloadIsNoTextButIsStillWalked)
{
    const QByteArray bytes = WireWriter()
                                 .message(4, WireWriter().text(5, QStringLiteral("{\\rtf1 inner}")))
                                 .text(6, QStringLiteral("plain"))
                                 .text(7, QStringLiteral("{\\rtf1 Grace}"))
                                 .data();
    Reported reported;
    QList<QByteArray> asked;
    const PpWireWalker walker(
        [&](qint64 field, const QString& text) {
            reported.append({field, text});
        },
        [&](QByteArrayView payload) {
            // Copies the payload, since the view only points into the walked buffer.
            asked.append(payload.toByteArray());
            return payload.startsWith("{\\rtf");
        });
    walker.walk(bytes);
    EXPECT_EQ(reported,
        (Reported {{5, QStringLiteral("{\\rtf1 inner}")}, {7, QStringLiteral("{\\rtf1 Grace}")}}));
    // The filter is asked about the payloads of fields 4, 5, 6 and 7, the nested one included. Its
    // refusal of field 4 doesn't stop the descent that finds field 5.
    EXPECT_EQ(asked.size(), 4);
}

TEST(PpWireWalkerTest, ReadsTheDeepestLevelAndNotTheNext)
{
    // The innermost text comes last because a message is reported before its contents, and the
    // enclosing messages may read as text too.
    EXPECT_EQ(walk(nested(PpWireWalker::kMaxDepth, QStringLiteral("bottom"))).last().second,
        QStringLiteral("bottom"));
    const Reported tooDeep = walk(nested(PpWireWalker::kMaxDepth + 1, QStringLiteral("bottom")));
    // An outer payload that reads as text may contain the word among its tag bytes, so only an
    // exact match would show that the level below the limit was read.
    for (const auto& [field, text] : tooDeep)
        EXPECT_NE(text, QStringLiteral("bottom"));
}

TEST(PpWireWalkerTest, TheLongestVarintIsReadAndALongerOneRefusedWithItsLog)
{
    // Nine bytes carry 63 bits and the tenth adds one more, which fills 64 bits. An eleventh byte
    // can't belong to a valid varint.
    const QByteArray tenBytes = QByteArray(9, char(0xFF)) + char(0x01);
    const QByteArray elevenBytes = QByteArray(10, char(0xFF)) + char(0x01);
    const QByteArray after = WireWriter().text(2, QStringLiteral("after")).data();

    LogCapture log;
    EXPECT_EQ(walk(WireWriter().tag(1, 0).raw(tenBytes).raw(after).data()),
        (Reported {{2, QStringLiteral("after")}}));
    // Must come before the second walk, as both write to the same capture.
    EXPECT_TRUE(log.lines().filter(QStringLiteral("varint overflow")).isEmpty());

    // The refused varint ends the outermost range, so the intact text after it is not reported
    // either.
    EXPECT_TRUE(walk(WireWriter().tag(1, 0).raw(elevenBytes).raw(after).data()).isEmpty());
    // The tag is one byte, so the tenth byte of the value ends at 11.
    EXPECT_EQ(
        log.lines().filter(QStringLiteral("PpWireWalker: varint overflow at byte 11")).size(), 1);
}

// Each broken field sits between "before" and "hidden" within field 7, followed by field 8 in the
// parent. The first and last texts must appear and "hidden" must not, because after a bad field
// the walker can't tell where the next tag starts.
TEST(PpWireWalkerTest, EndsARangeButNotItsParent)
{
    struct Case {
        const char* name;
        QByteArray broken;
        // A field cut short can only be the last thing of its range.
        bool last = false;
    };
    const QByteArray lengthPastEnd
        = WireWriter().tag(1, 2).raw(WireWriter::varintBytes(50)).raw("abc").data();
    // As a signed 64-bit number this length is negative, so a check against the end alone would
    // let it through.
    const QByteArray negativeLength
        = WireWriter().tag(1, 2).raw(WireWriter::varintBytes(quint64(1) << 63)).raw("abc").data();
    // The largest signed 64-bit value: adding it to the current position would overflow, so the
    // length has to be compared with the bytes that remain.
    const QByteArray hugeLength
        = WireWriter().tag(1, 2).raw(WireWriter::varintBytes(~quint64(0) >> 1)).raw("abc").data();
    // Four of eight bytes are present. Any field placed after it would supply the missing bytes,
    // which is why this case is marked last.
    const QByteArray truncatedFixed = WireWriter().tag(1, 1).raw("1234").data();
    // The high bit announces another byte, and none follows.
    const QByteArray truncatedVarint = WireWriter().tag(1, 0).raw("\x80").data();
    for (const Case& c :
        {Case {"length past the end", lengthPastEnd}, Case {"negative length", negativeLength},
            Case {"huge length", hugeLength}, Case {"start group", WireWriter().tag(1, 3).data()},
            Case {"end group", WireWriter().tag(1, 4).data()},
            Case {"wire type 6", WireWriter().tag(1, 6).data()},
            Case {"fixed64 cut short", truncatedFixed, true},
            Case {"varint cut short", truncatedVarint, true}}) {
        // The broken field sits inside a message; the parent goes on after that message.
        const QByteArray inner
            = WireWriter()
                  .text(1, QStringLiteral("before"))
                  .raw(c.broken)
                  .raw(
                      c.last ? QByteArray() : WireWriter().text(1, QStringLiteral("hidden")).data())
                  .data();
        const Reported reported
            = walk(WireWriter().bytes(7, inner).text(8, QStringLiteral("parent goes on")).data());
        QStringList texts;
        for (const auto& entry : reported)
            texts.append(entry.second);
        EXPECT_TRUE(texts.contains(QStringLiteral("before"))) << c.name;
        EXPECT_FALSE(texts.contains(QStringLiteral("hidden"))) << c.name;
        EXPECT_EQ(texts.last(), QStringLiteral("parent goes on")) << c.name;
    }
}

TEST(PpWireWalkerTest, AFileCutOffMidFieldReportsWhatCameBefore)
{
    const QByteArray whole = WireWriter()
                                 .text(1, QStringLiteral("first"))
                                 .text(2, QStringLiteral("second"))
                                 .text(3, QStringLiteral("third part"))
                                 .data();
    // The whole is 7 + 8 + 12 = 27 bytes, so 23 remain and the third field announces ten bytes of
    // text with six present. It is dropped entirely and not reported in part.
    const QByteArray cut = whole.left(whole.size() - 4);
    const Reported reported = walk(cut);
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported.at(1).second, QStringLiteral("second"));

    // The flat scan applies the same rule: complete fields stay, and the cut one gets no entry.
    const PpWireWalker::TopLevelFields fields = PpWireWalker::scanTopLevel(cut);
    EXPECT_EQ(fields.size(), 2);
    EXPECT_FALSE(fields.contains(3));
}

TEST(PpWireWalkerTest, ScanTopLevelGroupsPayloadsInOrderIncludingEmptyOnes)
{
    const QByteArray bytes = WireWriter()
                                 .bytes(12, "one")
                                 .varint(1, 5)
                                 .bytes(12, QByteArray())
                                 .message(13, WireWriter().bytes(12, "nested"))
                                 .bytes(12, "three")
                                 .data();
    const PpWireWalker::TopLevelFields fields = PpWireWalker::scanTopLevel(bytes);
    // Three and not four, since the field 12 inside field 13 belongs to a deeper level. The empty
    // payload keeps its place between the other two.
    ASSERT_EQ(fields.value(12).size(), 3);
    EXPECT_EQ(fields.value(12).at(0), QByteArrayView("one"));
    EXPECT_TRUE(fields.value(12).at(1).isEmpty());
    EXPECT_EQ(fields.value(12).at(2), QByteArrayView("three"));
    EXPECT_EQ(fields.value(13).size(), 1);
    // Views into the one buffer, not copies.
    EXPECT_EQ(fields.value(12).at(0).data(), bytes.constData() + 2);
}

} // namespace
