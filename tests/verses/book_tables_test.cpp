/*
 * Checks the scripture tables and the lookups built on them against fixed expected values. The
 * first tests hold the tables to the 66 canonical books, their chapter counts, aliases and short
 * names. The middle ones resolve typed names to books and convert books to compact and OSIS forms.
 * The last ones follow spoken numbers: words become digit tokens, and token lists are then
 * combined into values along with the number of tokens used.
 */
#include "scripture/book_tables.h"

#include <QSet>
#include <gtest/gtest.h>
#include <ostream>

TEST(BookTables, SixtySixBooksInCanonOrderWithTheirChapterCounts)
{
    ASSERT_EQ(bibleBooks.size(), 66);
    EXPECT_EQ(bibleBooks.first(), "Genesis");
    EXPECT_EQ(bibleBooks.indexOf("Matthew"), 39);
    EXPECT_EQ(bibleBooks.last(), "Revelation");
    ASSERT_EQ(bookChapterCounts.size(), 66);
    // QHash and QMap value() give 0 for an absent key, so a misspelt book lowers the sum as surely
    // as a wrong count does.
    int total = 0;
    for (const QString& book : bibleBooks)
        total += bookChapterCounts.value(book);
    EXPECT_EQ(total, 1189); // chapters in the 66-book canon
    EXPECT_EQ(bookChapterCounts.value("Psalms"), 150);
    EXPECT_EQ(bookChapterCounts.value("Song of Solomon"), 8);
}

TEST(BookTables, AliasesNameCanonicalBooksAndNeverShadowAName)
{
    EXPECT_EQ(bookAliases.size(), 179);
    const QSet<QString> books(bibleBooks.cbegin(), bibleBooks.cend());
    for (auto it = bookAliases.cbegin(); it != bookAliases.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // Keys have to be lower case, and the loop below requires that none equals a book's own
        // lower-cased name, which could otherwise lead to a different book.
        EXPECT_EQ(it.key(), it.key().toLower());
        EXPECT_TRUE(books.contains(it.value()));
        for (const QString& book : bibleBooks)
            EXPECT_NE(it.key(), book.toLower());
    }
    EXPECT_EQ(compactBookNames.size(), 66);
    for (const QString& book : bibleBooks)
        EXPECT_TRUE(compactBookNames.contains(book)) << book.toStdString();
    EXPECT_EQ(numberWords.size(), 28);
}

// The two resolvers part ways only on ambiguous beginnings: strict gives nothing, while prefix
// takes the first match in canon order.
struct ResolveCase {
    const char* name;
    const char* typed;
    const char* strict; // nullptr: nothing
    const char* prefix;
};

// GoogleTest finds this overload by argument lookup and prints the typed text instead of the raw
// bytes of the struct.
static void PrintTo(const ResolveCase& c, std::ostream* os)
{
    *os << '\'' << c.typed << '\'';
}

class ResolveBookTest : public ::testing::TestWithParam<ResolveCase> { };

TEST_P(ResolveBookTest, ResolvesUnderBothResolvers)
{
    const ResolveCase& c = GetParam();
    // Turns the table's nullptr into an empty optional, so "no book" is compared like any other
    // result.
    const auto expect = [](const char* name) {
        return name ? std::optional<QString>(QString::fromUtf8(name)) : std::nullopt;
    };
    EXPECT_EQ(resolveBook(QString::fromUtf8(c.typed)), expect(c.strict));
    EXPECT_EQ(resolveBookPrefix(QString::fromUtf8(c.typed)), expect(c.prefix));
}

// Canon order decides the prefix results: "ma" gives Malachi, which comes before Matthew, and "m"
// gives Micah, earlier still. Aliases win over beginnings, so "jud" is Jude although Judges starts
// the same way. Case and extra blanks, the no-break space included, do not matter, but "1john"
// fails because only listed aliases such as "1jn" may glue the digit to the name. "kings" fails
// because the full names begin with a digit.
INSTANTIATE_TEST_SUITE_P(Cases, ResolveBookTest,
    ::testing::Values(ResolveCase {"empty", "", nullptr, nullptr},
        ResolveCase {"blanksOnly", " \t ", nullptr, nullptr},
        ResolveCase {"caseAndInnerSpaces", "  1   JOHN ", "1 John", "1 John"},
        ResolveCase {"digitGluedToName", "1john", nullptr, nullptr},
        ResolveCase {"aliasGlued", "1jn", "1 John", "1 John"},
        ResolveCase {"aliasGluedJo", "1jo", "1 John", "1 John"},
        ResolveCase {"aliasSongOfSongs", "Song of Songs", "Song of Solomon", "Song of Solomon"},
        ResolveCase {"onlyBeginning", "song of", "Song of Solomon", "Song of Solomon"},
        ResolveCase {"ambiguousJo", "jo", nullptr, "Joshua"},
        ResolveCase {"ambiguousJ", "j", nullptr, "Joshua"},
        ResolveCase {"aliasJoh", "joh", "John", "John"},
        ResolveCase {"letterK", "k", nullptr, nullptr},
        ResolveCase {"kingsWithoutDigit", "kings", nullptr, nullptr},
        ResolveCase {"ph", "ph", nullptr, "Philippians"},
        ResolveCase {"ma", "ma", nullptr, "Malachi"}, ResolveCase {"m", "m", nullptr, "Micah"},
        ResolveCase {"digitOnly", "1", nullptr, "1 Samuel"},
        ResolveCase {"digitAndLetter", "2 c", nullptr, "2 Chronicles"},
        ResolveCase {"aliasBeforePrefix", "jud", "Jude", "Jude"},
        ResolveCase {"exactName", "Psalms", "Psalms", "Psalms"},
        ResolveCase {"aliasPsalm", "psalm", "Psalms", "Psalms"},
        ResolveCase {"uniqueBeginning", "revel", "Revelation", "Revelation"},
        ResolveCase {"unicodeBlank", "1\u00a0john", "1 John", "1 John"},
        ResolveCase {"noSuchBook", "hezekiah", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BookTables, CompactBookGivesTheShortFormOfCanonicalNamesOnly)
{
    EXPECT_EQ(compactBook("Psalms"), "Ps");
    EXPECT_EQ(compactBook("Ruth"), "Ruth");
    EXPECT_EQ(compactBook("1 Thessalonians"), "1 Thes");
    // The match is case-sensitive, and a name not in the table comes back unchanged instead of
    // empty.
    EXPECT_EQ(compactBook("psalms"), "psalms");
    EXPECT_EQ(compactBook("Tobit"), "Tobit");
}

TEST(BookTables, OsisIdsNameEachCanonicalBookBothWays)
{
    // Collects the ids so that the final size proves no two books share one.
    QSet<QString> ids;
    for (const QString& book : bibleBooks) {
        const QString id = osisBookId(book);
        ASSERT_FALSE(id.isEmpty()) << book.toStdString();
        EXPECT_FALSE(id.contains(QLatin1Char(' '))) << id.toStdString();
        // The round trip must return the exact canonical name, not just some book.
        EXPECT_EQ(bookForOsisId(id), book);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 66);
    EXPECT_EQ(osisBookId("1 Samuel"), "1Sam");
    EXPECT_EQ(osisBookId("Song of Solomon"), "Song");
    EXPECT_EQ(osisBookId("Jonah"), "Jonah"); // the compact form is "Jon"
    // Exact names only, and only the 66.
    EXPECT_EQ(osisBookId("psalms"), "");
    EXPECT_EQ(osisBookId("Tobit"), "");
    EXPECT_EQ(bookForOsisId("Tob"), "");
    EXPECT_EQ(bookForOsisId("ps"), "");
}

TEST(BookTables, ReplaceNumberWords)
{
    // Each word is replaced on its own and nothing is added up: "one hundred twenty" becomes "1
    // 100 20". Only whole lower-case words count, so "One", "twentyone" and "three," stay as they
    // are. Runs of white space shrink to one blank, also at the ends of the text.
    const std::pair<const char*, const char*> cases[] = {
        {"john three sixteen", "john 3 16"},
        {"One", "One"},
        {"psalm   one hundred\ttwenty", "psalm 1 100 20"},
        {" two", " 2"},
        {"two ", "2 "},
        {"three, five.", "three, five."},
        {"twentyone", "twentyone"},
        {"", ""},
        {"hundred", "100"},
        {"one\u00a0two\u3000three\u2003\u2003four", "1 2 3 4"},
        {"\t\n", " "},
        // NEL is no white space to the transcript's patterns, so it does not split a word.
        {"one\u0085two", "one\u0085two"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(replaceNumberWords(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(BookTables, SpokenNumberReadings)
{
    // Each reading pairs a value with the number of tokens it uses, counted from index, and
    // shorter readings come first.
    struct Case {
        QStringList tokens;
        qsizetype index;
        QList<SpokenNumber> readings;
    };
    // For "1 100 and 19" the readings are 1 from one token, 100 from two and 119 from four,
    // because the "and" counts as used. When no number follows the "and", it is not consumed, so
    // "2 100 and then" stops at 200 with two tokens. A zero, a leading "and" or an index past the
    // end gives no reading. The largest int stands alone, with nothing added to it.
    const Case cases[] = {
        {{"20", "8", "19"}, 0, {{20, 1}, {28, 2}}},
        {{"8", "20", "8"}, 0, {{8, 1}}},
        {{"8", "20", "8"}, 1, {{20, 1}, {28, 2}}},
        {{"1", "100", "and", "19", "verse"}, 0, {{1, 1}, {100, 2}, {119, 4}}},
        {{"1", "100", "19"}, 0, {{1, 1}, {100, 2}, {119, 3}}},
        {{"100", "20", "5", "3"}, 0, {{100, 1}, {120, 2}, {125, 3}}},
        {{"1", "100", "and", "70", "6"}, 0, {{1, 1}, {100, 2}, {170, 4}, {176, 5}}},
        // A finished number takes nothing more: 118, then 24 for the verse.
        {{"1", "100", "18", "20", "4"}, 0, {{1, 1}, {100, 2}, {118, 3}}},
        {{"2", "100", "and", "then"}, 0, {{2, 1}, {200, 2}}},
        {{"100", "and"}, 0, {{100, 1}}},
        {{"100", "100"}, 0, {{100, 1}}},
        {{"20", "30"}, 0, {{20, 1}}},
        {{"19", "3"}, 0, {{19, 1}}},
        {{"25", "4"}, 0, {{25, 1}}},
        {{"316"}, 0, {{316, 1}}},
        {{"0", "5"}, 0, {}},
        {{"and", "5"}, 0, {}},
        {{"5"}, 1, {}},
        {{"2147483647", "5"}, 0, {{2147483647, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens.join(' ').toStdString());
        EXPECT_EQ(spokenNumberReadings(c.tokens, c.index), c.readings);
    }
}

TEST(BookTables, FoldCompoundNumber)
{
    // The value and the count come from separate functions that must agree: no value goes with 0
    // consumed tokens.
    struct Case {
        QStringList tokens;
        qsizetype index;
        std::optional<int> value;
        int consumed;
    };
    // Round tens take one following digit, so 20 and 3 give 23 and a further 4 is left over. After
    // 100 two more numbers are added: 100, 20 and 5 give 125. A first token of 0, below 0 or too
    // large for an int gives nothing, whereas an unreadable later token merely ends the sum.
    // 2147483600 does not take the 99, since the total would pass the int limit.
    const Case cases[] = {
        {{"20", "3"}, 0, 23, 2},
        {{"100", "20", "5"}, 0, 125, 3},
        {{"100", "5", "3"}, 0, 108, 3},
        {{"20", "30"}, 0, 20, 1},
        {{"25", "4"}, 0, 25, 1},
        {{"2", "100"}, 0, 2, 1},
        {{"19", "3"}, 0, 19, 1},
        {{"john", "20", "3", "16"}, 1, 23, 2},
        {{"20", "3", "4"}, 0, 23, 2},
        {{"twenty", "3"}, 0, std::nullopt, 0},
        {{"0"}, 0, std::nullopt, 0},
        {{"-4"}, 0, std::nullopt, 0},
        {{"5"}, 1, std::nullopt, 0},
        {{}, 0, std::nullopt, 0},
        {{"2147483600", "99"}, 0, 2147483600, 1},
        {{"100", "20", "3"}, 0, 123, 3},
        {{"23", "4"}, 0, 23, 1},
        {{"100", "99", "5"}, 0, 204, 3},
        {{"90", "9", "1"}, 0, 99, 2},
        {{"100", "100"}, 0, 100, 1},
        {{"2147483648"}, 0, std::nullopt, 0},
        {{"1234567890123456789012345678901234567890"}, 0, std::nullopt, 0},
        {{"20", "1234567890123456789012345678901234567890"}, 0, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens.join(' ').toStdString());
        EXPECT_EQ(foldCompoundNumber(c.tokens, c.index), c.value);
        EXPECT_EQ(foldConsumed(c.tokens, c.index), c.consumed);
    }
}
