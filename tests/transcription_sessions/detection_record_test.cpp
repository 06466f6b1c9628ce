/*
 * Pins down how a detected verse lives as a JSON record: read with Detection::fromJson, merged
 * into a newest-first list, turned into a verse to stage, and written back with toJson. The merge
 * test grows one list step by step, so its later checks rest on the records and the order that
 * earlier merges left. Times are passed in as plain strings, which shows which merge a value came
 * from.
 */
#include "features/transcription/models/detection_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

QJsonObject rec(const char* book, int chapter, int verse, double confidence, const char* source)
{
    QJsonObject r {
        {"book", book}, {"chapter", chapter}, {"verse_start", verse}, {"confidence", confidence}};
    // A null source leaves the key out, so the record has no source at all rather than an empty
    // one.
    if (source)
        r["source"] = source;
    return r;
}

TEST(DetectionRecord, MergingKeepsOneRecordPerVerseNewestFirst)
{
    QList<Detection> list;
    list = detection::merged(list, Detection::fromJson(rec("John", 3, 16, 1.0, "local")), "t1");
    list = detection::merged(list, Detection::fromJson(rec("Romans", 8, 28, 0.9, "fts")), "t2");
    // Differs from the first John record in each field checked below, so the result shows which
    // side won: the first time and the larger confidence stay, the sources combine, and the new
    // end verse and unknown member are taken in.
    QJsonObject again = rec("John", 3, 16, 0.6, "fts");
    again["verse_end"] = 17;
    again["extra"] = "kept";
    list = detection::merged(list, Detection::fromJson(again), "t3");

    ASSERT_EQ(list.size(), 2);
    const QJsonObject john = list.first().toJson();
    EXPECT_EQ(john["book"], QJsonValue("John"));
    EXPECT_EQ(john["confidence"].toDouble(), 1.0) << "the larger confidence stays";
    EXPECT_EQ(john["first_detected_at"], QJsonValue("t1"));
    EXPECT_EQ(john["source"], QJsonValue("both"));
    EXPECT_EQ(john["verse_end"], QJsonValue(17));
    EXPECT_EQ(john["extra"], QJsonValue("kept"));
    // Romans was merged after the first John record, but the repeat at t3 moved John back to the
    // front.
    EXPECT_EQ(list[1].book, "Romans");
    EXPECT_EQ(list[1].firstDetectedAt, "t2");

    // A missing confidence counts as nothing; a missing source takes the other.
    QJsonObject bare {{"book", "Romans"}, {"chapter", 8}, {"verse_start", 28}};
    list = detection::merged(list, Detection::fromJson(bare), "t4");
    EXPECT_EQ(list.first().confidence, 0.9);
    EXPECT_EQ(list.first().source, "fts");

    // A chapter given as text is another reference.
    QJsonObject textChapter = rec("John", 3, 16, 1.0, "fts");
    textChapter["chapter"] = "3";
    // The result is not stored, so the removals below still start from two records.
    EXPECT_EQ(detection::merged(list, Detection::fromJson(textChapter), "t5").size(), 3);

    EXPECT_EQ(detection::without(list, "John", 3, 16).size(), 1);
    // Verse 17 is only the end of John's range; removal matches the starting verse, so nothing
    // leaves.
    EXPECT_EQ(detection::without(list, "John", 3, 17).size(), 2);
}

TEST(DetectionRecord, SourcesMerge)
{
    // A null pointer stands for a missing source, which is not the same as an empty text.
    const auto s = [](const char* v) { return v ? std::optional<QString>(v) : std::nullopt; };
    EXPECT_EQ(detection::mergeSources(s(nullptr), s("fts")), s("fts"));
    EXPECT_EQ(detection::mergeSources(s("local"), s(nullptr)), s("local"));
    EXPECT_EQ(detection::mergeSources(s("fts"), s("fts")), s("fts"));
    EXPECT_EQ(detection::mergeSources(s("local"), s("fts")), s("both"));
    EXPECT_EQ(detection::mergeSources(s(nullptr), s(nullptr)), std::nullopt);
}

TEST(DetectionRecord, TheContextMarksTheNewestWords)
{
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(QString("w%1").arg(i));
    // Twelve words with three marked leave nine before the tag.
    EXPECT_EQ(detection::buildContext(twelve, "", 3),
        "w1 w2 w3 w4 w5 w6 w7 w8 w9 <latest>w10 w11 w12</latest>");
    EXPECT_EQ(detection::buildContext({"a", "b"}, "c", 10), "<latest>a b c</latest>");
    EXPECT_EQ(detection::buildContext({}, "", 3), "");
    // Twenty words at most, the interim words counted in.
    const QString context = detection::buildContext(twelve, "p1 p2  p3 p4 p5 p6 p7 p8 p9 p10", 3);
    // Twelve final and ten interim words make 22, so w1 and w2 fall away. The double blank after
    // p2 adds no empty word, or w3 would be gone too.
    EXPECT_TRUE(context.startsWith("w3 w4")) << context.toStdString();
    EXPECT_TRUE(context.endsWith("<latest>p8 p9 p10</latest>"));
}

TEST(DetectionRecord, TheStagedReferenceOfARecord)
{
    QJsonObject r = rec("John", 3, 16, 1.0, "fts");
    // An end equal to the start is no range, so no end verse comes back.
    r["verse_end"] = 16;
    auto verse = detection::verseRefOf(Detection::fromJson(r));
    ASSERT_TRUE(verse);
    EXPECT_EQ(verse->verseEnd, std::nullopt);
    EXPECT_EQ(verse->version, "KJV");
    EXPECT_EQ(verse->text, "");
    r["verse_end"] = 18;
    r["chapter"] = 3.7;
    r["version"] = "WEB";
    verse = detection::verseRefOf(Detection::fromJson(r));
    EXPECT_EQ(verse->chapter, 3);
    EXPECT_EQ(verse->verseEnd, 18);
    EXPECT_EQ(verse->version, "WEB");
    // The book and verse are still good here, so the chapter alone is what refuses the reference:
    // a text, a null and a number too large for an int.
    for (const QJsonValue& bad : {QJsonValue("3"), QJsonValue(), QJsonValue(1e300)}) {
        r["chapter"] = bad;
        EXPECT_FALSE(detection::verseRefOf(Detection::fromJson(r)));
    }

    // With neither an end verse nor a verse text given, the record still carries both members: the
    // end repeats verse 30 and the text is empty.
    const QJsonObject local = detection::localRecord({.book = "Jude",
                                                         .chapter = 1,
                                                         .verse = 30,
                                                         .verseEnd = std::nullopt,
                                                         .sourceText = "jude one thirty",
                                                         .inferred = false,
                                                         .verseText = std::nullopt})
                                  .toJson();
    EXPECT_EQ(local["verified"], QJsonValue(false));
    EXPECT_EQ(local["text"], QJsonValue(""));
    EXPECT_EQ(local["verse_end"], QJsonValue(30));
    EXPECT_EQ(local["source"], QJsonValue("local"));
}

// A record leaves exactly as it came: members of the wrong type and members nobody knows
// are kept as they were, and only members of their own type are read.
TEST(DetectionRecord, ARecordLeavesAsItCame)
{
    const QJsonObject cases[] = {
        rec("John", 3, 16, 0.75, "fts"),
        QJsonObject {{"book", "Jude"}, {"chapter", "1"}, {"verse_start", 2.5}, {"verse_end", 1e300},
            {"confidence", "high"}, {"verified", 1}, {"text", QJsonValue()},
            {"matched_phrase", QJsonArray {"a"}}, {"auto_fired_at", 5}, {"model", "m"}},
        QJsonObject {{"book", QJsonValue()}, {"verified", true}, {"first_detected_at", "t"},
            {"source_text", "john three"}, {"version", "KJV"}, {"nested", QJsonObject {{"a", 1}}}},
        QJsonObject {},
    };
    // Compares whole objects, so a lost member, an added default or a changed type fails.
    for (const QJsonObject& json : cases)
        EXPECT_EQ(Detection::fromJson(json).toJson(), json) << QJsonDocument(json).toJson().data();

    const Detection odd = Detection::fromJson(cases[1]);
    EXPECT_EQ(odd.book, "Jude");
    EXPECT_EQ(odd.chapter, std::nullopt);
    // 2.5 is a number but not a whole one, so it is not read as a verse.
    EXPECT_EQ(odd.verseStart, std::nullopt);
    EXPECT_EQ(odd.confidence, std::nullopt);
    EXPECT_EQ(odd.verified, std::nullopt);
    EXPECT_EQ(detection::confidenceOf(odd), 0);
    EXPECT_FALSE(detection::referenceOf(odd));
    const Detection plain = Detection::fromJson(cases[0]);
    EXPECT_EQ(plain.chapter, 3);
    EXPECT_EQ(plain.confidence, 0.75);
    EXPECT_TRUE(plain.extra.isEmpty());
}

} // namespace
