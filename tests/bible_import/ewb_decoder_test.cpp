/*
 * Checks the decoding of .ewb books from the bytes up: the bit fields of an index record, the
 * cleaning of a raw verse, the joining of a cleaned verse to the one before it, and the parsing of
 * a whole book under limits. Cleaning splits a raw text into a carry, which belongs to the
 * previous verse, and the verse's own text; assembling then places both. The last tests cover the
 * mapping of book names to canonical ones and the year known for an abbreviation. Inputs are built
 * with ewb_fixture, so the bit layout there and in the decoder must agree.
 */
#include "bible_import/utf8_text.h"
#include "features/bibles/services/book_name_canonicaliser.h"
#include "features/bibles/services/ewb_decoder.h"
#include "fixtures/ewb_fixture.h"
#include "scripture/book_tables.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Walks the whole index and copies its records out. Since the index is checked when iteration
// begins, a bad length throws from here.
std::vector<EwbVerseRecord> records(const QByteArray& bytes)
{
    std::vector<EwbVerseRecord> out;
    for (const EwbVerseRecord r : decodeEwbVerseInfo(bytes))
        out.push_back(r);
    return out;
}

} // namespace

TEST(EwbDecoder, RecordBitFieldsIgnoreTheUnusedBits)
{
    // Every ignored bit set: they must not leak into the fields.
    QByteArray bytes = ewb_fixture::record(524287, 1023, 255, 255);
    // The numbers are the largest each field can hold: 2^19 - 1 for the offset, 2^10 - 1 for the
    // length and 2^8 - 1 for chapter and verse. A mask one bit too narrow would show here.
    EXPECT_EQ(decodeEwbVersePosition(bytes), (EwbVerseSlice {.length = 1023, .offset = 524287}));
    EXPECT_EQ(decodeEwbVerseId(bytes), (EwbVerseId {.verse = 255, .chapter = 255}));

    bytes = ewb_fixture::record(1234, 56, 3, 16);
    // With these small values bytes 3, 6 and 7 start as zero, so bits that leaked would change the
    // result plainly. Byte 6 keeps its two low bits clear because they are the top of the chapter
    // field.
    bytes[3] = char(quint8(bytes[3]) | 0xE0); // word 0 bits 29-31
    bytes[4] = char(quint8(bytes[4]) | 0x03); // word 1 bits 0-1
    bytes[6] = char(quint8(bytes[6]) | 0xFC); // word 1 bits 18-23
    bytes[7] = char(0xFF); // word 1 bits 24-31
    EXPECT_EQ(decodeEwbVersePosition(bytes), (EwbVerseSlice {.length = 56, .offset = 1234}));
    EXPECT_EQ(decodeEwbVerseId(bytes), (EwbVerseId {.verse = 16, .chapter = 3}));
}

TEST(EwbDecoder, ShortRecordsAndIndexLengthsAreFormatErrors)
{
    const QByteArray full = ewb_fixture::record(1, 2, 3, 4);
    EXPECT_THROW(decodeEwbVersePosition(full.left(3)), EwbFormatError);
    // The position lies in the first four bytes, so half a record is enough for it; the chapter
    // and verse need all eight.
    EXPECT_NO_THROW(decodeEwbVersePosition(full.left(4)));
    try {
        decodeEwbVerseId(full.left(7));
        // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL();
    } catch (const EwbFormatError& e) {
        EXPECT_EQ(e.message(), "verse_info record must be at least 8 bytes");
    }

    EXPECT_TRUE(records(QByteArray()).empty());
    EXPECT_EQ(records(full + ewb_fixture::record(9, 8, 7, 6)).size(), 2u);

    // The index is lazy: building it never fails, iterating does.
    const EwbVerseInfo twelve = decodeEwbVerseInfo(full + QByteArray(4, '\0'));
    try {
        (void)twelve.begin();
        FAIL();
    } catch (const EwbFormatError& e) {
        EXPECT_EQ(e.message(), "verse_info length 12 is not a multiple of 8");
    }
}

TEST(EwbDecoder, CleansVerseTexts)
{
    struct Case {
        const char* name;
        QString raw;
        // Passed on as the second argument of cleanEwbVerseText. True turns on the repairs for a
        // stray sign or digit and a doubled capital at the start.
        bool first;
        // Leading punctuation that closes the verse before; assembleEwbVerse appends it there.
        QString carry;
        QString text;
    };
    // The first-verse repair turns "#IIn the beginning" into "IIn the beginning" by dropping the
    // sign, then into "In the beginning" by dropping the doubled capital; "#I" is too short and
    // stays. A straight quote is carried when a blank follows it and kept when it opens a word. In
    // "a * b* c" the stars enclose no span, so they go and the double blank closes up to "a b c".
    // The backspace literal is split in two because a "b" straight after \x08 would be read as
    // another hex digit.
    const Case cases[] = {
        {"plain", "In the beginning", false, "", "In the beginning"},
        {"leading junk", u("\x01\x1f$\xef\xbf\xbdWord"), false, "", "Word"},
        {"closing quote carried", u(".\xe2\x80\x9d And God said"), false, u(".\xe2\x80\x9d"),
            "And God said"},
        {"straight quote before blank carried", "' and so", false, "'", "and so"},
        {"straight quote opening a word stays", "'Tis so", false, "", "'Tis so"},
        {"only punctuation", " ;: ", false, ";:", ""},
        {"verse marker at start", "\\1:1\\In the beginning", false, "", "In the beginning"},
        {"verse marker without closing backslash", "\\12:3 Text", false, "", " Text"},
        {"arrow marker", "-->Text", false, "", "Text"},
        {"quote marker", "> Text", false, "", "Text"},
        {"hyphens and blank", "-- Text", false, "", "Text"},
        {"stars and blank", "** Text", false, "", "Text"},
        {"brace and blank", "{ Text", false, "", "Text"},
        {"markers repeat", "> -- { Text", false, "", "Text"},
        {"first verse stray sign, doubled capital", "#IIn the beginning", true, "",
            "In the beginning"},
        {"first verse stray sign", "#In the beginning", true, "", "In the beginning"},
        {"first verse digit", "1In the beginning", true, "", "In the beginning"},
        {"other verse keeps the sign", "#IIn the beginning", false, "", "#IIn the beginning"},
        {"first verse keeps a backslash", "\\In", true, "", "\\In"},
        {"first verse too short", "#I", true, "", "#I"},
        {"backquote", "`Tis so", false, "", u("\xe2\x80\x98Tis so")},
        {"added words", "*added words* here", false, "", "[added words] here"},
        {"star before blank is no span", "a * b* c", false, "", "a b c"},
        {"lone star removed", "a *b", false, "", "a b"},
        {"pipe and double blank", "a | b", false, "", "a b"},
        {"marker inside", "one \\2:3\\ two", false, "", "one two"},
        {"backspace",
            u("a\x08"
              "b"),
            false, "", "a b"},
        {"trailing blanks", "text  \t", false, "", "text"},
        {"trailing next line", u("text\xc2\x85"), false, "", "text"},
        {"trailing no-break space and byte-order mark", u("text\xc2\xa0\xef\xbb\xbf"), false, "",
            "text"},
        {"trailing line separator after a blank", u("text \xe2\x80\xa8"), false, "", "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EwbCleanedVerse cleaned = cleanEwbVerseText(c.raw, c.first);
        EXPECT_EQ(cleaned.carry, c.carry);
        EXPECT_EQ(cleaned.text, c.text);
    }
}

TEST(EwbDecoder, AssemblesVersesWithCarryAndSplitWords)
{
    struct Case {
        const char* name;
        QString previous;
        QString raw;
        QString previousAfter;
        QString textAfter; // empty: the record adds no verse
    };
    // A verse that starts with one lone character is taken as the tail of a word cut in two: "the
    // LOR" and "D said unto" give "the LORD" and "said unto". The same holds for digits, so "verse
    // 1" and "2 Kings" give "verse 12" and "Kings". The letters a and i are words of their own and
    // stay where they are. When cleaning leaves a carry but no text, the previous verse grows and
    // no verse is added.
    const Case cases[] = {
        {"carry closes the previous verse", "and there was light", u(".\xe2\x80\x9d And God said"),
            u("and there was light.\xe2\x80\x9d"), "And God said"},
        {"capitals", "the LOR", "D said unto", "the LORD", "said unto"},
        {"lower-case letter", "in Jerusale", "m and", "in Jerusalem", "and"},
        {"a never moves", "unto", "a man", "unto", "a man"},
        {"i never moves", "unto", "i said", "unto", "i said"},
        {"digit", "verse 1", "2 Kings", "verse 12", "Kings"},
        {"letter before capital", "the worl", "d Then", "the world", "Then"},
        {"punctuation only extends", "the end", " . ", "the end.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with verse 3, so verse 4 has a predecessor that can take its carry or
        // its split letter.
        QList<EwbParsedVerse> verses {
            {.book = "Genesis", .chapter = 1, .verse = 3, .text = c.previous}};
        assembleEwbVerse(
            verses, "Genesis", {.verse = 4, .chapter = 1}, cleanEwbVerseText(c.raw, false));
        EXPECT_EQ(verses.first().text, c.previousAfter);
        if (c.textAfter.isEmpty()) {
            EXPECT_EQ(verses.size(), 1);
        } else {
            ASSERT_EQ(verses.size(), 2);
            EXPECT_EQ(verses.last().text, c.textAfter);
            EXPECT_EQ(verses.last().verse, 4);
        }
    }

    // A carry on the first verse of a book has nowhere to go.
    QList<EwbParsedVerse> verses;
    assembleEwbVerse(
        verses, "Genesis", {.verse = 1, .chapter = 1}, cleanEwbVerseText(". In", true));
    ASSERT_EQ(verses.size(), 1);
    EXPECT_EQ(verses.first().text, "In");
}

TEST(EwbDecoder, ParsesABookAndSkipsRecordsOutsideItsText)
{
    const QString text = "In the beginning God.And the earth";
    // The text has 34 characters. The second record ends at 21 + 13 = 34 and is read; the third
    // would end at 22 + 13 = 35 and is dropped without failing the book.
    QByteArray info = ewb_fixture::record(0, 21, 1, 1) // "In the beginning God."
        + ewb_fixture::record(21, 13, 1, 2) // ends exactly at the end
        + ewb_fixture::record(22, 13, 1, 3) // one past the end
        + ewb_fixture::record(0, 2, 1, 2); // same verse again: kept in order
    const QList<EwbParsedVerse> verses
        = parseEwbBook("Genesis", info, ewb_fixture::deflate(text.toUtf8()));
    ASSERT_EQ(verses.size(), 3);
    EXPECT_EQ(verses[0].text, "In the beginning God.");
    EXPECT_EQ(verses[1].text, "And the earth");
    EXPECT_EQ(verses[2].verse, 2);
    EXPECT_EQ(verses[2].text, "In");
    EXPECT_EQ(verses[0].book, "Genesis");
}

TEST(EwbDecoder, ABookIsHeldToItsLimitsBeforeItsVersesAreBuilt)
{
    const QByteArray stream = ewb_fixture::deflate("abcdef");
    // Makes one record per listed chapter, each taking the next single character of the stream:
    // the third record has offset 2 and verse 3. Chapters may repeat or go back, which the limits
    // below need.
    auto index = [](std::initializer_list<int> chapters) {
        QByteArray info;
        int offset = 0;
        for (int chapter : chapters) {
            info += ewb_fixture::record(offset, 1, chapter, offset + 1);
            ++offset;
        }
        return info;
    };
    struct Case {
        const char* name;
        QByteArray info;
        QString error; // empty: the book is read
    };
    const Case cases[] = {
        {"as many records as a book may have", index({1, 1, 1}), ""},
        {"one record more", index({1, 1, 1, 1}),
            "verse index holds 4 records, more than the 3 verses a book may have"},
        {"two chapters", index({1, 2, 2}), ""},
        {"a chapter begun again counts again", index({1, 2, 1}),
            "verse index begins 3 chapters, more than the 2 a book may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because parsing adds to the counters that are checked below.
        EwbFileBudget budget {.limits = {.maxVersesPerBook = 3, .maxChaptersPerBook = 2}};
        try {
            const QList<EwbParsedVerse> verses = parseEwbBook("Genesis", c.info, stream, budget);
            // Reached when nothing was thrown, so a case that expects an error fails here.
            EXPECT_TRUE(c.error.isEmpty());
            EXPECT_EQ(verses.size(), c.info.size() / 8);
            EXPECT_EQ(budget.verses, verses.size());
            // Each verse is one character long, so characters and verses come to the same number.
            EXPECT_EQ(budget.textChars, verses.size());
        } catch (const EwbFormatError& e) {
            EXPECT_EQ(e.message(), c.error);
            // A refused book must leave the budget as it was.
            EXPECT_EQ(budget.verses, 0);
        }
    }
}

TEST(EwbDecoder, BookStreamsAreInflatedWithCareForBadData)
{
    // Malformed UTF-8 becomes U+FFFD instead of failing.
    EXPECT_EQ(inflateEwbBookStream(ewb_fixture::deflate("a\xff"
                                                        "b")),
        u("a\xef\xbf\xbd"
          "b"));
    EXPECT_THROW(inflateEwbBookStream(QByteArray("not zlib at all")), EwbFormatError);
    const QByteArray whole = ewb_fixture::deflate(QByteArray(1000, 'x'));
    // A zlib stream ends in a four-byte checksum, so losing six bytes cuts into the compressed
    // data as well.
    EXPECT_THROW(inflateEwbBookStream(whole.left(whole.size() - 6)), EwbFormatError);
    EXPECT_THROW(inflateEwbBookStream(QByteArray()), EwbFormatError);
    // A small stream that inflates past the cap is refused, not held in memory.
    const QByteArray bomb = ewb_fixture::deflate(QByteArray(4 * 1024 * 1024, ' '));
    EXPECT_THROW(inflateEwbBookStream(bomb, 1024 * 1024), EwbFormatError);
    // The cap is inclusive: a text of exactly the allowed size passes.
    EXPECT_EQ(inflateEwbBookStream(bomb, 4 * 1024 * 1024).size(), 4 * 1024 * 1024);
}

TEST(BookNameCanonicaliser, MapsAlternativeAndSpanishNames)
{
    struct Case {
        QString in;
        QString out;
    };
    // Blanks around a name are trimmed before the lookup, and also when the name is not in the
    // table. Case and accents must match exactly, or the name comes back as it went in.
    const Case cases[] = {
        {"Psalm", "Psalms"},
        {"Song of Songs", "Song of Solomon"},
        {"Songs of Solomon", "Song of Solomon"},
        {u("G\xc3\xa9nesis"), "Genesis"},
        {u("  1 Cr\xc3\xb3nicas "), "1 Chronicles"},
        {"Cantares", "Song of Solomon"},
        {"Santiago", "James"},
        {"3 Juan", "3 John"},
        {"Apocalipsis", "Revelation"},
        {"Genesis", "Genesis"},
        {" Daniel ", "Daniel"},
        {"genesis", "genesis"}, // keys compare with case
        {"Salmo", "Salmo"}, // not in the table: passes unchanged
        {u("Exodo"), u("Exodo")}, // nor without its accent
        {u("\xc3\x89xodo"), "Exodus"},
        {u("Filem\xc3\xb3n"), "Philemon"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonicaliseBookName(c.in), c.out) << c.in.toStdString();
}

TEST(BookNameCanonicaliser, SpanishNamesLandOnCanonicalBooks)
{
    const char* const spanish[] = {"Génesis", "Éxodo", "Levítico", "Números", "Deuteronomio",
        "Josué", "Jueces", "Rut", "1 Reyes", "2 Reyes", "1 Crónicas", "2 Crónicas", "Esdras",
        "Nehemías", "Ester", "Salmos", "Proverbios", "Eclesiastés", "Cantares", "Isaías",
        "Jeremías", "Lamentaciones", "Ezequiel", "Oseas", "Amós", "Abdías", "Jonás", "Miqueas",
        "Habacuc", "Sofonías", "Hageo", "Zacarías", "Malaquías", "Mateo", "Marcos", "Lucas", "Juan",
        "Hechos", "Romanos", "1 Corintios", "2 Corintios", "Gálatas", "Efesios", "Filipenses",
        "Colosenses", "1 Tesalonicenses", "2 Tesalonicenses", "1 Timoteo", "2 Timoteo", "Tito",
        "Filemón", "Hebreos", "Santiago", "1 Pedro", "2 Pedro", "1 Juan", "2 Juan", "3 Juan",
        "Judas", "Apocalipsis"};
    // This shows that each name lands on some canonical book, not that it is the right one; the
    // pairs in the test above pin that down for a few.
    for (const char* name : spanish)
        EXPECT_TRUE(bibleBooks.contains(canonicaliseBookName(u(name)))) << name;
}

TEST(BookNameCanonicaliser, YearsByUpperCasedAbbreviation)
{
    struct Case {
        const char* abbreviation;
        int year;
    };
    // Case is ignored but blanks are not trimmed, unlike in book names, so " KJV" is unknown. Zero
    // stands for an unknown year.
    const Case cases[] = {{"KJV", 1611}, {"kjv", 1611}, {"NkJv", 1982}, {"RVA", 1909},
        {"NRSV", 1989}, {"HCSB", 2004}, {"AMP", 0}, {"", 0}, {" KJV", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ewbVersionYear(c.abbreviation), c.year) << c.abbreviation;
}
