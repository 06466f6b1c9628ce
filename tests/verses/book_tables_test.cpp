#include <gtest/gtest.h>

#include "features/verses/data/book_tables.h"

TEST(BookTables, SixtySixBooksInCanonOrderWithTheirChapterCounts)
{
    ASSERT_EQ(bibleBooks.size(), 66);
    EXPECT_EQ(bibleBooks.first(), "Genesis");
    EXPECT_EQ(bibleBooks.indexOf("Matthew"), 39);
    EXPECT_EQ(bibleBooks.last(), "Revelation");
    ASSERT_EQ(bookChapterCounts.size(), 66);
    int total = 0;
    for (const QString& book : bibleBooks)
        total += bookChapterCounts.value(book);
    EXPECT_EQ(total, 1189); // chapters in the 66-book canon
    EXPECT_EQ(bookChapterCounts.value("Psalms"), 150);
    EXPECT_EQ(bookChapterCounts.value("Song of Solomon"), 8);
}
