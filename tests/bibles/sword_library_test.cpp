/*
 * Reads Bible texts through SwordLibrary, from the modules installed on the machine and from an
 * empty folder. The fixture's tests compare the King James module's configuration, verses and book
 * order with known values, and are skipped where it is not installed. Lookups of what does not
 * exist are expected to give empty results and no error.
 */
#include "service/sword/sword_library.h"
#include "support/qt_printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Debian's sword-text-kjv, sword-text-web and sword-text-sparv (scripts/setup installs them).
class SwordLibraryTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests can count on this module.
        // They can't count on any other, as only this one is checked.
        if (!library.module(QStringLiteral("engKJV2006eb")))
            GTEST_SKIP() << "sword-text-kjv is not installed";
    }
    service::SwordLibrary library;
};

TEST_F(SwordLibraryTest, ListsTheInstalledBiblesWithTheirConfiguration)
{
    const auto kjv = library.module(QStringLiteral("engKJV2006eb"));
    // Stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(kjv);
    EXPECT_EQ(kjv->abbreviation, "KJV");
    EXPECT_EQ(kjv->description, "King James Version");
    EXPECT_TRUE(kjv->isBible());
    EXPECT_EQ(kjv->versification, "KJV");
    EXPECT_EQ(kjv->sourceType, "OSIS");

    const auto all = library.modules();
    // Checks only the order, as the number of modules depends on the machine.
    EXPECT_TRUE(std::is_sorted(
        all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; }));
    EXPECT_FALSE(library.module(QStringLiteral("noSuchModule")));
}

TEST_F(SwordLibraryTest, ReadsVersesAndChaptersByCanonicalBookName)
{
    const QString kjv = QStringLiteral("engKJV2006eb");
    const auto chapter = library.chapter(kjv, QStringLiteral("Psalms"), 23);
    ASSERT_EQ(chapter.size(), 6);
    // The key is the verse number and not a position, so 1 gives Psalms 23:1.
    EXPECT_EQ(chapter.value(1), "The LORD [is] my shepherd; I shall not want.");
    EXPECT_EQ(library.verse(kjv, QStringLiteral("1 John"), 2, 23, {.bracketAddedWords = false}),
        // Without our brackets the module's own "[but]" is what remains.
        "Whosoever denieth the Son, the same hath not the Father: [but] he that acknowledgeth "
        "the Son hath the Father also.");
    EXPECT_EQ(library.chapterCount(kjv, QStringLiteral("Song of Solomon")), 8);

    // Nothing (and no error) for what is not there.
    EXPECT_FALSE(library.verse(kjv, QStringLiteral("Psalm"), 23, 1));
    // Jude has one chapter of 25 verses, so verse 26 and chapter 2 lie just past its end and
    // chapter 0 just before its start.
    EXPECT_FALSE(library.verse(kjv, QStringLiteral("Jude"), 1, 26));
    EXPECT_TRUE(library.chapter(kjv, QStringLiteral("Jude"), 2).isEmpty());
    EXPECT_TRUE(library.chapter(kjv, QStringLiteral("Jude"), 0).isEmpty());
    EXPECT_TRUE(library.chapter(QStringLiteral("nope"), QStringLiteral("Jude"), 1).isEmpty());
    // The raw text keeps its markup; the expected start is exactly 30 characters long. A missing
    // verse becomes an empty string and fails the comparison.
    EXPECT_EQ(library.rawVerse(kjv, QStringLiteral("Genesis"), 1, 1).value_or(QString()).left(30),
        "In the <w lemma=\"strong:H7225\"");
}

TEST_F(SwordLibraryTest, IteratesTheSixtySixBooksInCanonOrder)
{
    int verses = 0;
    QString first;
    QString last;
    // The callback's return value decides whether the walk goes on, so it returns true to see
    // every verse. first is set by the first call alone, last by each one.
    library.forEachVerse(QStringLiteral("engKJV2006eb"), [&](const service::SwordVerse& v) {
        if (first.isEmpty())
            first = QStringLiteral("%1 %2:%3").arg(v.book).arg(v.chapter).arg(v.verse);
        last = QStringLiteral("%1 %2:%3").arg(v.book).arg(v.chapter).arg(v.verse);
        ++verses;
        return true;
    });
    EXPECT_EQ(verses, 31102);
    EXPECT_EQ(first, "Genesis 1:1");
    EXPECT_EQ(last, "Revelation 22:21");

    // A Bible with the deuterocanon in another versification: only the 66 books come out.
    QStringList books;
    library.forEachVerse(QStringLiteral("engWEB2015eb"), [&](const service::SwordVerse& v) {
        // Adds a book whenever it differs from the one before. A book that came out in two
        // separate runs would be listed twice and push the count over 66.
        if (books.isEmpty() || books.constLast() != v.book)
            books.append(v.book);
        return true;
    });
    // The list is empty where this second module is not installed, and then there is nothing to
    // check.
    if (!books.isEmpty()) {
        EXPECT_EQ(books.size(), 66);
        // Position 39 follows the 39 books of the Old Testament; a deuterocanonical book among
        // them would push Matthew further back.
        EXPECT_EQ(books.at(39), "Matthew");
    }

    int seen = 0;
    // The first two calls return true and the third false, so the walk must end with seen at 3.
    library.forEachVerse(
        QStringLiteral("engKJV2006eb"), [&](const service::SwordVerse&) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);
}

// Uses no fixture, so it also runs where no module is installed. The folder is declared before the
// library and so outlives it.
TEST(SwordLibraryFolder, AFolderWithoutModulesIsAnEmptyLibrary)
{
    QTemporaryDir dir;
    const service::SwordLibrary library(dir.path());
    EXPECT_TRUE(library.modules().isEmpty());
    EXPECT_TRUE(
        library.chapter(QStringLiteral("engKJV2006eb"), QStringLiteral("John"), 3).isEmpty());
}

} // namespace
