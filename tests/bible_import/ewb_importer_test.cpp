/*
 * Checks what importing an .ewb Bible leaves in the database, what it returns or throws, and what
 * it reports on the way. A test writes a small file through ewb_fixture, drives the importer or
 * the header peek with runTask, then compares counts, stored rows, progress calls or captured log
 * lines. Failures come at two levels: trouble with the header, the file's tables or the version
 * row ends the import with an exception, while trouble inside one book costs that book alone. SQL
 * triggers play the part of database errors and must exist before the import they disturb.
 */
#include "bible_import/bible_db_fixture.h"
#include "bible_import/utf8_text.h"
#include "features/bibles/services/ewb_decoder.h"
#include "features/bibles/services/ewb_importer.h"
#include "fixtures/ewb_fixture.h"
#include "platform/sqlite/sql_error.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"

#include <QDateTime>
#include <QFile>
#include <gtest/gtest.h>

using ewb_fixture::Book;

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads sit in the global
// namespace beside their types. Inside the unnamed namespace below they would be missed, and a
// failed comparison would print raw bytes.
void PrintTo(const EwbImportResult& r, std::ostream* out)
{
    *out << r.abbreviation.toStdString() << " verses=" << r.versesImported
         << " skipped=" << r.booksSkipped;
}

// A step prints as, for example, "kjv 1/2 4": at book one of two, with four verses counted so far.
void PrintTo(const EwbImportProgress& p, std::ostream* out)
{
    *out << p.abbreviation.toStdString() << " " << p.bookIndex << "/" << p.totalBooks << " "
         << p.versesSoFar;
}

namespace {

class EwbImporterTest : public BibleDbTest {
protected:
    // Import errors leave runTask as exceptions, which the EXPECT_THROW checks and the try block
    // below rely on.
    EwbImportResult import(const QString& file)
    {
        // Declared ahead of the task and kept until runTask returns, so the importer outlives the
        // work started from it.
        EwbImporter importer;
        auto task
            = importer.importFile(file, [this](const EwbImportProgress& p) { progress.append(p); });
        return runTask(std::move(task));
    }

    // An unusable header or file gives an empty optional here, where import would throw.
    std::optional<EwbHeader> peek(const QString& file)
    {
        auto task = peekEwbHeader(file);
        return runTask(std::move(task));
    }

    // book, chapter, verse, content of one version, in order.
    QList<QVariantList> verses(qint64 versionId)
    {
        return rows("SELECT book, chapter, verse, content FROM bible_verses WHERE version_id = ? "
                    "ORDER BY id",
            {versionId});
    }

    // Callers pick columns by position: 0 is the id, 1 to 4 are name, abbreviation, year and
    // source, 5 is the import time. Keep the order when adding a column.
    QList<QVariantList> versions()
    {
        return rows("SELECT id, name, abbreviation, year, source, imported_at FROM bible_versions "
                    "ORDER BY id");
    }

    // Filled by the callback in import, in call order. Nothing clears it, so two imports in one
    // test add to the same list.
    QList<EwbImportProgress> progress;
};

} // namespace

TEST_F(EwbImporterTest, ImportsAWholeFile)
{
    // The verses are cut in the wrong places: verse 2 ends in "LOR" while verse 3 starts with "D",
    // and verse 4 opens with the full stop and closing quote of verse 3. The rows expected below
    // have each stray piece back in the verse before. They also lose "#I" and "|", turn "*light*"
    // into "[light]" and the backtick into an opening quote, and give the books their standard
    // names.
    const QList<Book> books = {
        {u("G\xc3\xa9nesis"),
            {{1, 1, "#IIn the beginning God created the heaven and the earth."},
                {1, 2, "And the LOR"}, {1, 3, "D said, Let there be light"},
                {1, 4, u(".\xe2\x80\x9d And God saw the *light* | that it was good.")}}},
        {"Psalm", {{23, 1, "`The LORD is my shepherd; I shall not want."}}},
    };
    // The blanks around the name and abbreviation must be trimmed before they are stored or
    // reported.
    ewb_fixture::write(path("kjv.ewb"), " King James Version ", " kjv ", books);
    // A lower bound in epoch milliseconds; the exact import time cannot be known to the test.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const EwbImportResult result = import(path("kjv.ewb"));

    EXPECT_EQ(
        result, (EwbImportResult {.abbreviation = "kjv", .versesImported = 5, .booksSkipped = 0}));
    const QList<QVariantList> stored = versions();
    ASSERT_EQ(stored.size(), 1);
    // mid(1, 4) leaves out the id and the import time. The fixture is given no year, so 1611 has
    // to be supplied on the importer's side.
    EXPECT_EQ(stored[0].mid(1, 4),
        (QVariantList {"King James Version", "kjv", qint64(1611), "easyworship"}));
    EXPECT_GE(stored[0][5].toLongLong(), before);
    EXPECT_EQ(verses(stored[0][0].toLongLong()),
        (QList<QVariantList> {
            {"Genesis", qint64(1), qint64(1),
                "In the beginning God created the heaven and the earth."},
            {"Genesis", qint64(1), qint64(2), "And the LORD"},
            {"Genesis", qint64(1), qint64(3), u("said, Let there be light.\xe2\x80\x9d")},
            {"Genesis", qint64(1), qint64(4), "And God saw the [light] that it was good."},
            {"Psalms", qint64(23), qint64(1),
                u("\xe2\x80\x98The LORD is my shepherd; I shall not want.")},
        }));
    // The last number is a running total for the file: 4 after the first book, then 4 + 1 = 5.
    EXPECT_EQ(progress, (QList<EwbImportProgress> {{"kjv", 1, 2, 4}, {"kjv", 2, 2, 5}}));
}

TEST_F(EwbImporterTest, HeaderProblemsFailBeforeAnythingIsWritten)
{
    // The message also selects the exception: a case with text expects EwbFormatError, one without
    // expects EwbReadError.
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        QString message; // empty: any read error
    };
    const Case cases[] = {
        {"no header row", [](const QString& p) { ewb_fixture::write(p, "Name", "ABC", {}, false); },
            ".ewb missing header row"},
        {"blank name", [](const QString& p) { ewb_fixture::write(p, "  ", "ABC", {}); },
            ".ewb header has blank name/abbreviation"},
        {"missing abbreviation",
            [](const QString& p) { ewb_fixture::write(p, "Name", QString(), {}); },
            ".ewb header has blank name/abbreviation"},
        {"not a database",
            [](const QString& p) {
                // The file closes when the lambda returns, so its bytes are written out before the
                // import opens it.
                QFile f(p);
                f.open(QIODevice::WriteOnly);
                f.write(QByteArray(4096, 'x'));
            },
            {}},
        {"no such file", [](const QString&) {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + ".ewb");
        c.make(file);
        // Each handler also rejects the wrong kind of error: a format error in a case without text
        // fails the comparison, and a read error in a case with text fails the emptiness check.
        try {
            import(file);
            ADD_FAILURE() << "no error";
        } catch (const EwbFormatError& e) {
            EXPECT_EQ(e.message(), c.message);
        } catch (const EwbReadError&) {
            EXPECT_TRUE(c.message.isEmpty());
        }
    }
    // Looked at once after the loop, because the cases share one database and one progress list; a
    // write by any of them would still show.
    EXPECT_TRUE(versions().isEmpty());
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(EwbImporterTest, AFileWithoutItsBookTablesFailsAndWritesNothing)
{
    // The header is valid, so the import gets past the checks of the previous test and fails on
    // the dropped table instead.
    ewb_fixture::write(path("x.ewb"), "Name", "ABC", {{"Genesis", {{1, 1, "a"}}}});
    ewb_fixture::execute(path("x.ewb"), "DROP TABLE streams");
    EXPECT_THROW(import(path("x.ewb")), EwbReadError);
    EXPECT_TRUE(versions().isEmpty());
}

TEST_F(EwbImporterTest, ABookThatFailsIsSkippedWhileTheOthersImport)
{
    QByteArray goodInfo, goodStream;
    // Packs one sound verse into an index and a text stream, from which the next books are built
    // with one half damaged at a time.
    ewb_fixture::pack({"Exodus", {{1, 1, "Now these are the names"}}}, &goodInfo, &goodStream);
    Book noIndex("Numbers", {{1, 1, "no index"}});
    noIndex.nullVerseInfo = true;
    // Two books are good, the first and the last, so the import has to carry on after each kind of
    // failure. Exodus has four bytes too many in its index: 8 for its one record plus 4 makes the
    // 12 in the log line. Leviticus has a sound index but a stream that cannot be inflated.
    const QList<Book> books = {
        {"Genesis", {{1, 1, "In the beginning"}}},
        {"  ", {{1, 1, "nameless"}}},
        Book::raw("Exodus", goodInfo + QByteArray(4, '\0'), goodStream),
        Book::raw("Leviticus", goodInfo, "not zlib"),
        noIndex,
        {"Deuteronomy", {{1, 1, "These be the words"}, {1, 1, "These are the words"}}},
    };
    ewb_fixture::write(path("kjv.ewb"), "King James", "KJV", books);
    LogCapture log;
    const EwbImportResult result = import(path("kjv.ewb"));

    // Three verses are counted although two rows are stored: Deuteronomy gives 1:1 twice, both
    // count, and the later text wins.
    EXPECT_EQ(
        result, (EwbImportResult {.abbreviation = "KJV", .versesImported = 3, .booksSkipped = 4}));
    // value() yields a default instead of asserting on an empty list, so a missing version gives
    // id 0 and a failed comparison below, not a crash.
    const qint64 id = versions().value(0).value(0).toLongLong();
    EXPECT_EQ(verses(id),
        (QList<QVariantList> {{"Genesis", qint64(1), qint64(1), "In the beginning"},
            {"Deuteronomy", qint64(1), qint64(1), "These are the words"}}));
    // Rows without a name or a blob make no progress call; the others count their place.
    QList<int> indexes;
    for (const EwbImportProgress& p : progress)
        indexes.append(p.bookIndex);
    EXPECT_EQ(indexes, (QList<int> {1, 3, 4, 6}));
    EXPECT_EQ(progress.last(), (EwbImportProgress {"KJV", 6, 6, 3}));

    const QStringList lines = log.linesStartingWith("[ewb] ");
    // Only the two books that failed while being read are logged; the nameless one and the one
    // without an index are counted as skipped in silence. The first failure's message is followed
    // by a stack line.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0],
        "[ewb] KJV: book \"Exodus\" (index 3/6) skipped: verse_info length 12 is not a multiple of "
        "8");
    EXPECT_TRUE(lines[1].startsWith("[ewb] stack: "));
    EXPECT_TRUE(lines[2].startsWith("[ewb] KJV: book \"Leviticus\" (index 4/6) skipped: zlib"))
        << lines[2].toStdString();
}

TEST_F(EwbImporterTest, ADatabaseErrorInOneBookRollsBackThatBookOnly)
{
    ewb_fixture::write(path("kjv.ewb"), "King James", "KJV",
        {{"Genesis", {{1, 1, "a"}}}, {"Exodus", {{1, 1, "b"}, {1, 2, "c"}}},
            {"Leviticus", {{1, 1, "d"}}}});
    // The condition tests the verse number, and Exodus is the only book here with a verse 2. Its
    // verse 1 passes the trigger, so its absence from the table afterwards shows that the whole
    // book was undone.
    exec("CREATE TRIGGER refuse_exodus BEFORE INSERT ON bible_verses WHEN NEW.verse = 2 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCapture log;
    const EwbImportResult result = import(path("kjv.ewb"));
    EXPECT_EQ(result.versesImported, 2);
    EXPECT_EQ(result.booksSkipped, 1);
    EXPECT_EQ(rows("SELECT book FROM bible_verses ORDER BY id"),
        (QList<QVariantList> {{"Genesis"}, {"Leviticus"}}));
    const QStringList lines
        = log.linesStartingWith("[ewb] KJV: book \"Exodus\" (index 2/3) skipped: ");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("refused"));
}

TEST_F(EwbImporterTest, AnAmplifiedFileIsRefusedBookByBookBeforeItsVersesAreBuilt)
{
    // Eight megabytes of verse index pointing at one kilobyte of text: a million verses of a
    // kilobyte each if every record were taken.
    const QList<Book> books = {
        ewb_fixture::amplifiedBook("Genesis", 1024 * 1024),
        ewb_fixture::amplifiedBook("Exodus", 5000, 1),
        {"Leviticus", {{1, 1, "And the LORD called unto Moses"}}},
    };
    ewb_fixture::write(path("amp.ewb"), "Amplified", "AMP", books);
    LogCapture log;
    const EwbImportResult result = import(path("amp.ewb"));

    EXPECT_EQ(
        result, (EwbImportResult {.abbreviation = "AMP", .versesImported = 1, .booksSkipped = 2}));
    EXPECT_EQ(rows("SELECT book, content FROM bible_verses"),
        (QList<QVariantList> {{"Leviticus", "And the LORD called unto Moses"}}));
    EXPECT_EQ(log.linesStartingWith("[ewb] AMP: book "),
        (QStringList {"[ewb] AMP: book \"Genesis\" (index 1/3) skipped: verse index holds 1048576 "
                      "records, more than the 10000 verses a book may have",
            "[ewb] AMP: book \"Exodus\" (index 2/3) skipped: verse index begins 5000 chapters, "
            "more than the 1000 a book may have"}));
}

TEST_F(EwbImporterTest, BooksShareTheLimitsOfTheirFile)
{
    // Each refused book breaks one limit only. Exodus would make 2 + 3 = 5 verses but just 30
    // characters; Leviticus would make 3 verses but 27 + 30 = 57 characters. Numbers reaches
    // exactly 4 and 40, so both limits are inclusive.
    const EwbImportLimits limits {.maxVersesPerFile = 4, .maxTextPerFile = 40};
    const QList<Book> books = {
        {"Genesis", {{1, 1, "In the beginning"}, {1, 2, "God created"}}}, // 2 verses, 27 chars
        {"Exodus", {{1, 1, "a"}, {1, 2, "b"}, {1, 3, "c"}}}, // 5 verses
        {"Leviticus", {{1, 1, "And the LORD called unto Moses"}}}, // 57 characters
        // A refused book takes nothing of the file's share: this one fills it exactly.
        {"Numbers", {{1, 1, "The LORD"}, {1, 2, "spake"}}}, // 4 verses, 40 characters
    };
    ewb_fixture::write(path("kjv.ewb"), "King James", "KJV", books);
    LogCapture log;
    EwbImporter importer({}, limits);
    auto task = importer.importFile(path("kjv.ewb"));
    const EwbImportResult result = runTask(std::move(task));

    EXPECT_EQ(
        result, (EwbImportResult {.abbreviation = "KJV", .versesImported = 4, .booksSkipped = 2}));
    EXPECT_EQ(rows("SELECT DISTINCT book FROM bible_verses ORDER BY id"),
        (QList<QVariantList> {{"Genesis"}, {"Numbers"}}));
    EXPECT_EQ(log.linesStartingWith("[ewb] KJV: book "),
        (QStringList {"[ewb] KJV: book \"Exodus\" (index 2/4) skipped: book would bring the file "
                      "to 5 verses, more than the 4 a file may have",
            "[ewb] KJV: book \"Leviticus\" (index 3/4) skipped: book would bring the file to 57 "
            "characters of text, more than the 40 a file may have"}));
}

TEST_F(EwbImporterTest, ASecondImportReplacesTheFirstAndLeavesOtherSourcesAlone)
{
    // Shares its abbreviation with the imported files but not its source, so replacement has to
    // match on both.
    const qint64 bundled = addVersion("KJV", "bundled", "King James Version");
    addVerse(bundled, "Genesis", 1, 1, "bundled text");
    ewb_fixture::write(
        path("a.ewb"), "First", "KJV", {{"Genesis", {{1, 1, "first"}, {1, 2, "first two"}}}});
    import(path("a.ewb"));
    ewb_fixture::write(path("b.ewb"), "Second", "KJV", {{"Exodus", {{2, 1, "second"}}}});
    import(path("b.ewb"));

    const QList<QVariantList> stored = rows(
        "SELECT id, name, source FROM bible_versions WHERE abbreviation = 'KJV' ORDER BY id");
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], (QVariantList {bundled, "King James Version", "bundled"}));
    EXPECT_EQ(stored[1].mid(1), (QVariantList {"Second", "easyworship"}));
    EXPECT_EQ(verses(stored[1][0].toLongLong()),
        (QList<QVariantList> {{"Exodus", qint64(2), qint64(1), "second"}}));
    // One bundled verse and one from the second file. Verses of the first import left behind
    // without their version would raise this to 4.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bible_verses"), (QList<QVariantList> {{qint64(2)}}));
}

TEST_F(EwbImporterTest, AnEarlierImportStaysWhenTheNewOneCannotBeWritten)
{
    ewb_fixture::write(path("a.ewb"), "First", "NIV", {{"Genesis", {{1, 1, "first"}}}});
    import(path("a.ewb"));
    // Refuses the new version row itself, which no book-level skip can absorb, so the error
    // reaches the caller.
    exec("CREATE TRIGGER refuse_version BEFORE INSERT ON bible_versions WHEN NEW.name = 'Broken' "
         "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    ewb_fixture::write(path("b.ewb"), "Broken", "NIV", {{"Genesis", {{1, 1, "second"}}}});
    EXPECT_THROW(import(path("b.ewb")), SqlError);
    // The join needs both the old version row and its verse, so losing either one would show.
    EXPECT_EQ(rows("SELECT v.name, c.content FROM bible_versions v JOIN bible_verses c "
                   "ON c.version_id = v.id"),
        (QList<QVariantList> {{"First", "first"}}));
}

TEST_F(EwbImporterTest, VersesGoThroughTheSanitiserOfTheirVersion)
{
    ewb_fixture::write(
        path("amp.ewb"), "Amplified", "amp", {{"John", {{3, 16, "For God --> so loved"}}}});
    import(path("amp.ewb"));
    // The arrow goes together with one of the blanks around it, leaving a single space. The year
    // is 0 for this abbreviation, unlike kjv above.
    EXPECT_EQ(rows("SELECT content, (SELECT year FROM bible_versions) FROM bible_verses"),
        (QList<QVariantList> {{"For God so loved", qint64(0)}}));
}

TEST_F(EwbImporterTest, PeekReadsOnlyUsableHeaders)
{
    ewb_fixture::write(path("good.ewb"), "  New International Version ", " NIV ", {});
    EXPECT_EQ(peek(path("good.ewb")),
        (EwbHeader {.abbreviation = "NIV", .name = "New International Version"}));

    ewb_fixture::write(path("blank.ewb"), "Name", " ", {});
    ewb_fixture::write(path("norow.ewb"), "Name", "ABC", {}, false);
    QFile text(path("text.ewb"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, not a database");
    text.close();
    for (const char* name : {"blank.ewb", "norow.ewb", "text.ewb", "missing.ewb"})
        EXPECT_FALSE(peek(path(name)).has_value()) << name;
    // SQLite's default way of opening a missing path creates the file, so a peek must not leave
    // one behind.
    EXPECT_FALSE(QFile::exists(path("missing.ewb")));
}
