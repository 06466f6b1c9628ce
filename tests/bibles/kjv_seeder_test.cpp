/*
 * Checks how the seeder copies a JSON asset of books, chapters and verses into the database, and
 * when it copies again. The tests with small assets write them to a file, run seedFrom on it to
 * its end and read back the rows and the marker kept in QSettings. A seed that returns true has
 * copied; false means that the marker and the bundled copy were both in place. Failing seeds throw
 * and leave the marker empty, so the next call starts over. The last test does the same with the
 * shipped asset.
 */
#include "bibles_test_support.h"
#include "features/bibles/services/kjv_seeder.h"
#include "scripture/book_tables.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

class KjvSeederTest : public BiblesDbTest {
protected:
    QString writeAsset(const QByteArray& json)
    {
        // The counter gives every asset of a test its own file: the first is asset-1.json, the
        // next asset-2.json.
        const QString file = dir.filePath(QStringLiteral("asset-%1.json").arg(++m_assets));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(json);
        return file;
    }

    bool seed(const QString& asset) { return runTask(KjvSeeder::seedFrom(asset)); }

    // A missing key reads as an empty string, which is how the tests see that a seed did not
    // finish.
    QString marker() const
    {
        return QSettings().value(QLatin1String(KjvSeeder::kSeedVersionKey)).toString();
    }

    // Takes any query whose single value is a number, so it also serves to read a row id.
    qint64 count(const QString& sql) { return runTask(openDb().queryValue(sql)).toLongLong(); }

    qint64 bundledVerses()
    {
        // The join restricts the count to the bundled copy: verses of an imported version don't
        // raise it, and neither do verses whose version row is gone.
        return count(QStringLiteral("SELECT COUNT(*) FROM bible_verses v JOIN bible_versions b "
                                    "ON b.id = v.version_id WHERE b.source = 'bundled'"));
    }

    // Looks in all versions at once, so a test must not store the same reference under two of
    // them, or the result could be either text.
    QString verse(const QString& book, int chapter, int verse)
    {
        return runTask(
            openDb().queryValue(QStringLiteral("SELECT content FROM bible_verses "
                                               "WHERE book = ? AND chapter = ? AND verse = ?"),
                book, chapter, verse))
            .toString();
    }

    int m_assets = 0;
};

// Four verses: Genesis 1:1, 1:2 and 2:1, and Exodus 1:1. The brackets and stray blanks give any
// cleaning something to change.
const QByteArray kSmallAsset = R"({
  "Genesis": {"1": {"1": "In the beginning", "2": "darkness [was] upon"}, "2": {"1": "Thus"}},
  "Exodus": {"1": {"1": "  Now  these "}}
})";

TEST_F(KjvSeederTest, AFreshInstallationGetsTheWholeAssetOnce)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString asset = writeAsset(kSmallAsset);
    EXPECT_TRUE(seed(asset));
    EXPECT_EQ(marker(), "1");

    const SqlRows versions = runTask(openDb().query(QStringLiteral(
        "SELECT id, name, abbreviation, year, source, imported_at FROM bible_versions")));
    // Stops the test when there is no row, since first() must not be called on an empty list.
    ASSERT_EQ(versions.size(), 1);
    const QVariantMap kjv = versions.first();
    EXPECT_EQ(kjv.value("name").toString(), "King James Version");
    EXPECT_EQ(kjv.value("abbreviation").toString(), "KJV");
    EXPECT_EQ(kjv.value("year").toInt(), 1611);
    EXPECT_EQ(kjv.value("source").toString(), "bundled");
    EXPECT_GE(kjv.value("imported_at").toLongLong(), before);
    EXPECT_EQ(bundledVerses(), 4);
    // Stored exactly as the asset has it: no cleaning.
    EXPECT_EQ(verse("Exodus", 1, 1), "  Now  these ");
    EXPECT_EQ(verse("Genesis", 1, 2), "darkness [was] upon");

    // The next start only counts.
    EXPECT_FALSE(seed(asset));
    // With a single version row this query gives its id; a row that had been written anew under
    // another id would show up here.
    EXPECT_EQ(count(QStringLiteral("SELECT id FROM bible_versions")), kjv.value("id").toLongLong());
    EXPECT_EQ(bundledVerses(), 4);
}

TEST_F(KjvSeederTest, ALostCopyOrALostMarkerCopiesAgain)
{
    const QString asset = writeAsset(kSmallAsset);
    // Has the same abbreviation as the bundled copy, so only the source tells the two apart when
    // the old copy is replaced.
    const qint64 imported = addVersion(QStringLiteral("KJV"), QStringLiteral("easyworship"));
    addVerse(imported, QStringLiteral("John"), 1, 1, QStringLiteral("imported"));

    // Marker set, but the file is new.
    QSettings().setValue(QLatin1String(KjvSeeder::kSeedVersionKey), QStringLiteral("1"));
    EXPECT_TRUE(seed(asset));
    EXPECT_EQ(bundledVerses(), 4);

    // The preferences were cleared: the copy is replaced, not doubled.
    QSettings().remove(QLatin1String(KjvSeeder::kSeedVersionKey));
    EXPECT_TRUE(seed(asset));
    EXPECT_EQ(
        count(QStringLiteral("SELECT COUNT(*) FROM bible_versions WHERE source = 'bundled'")), 1);
    EXPECT_EQ(bundledVerses(), 4);
    // Another source's KJV is left alone.
    EXPECT_EQ(verse("John", 1, 1), "imported");
}

TEST_F(KjvSeederTest, ASeedCutShortIsRemovedAndRedoneAtTheNextStart)
{
    // The verse key "1a" is not a number, so the seed throws inside Exodus. The count of 1 below
    // shows that the good verse Exodus 1:1 of the same book was not stored either.
    const QString broken = writeAsset(R"({
      "Genesis": {"1": {"1": "In the beginning"}},
      "Exodus": {"1": {"1": "Now these", "1a": "broken"}}
    })");
    EXPECT_ANY_THROW(seed(broken));
    EXPECT_TRUE(marker().isEmpty());
    // The books before the failing one were stored.
    EXPECT_EQ(verse("Genesis", 1, 1), "In the beginning");
    EXPECT_EQ(bundledVerses(), 1);

    EXPECT_TRUE(seed(writeAsset(kSmallAsset)));
    // A single version row shows that the remains of the failed run were removed first; had they
    // stayed, there would be two.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM bible_versions")), 1);
    EXPECT_EQ(bundledVerses(), 4);
    EXPECT_EQ(marker(), "1");
}

TEST_F(KjvSeederTest, ADatabaseFailureMidSeedLeavesNoPartOfTheCopy)
{
    // The disk gives out in the second book.
    runTask(openDb().execute(QStringLiteral(
        "CREATE TRIGGER fail_exodus BEFORE INSERT ON bible_verses WHEN NEW.book = 'Exodus' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")));
    // RAISE(ABORT) undoes only the statement that fired the trigger. That the version row is gone
    // as well shows that the seeder takes back its earlier writes, unlike with a broken asset,
    // where the finished books stay.
    EXPECT_ANY_THROW(seed(writeAsset(kSmallAsset)));
    EXPECT_TRUE(marker().isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM bible_versions")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM bible_verses")), 0);

    // The trigger would stop the second attempt in the same way, so it has to go first.
    runTask(openDb().execute(QStringLiteral("DROP TRIGGER fail_exodus")));
    EXPECT_TRUE(seed(writeAsset(kSmallAsset)));
    EXPECT_EQ(bundledVerses(), 4);
    EXPECT_EQ(marker(), "1");
}

TEST_F(KjvSeederTest, TheLaterOfTwoEqualVersesWins)
{
    EXPECT_TRUE(seed(writeAsset(R"({"Genesis": {"1": {"1": "first", "1": "second"}}})")));
    EXPECT_EQ(verse("Genesis", 1, 1), "second");
    EXPECT_EQ(bundledVerses(), 1);

    // A chapter long enough to be stored many verses at a time: "05" comes before "5" among
    // the keys, so "5" is the later of the two.
    QByteArray chapter = R"({"05": "zero five")";
    // Adds the keys 1 to 150 after "05", so the chapter has 151 keys but only 150 verses: "05" and
    // "5" both mean verse 5.
    for (int n = 1; n <= 150; ++n)
        chapter += ", \"" + QByteArray::number(n) + "\": \"v" + QByteArray::number(n) + '"';
    // Without the marker the new asset replaces the copy made above. The count of 150 below
    // therefore also shows that the old Genesis verse is gone.
    QSettings().remove(QLatin1String(KjvSeeder::kSeedVersionKey));
    EXPECT_TRUE(seed(writeAsset(R"({"Exodus": {"1": )" + chapter + "}}}")));
    EXPECT_EQ(verse("Exodus", 1, 5), "v5");
    EXPECT_EQ(verse("Exodus", 1, 150), "v150");
    EXPECT_EQ(bundledVerses(), 150);
}

TEST_F(KjvSeederTest, TextsOutsideAsciiAndEmptyTextsAreStoredAsTheyAre)
{
    // Books out of name order, with the later verses written first.
    EXPECT_TRUE(seed(writeAsset(R"({
      "Psalms": {"2": {"1": "Selah \u00e9\u00e8 \u05d0 \ud83d\ude4f"}, "1": {"10": "", "2": "b"}},
      "Genesis": {"1": {"1": "\"quoted\" \\ slash"}}
    })")));
    EXPECT_EQ(verse("Psalms", 2, 1), QString::fromUtf8("Selah \u00e9\u00e8 \u05d0 \U0001F64F"));
    EXPECT_EQ(verse("Psalms", 1, 10), "");
    // A NULL would also turn into an empty string in the check above, so this one makes sure that
    // the empty verse is stored as a text. Only Psalms has a verse 10 in this asset.
    EXPECT_FALSE(runTask(openDb().queryValue(QStringLiteral("SELECT content FROM bible_verses "
                                                            "WHERE chapter = 1 AND verse = 10")))
                     .isNull());
    EXPECT_EQ(verse("Genesis", 1, 1), "\"quoted\" \\ slash");
    EXPECT_EQ(bundledVerses(), 4);
}

TEST_F(KjvSeederTest, AnUnusableAssetFailsTheSeed)
{
    // In order: no JSON at all, a list at the top, a chapter key that is not a number, a list in
    // place of a chapter, a number as verse text and a number in place of a book.
    const QByteArray assets[] = {
        "not json",
        R"(["Genesis"])",
        R"({"Genesis": {"x": {"1": "a"}}})",
        R"({"Genesis": {"1": ["a"]}})",
        R"({"Genesis": {"1": {"1": 7}}})",
        R"({"Genesis": 3})",
    };
    // All rounds share one database, so the count after the loop shows that none of the failed
    // assets left a verse behind.
    for (const QByteArray& json : assets) {
        EXPECT_ANY_THROW(seed(writeAsset(json))) << json.constData();
        EXPECT_TRUE(marker().isEmpty());
    }
    EXPECT_ANY_THROW(seed(dir.filePath(QStringLiteral("missing.json"))));
    EXPECT_ANY_THROW(seed(QString())); // no packaged copy was found
    EXPECT_EQ(bundledVerses(), 0);
}

TEST_F(KjvSeederTest, TheShippedAssetHoldsTheWholeKingJamesVersion)
{
    EXPECT_TRUE(runTask(KjvSeeder::seedIfNeeded()));
    EXPECT_EQ(bundledVerses(), 31102);
    QStringList books;
    for (const QVariantMap& row : runTask(openDb().query(
             QStringLiteral("SELECT DISTINCT book FROM bible_verses ORDER BY book"))))
        books.append(row.value("book").toString());
    // The query returns the books by name, so the canon list is sorted too before the two are
    // compared.
    QStringList canon = bibleBooks;
    canon.sort();
    EXPECT_EQ(books, canon);
    EXPECT_EQ(verse("Genesis", 1, 2),
        "And the earth was without form, and void; and darkness [was] upon the face of the "
        "deep. And the Spirit of God moved upon the face of the waters.");
    EXPECT_EQ(
        verse("Revelation", 22, 21), "The grace of our Lord Jesus Christ [be] with you all. Amen.");
}

} // namespace
