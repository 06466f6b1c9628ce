/*
 * Runs the songs repository against a real SQLite file that each test creates, damages or fills
 * for itself. The tests follow a library from opening, upgrading or refusing the file, through
 * inserting, browsing and deleting songs, to prefix search and phrase matching of sung lines. Many
 * of them change the file through the repository or plain SQL and then read it back the other way,
 * so that an error on one side is not hidden by the same error on the other. The search ranking is
 * compared with a single bm25 statement, repeated after each kind of change to the indexed lines.
 */
#include "features/songs/services/song_text.h"
#include "platform/sqlite/sql_connection.h"
#include "platform/sqlite/sql_error.h"
#include "songs_test_support.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <new>
#include <random>

namespace {

// Values are compared as text, so numbers such as row ids appear as strings. A name the rows lack
// gives empty strings rather than an error.
QStringList column(const SqlRows& rows, const char* name)
{
    QStringList values;
    for (const QVariantMap& row : rows)
        values.append(row.value(QLatin1String(name)).toString());
    return values;
}

TEST_F(SongsDbTest, ANewFileHasTheSchemaIndexesAndTheCurrentVersion)
{
    LogCapture log;
    const Database db = openDb();
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA user_version"))).toInt(),
        SongsDb::kSchemaVersion);
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA journal_mode"))).toString(), "wal");
    // 1 is SQLite's NORMAL. Unlike WAL mode, this setting is not stored in the file, so it has to
    // be made each time a connection opens.
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA synchronous"))).toInt(), 1);
    EXPECT_EQ(column(runTask(db.query(QStringLiteral("PRAGMA table_info(songs)"))), "name"),
        QStringList({"id", "title", "author", "copyright", "ccli_number", "source", "source_path",
            "imported_at"}));
    EXPECT_EQ(column(runTask(db.query(QStringLiteral("PRAGMA table_info(song_sections)"))), "name"),
        QStringList({"id", "song_id", "label", "order_index", "text"}));
    // The CREATE statement is read back as stored, so the checks below depend on the exact
    // spelling of the tokenizer and prefix options.
    const QString lines
        = runTask(db.queryValue(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"),
                      QStringLiteral("song_lines")))
              .toString();
    EXPECT_TRUE(lines.contains(QStringLiteral("fts5"))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("tokenize='porter unicode61'")));
    EXPECT_TRUE(lines.contains(QStringLiteral("prefix='2 3 4'")));
    EXPECT_EQ(column(runTask(db.query(QStringLiteral(
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                         "'idx_%' ORDER BY name"))),
                  "name"),
        QStringList({"idx_song_sections_song_id_order", "idx_songs_source", "idx_songs_title"}));
    EXPECT_EQ(log.linesStartingWith(QStringLiteral("SongsDb opened at: ")),
        QStringList({"SongsDb opened at: " + path}));
    // Opening again gives the same database, not a second one on the same file.
    EXPECT_TRUE(openDb() == db);
    EXPECT_EQ(runTask(repository.count()), 0);
}

QByteArray fileBytes(const QString& path)
{
    // A missing or unreadable file gives empty bytes.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(SongsDbTest, ANewerFileIsRefusedForTheSessionAndLeftUntouched)
{
    const int newer = SongsDb::kSchemaVersion + 1;
    // Nothing has opened the library yet, so its directory may not exist, and SQLite does not
    // create directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block closes this connection before the bytes are read, so the comparison
        // later starts from a finished file.
        SqlConnection file = SqlConnection::open(path);
        file.execute(QStringLiteral("CREATE TABLE future (x)"));
        file.setUserVersion(newer);
    }
    const QByteArray before = fileBytes(path);
    LogCapture log;
    // Two attempts, because the refusal holds for the session: both throw, but the warning is
    // logged once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runTask(repository.count());
            FAIL() << "a newer file must not open";
        } catch (const SongsDbDowngradeError& error) {
            EXPECT_EQ(QString::fromUtf8(error.what()),
                QStringLiteral("Songs DB schema downgrade detected (%1 → %2). Not supported — "
                               "back up songs.db and reinstall to recover.")
                    .arg(newer)
                    .arg(SongsDb::kSchemaVersion));
        }
    }
    EXPECT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().value(0).contains(path));
    // Not even the journal mode was switched.
    EXPECT_EQ(fileBytes(path), before);
    // Switching to WAL would rewrite the file's header and could leave this companion file, so its
    // absence backs up the byte comparison.
    EXPECT_FALSE(QFile::exists(path + "-wal"));
    // Opened after the bytes were compared, so this connection cannot affect that result.
    SqlConnection file = SqlConnection::open(path);
    EXPECT_EQ(file.userVersion(), newer);
    EXPECT_EQ(file.queryValue(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = ?"),
                      {QStringLiteral("songs")})
                  .toInt(),
        0);
}

TEST_F(SongsDbTest, ADamagedFileFailsWithAnSqlError)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These bytes lack SQLite's header, so the first real read fails. Both calls must throw, and
    // the file must not be replaced by a fresh library.
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_THROW(runTask(repository.listSongs()), SqlError);
    EXPECT_THROW(runTask(repository.count()), SqlError);
    EXPECT_EQ(fileBytes(path), QByteArray(4096, 'x'));
}

// A library written before the line index had its prefix indexes.
TEST_F(SongsDbTest, AVersionOneFileGainsThePrefixIndexesKeepingEveryLine)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        SqlConnection file = SqlConnection::open(path);
        // The row ids 17 and 30 have gaps on purpose: an upgrade that copied the lines without
        // their ids would number them 1 and 2 and fail below. The line table has no prefix option,
        // and FTS5 cannot add one to an existing table, so the upgrade has to rebuild it.
        file.executeScript(QStringLiteral(
            "CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
            "author TEXT, copyright TEXT, ccli_number TEXT, source TEXT NOT NULL, "
            "source_path TEXT, imported_at INTEGER NOT NULL);"
            "CREATE TABLE song_sections (id INTEGER PRIMARY KEY AUTOINCREMENT, song_id INTEGER "
            "NOT NULL REFERENCES songs(id) ON DELETE CASCADE, label TEXT, order_index INTEGER "
            "NOT NULL, text TEXT NOT NULL);"
            "CREATE VIRTUAL TABLE song_lines USING fts5(line, song_id UNINDEXED, section_id "
            "UNINDEXED, tokenize='porter unicode61');"
            "CREATE INDEX idx_songs_title  ON songs(title);"
            "CREATE INDEX idx_songs_source ON songs(source);"
            "CREATE INDEX idx_song_sections_song_id_order ON song_sections(song_id, order_index);"
            "INSERT INTO songs VALUES (4, 'Amazing', NULL, NULL, NULL, 'freeshow', NULL, 9);"
            "INSERT INTO song_sections VALUES (8, 4, 'Verse 1', 0, 'Amazing grace\nhow sweet');"
            "INSERT INTO song_lines (rowid, line, song_id, section_id) VALUES "
            "(17, 'Amazing grace', 4, 8), (30, 'how sweet', 4, 8)"));
        // This number is what tells the opening code to upgrade the file.
        file.setUserVersion(1);
    }
    const Database db = openDb();
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("PRAGMA user_version"))).toInt(),
        SongsDb::kSchemaVersion);
    EXPECT_TRUE(
        runTask(db.queryValue(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"),
                    QStringLiteral("song_lines")))
            .toString()
            .contains(QStringLiteral("prefix='2 3 4'")));
    const SqlRows lines = runTask(db.query(
        QStringLiteral("SELECT rowid, line, song_id, section_id FROM song_lines ORDER BY rowid")));
    EXPECT_EQ(column(lines, "rowid"), QStringList({"17", "30"}));
    EXPECT_EQ(column(lines, "line"), QStringList({"Amazing grace", "how sweet"}));
    EXPECT_EQ(column(lines, "section_id"), QStringList({"8", "8"}));
    // Two letters are the shortest prefix the new index covers.
    EXPECT_EQ(titles(runTask(repository.searchSongs("sw"))), QStringList({"Amazing"}));
    EXPECT_EQ(
        runTask(repository.searchSongs("am gr")).value(0).preview, "Amazing grace\nhow sweet");
}

TEST_F(SongsDbTest, BrowseOrdersByTitleThenIdWithPreviewsAndTheSourceFilter)
{
    // Blank lines and line ends vary so that the preview has something to clean: it takes the
    // first two lines that are not blank, trimmed, and drops "third".
    const qint64 b1 = addSong("b", {"\n  \n first  \r\n\n second \n third"});
    addSong("A", {}, SongSource::freeshow);
    const qint64 b2 = addSong("B", {"only"}, SongSource::easyworship);
    const QList<SongListItem> all = runTask(repository.listSongs());
    // Case is ignored, so "b" and "B" tie and the lower id comes first.
    EXPECT_EQ(titles(all), QStringList({"A", "b", "B"}));
    // A song without sections has an empty preview but is still listed.
    EXPECT_EQ(all.at(0).preview, "");
    EXPECT_EQ(all.at(1).song.id, b1);
    EXPECT_EQ(all.at(1).preview, "first\nsecond");
    EXPECT_EQ(all.at(2).song.id, b2);
    EXPECT_EQ(all.at(2).song.source, SongSource::easyworship);
    EXPECT_EQ(all.at(2).song.importedAt.toMSecsSinceEpoch(), 1'700'000'000'000);

    EXPECT_EQ(titles(runTask(repository.listSongs(SongSource::freeshow))), QStringList({"A"}));
    EXPECT_TRUE(runTask(repository.listSongs(SongSource::propresenter)).isEmpty());
}

TEST_F(SongsDbTest, BrowseIsCappedAt200)
{
    const Database db = openDb();
    QList<QVariantList> rows;
    // Padding to three digits makes text order equal number order; without it "Song 10" would sort
    // before "Song 2". The 200 listed are therefore 000 to 199.
    for (int i = 0; i < 230; ++i)
        rows.append({QStringLiteral("Song %1").arg(i, 3, 10, QLatin1Char('0'))});
    runTask(db.executeBatch(QStringLiteral("INSERT INTO songs (title, source, imported_at) "
                                           "VALUES (?, 'manual', 0)"),
        rows));
    const QList<SongListItem> items = runTask(repository.listSongs());
    ASSERT_EQ(items.size(), 200);
    EXPECT_EQ(items.last().song.title, "Song 199");
    // The cap applies to the list, not to the count.
    EXPECT_EQ(runTask(repository.count()), 230);
}

TEST_F(SongsDbTest, AnUnknownSourceCodeAndMissingValuesReadAsManualAndNone)
{
    const Database db = openDb();
    // Written with plain SQL, as the repository's own insert takes a SongSource and could not
    // store this code.
    runTask(db.execute(QStringLiteral("INSERT INTO songs (title, source, imported_at) "
                                      "VALUES ('Odd', 'cassette', 5)")));
    const QList<SongListItem> items = runTask(repository.listSongs());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().song.source, SongSource::manual);
    EXPECT_FALSE(items.first().song.author.has_value());
    EXPECT_FALSE(items.first().song.sourcePath.has_value());
    // The count goes by the stored code, so a song that merely reads as manual is not included.
    EXPECT_EQ(runTask(repository.countForSource(SongSource::manual)), 0);
}

TEST_F(SongsDbTest, SearchFindsPrefixesAndStemsRankingEachSongByItsBestLine)
{
    // Thirty matching lines, each longer than those of the other songs, test that quantity neither
    // repeats a song nor lifts it in the ranking.
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many.append(QStringLiteral("grace upon grace line %1 with many other words here").arg(i));
    addSong("Many", {many.join('\n')});
    addSong("Graces", {"Thy graces"});
    addSong("Amazing", {"Amazing grace\nhow sweet the sound"});
    addSong("Nothing", {"sing a new song"});

    // "graces" is found as well, since stemming brings both forms to one term.
    const QStringList grace = titles(runTask(repository.searchSongs("grace")));
    EXPECT_EQ(
        QSet<QString>(grace.begin(), grace.end()), QSet<QString>({"Many", "Graces", "Amazing"}));
    // The short lines score best; the song of thirty lines is listed once.
    EXPECT_EQ(grace.size(), 3);
    EXPECT_EQ(grace.last(), "Many");

    // Both prefixes have to occur in one line, which leaves out the songs that have "grace" but no
    // word starting with "amaz".
    EXPECT_EQ(titles(runTask(repository.searchSongs("amaz gr"))), QStringList({"Amazing"}));
    EXPECT_EQ(runTask(repository.searchSongs("amaz gr")).first().preview,
        "Amazing grace\nhow sweet the sound");
}

TEST_F(SongsDbTest, SearchTakesAtMostTwentySongsAndKeepsToTheSource)
{
    // Five songs more than the cap. With the source given, these 25 matches must neither appear
    // nor crowd out the single match of the other source.
    for (int i = 0; i < 25; ++i)
        addSong(QStringLiteral("Hymn %1").arg(i), {"holy holy holy"}, SongSource::freeshow);
    addSong("Other", {"holy night"}, SongSource::easyworship);
    EXPECT_EQ(runTask(repository.searchSongs("holy")).size(), 20);
    EXPECT_EQ(titles(runTask(repository.searchSongs("holy", SongSource::easyworship))),
        QStringList({"Other"}));
    for (const SongListItem& item : runTask(repository.searchSongs("holy", SongSource::freeshow)))
        EXPECT_EQ(item.song.source, SongSource::freeshow);
}

// The songs the search must give: the one statement that ranks every matching line by bm25.
QList<qint64> songsRankedByBm25(
    const Database& db, const QString& query, const std::optional<QString>& source)
{
    QString sql = QStringLiteral("SELECT sl.song_id FROM song_lines sl "
                                 "JOIN songs s ON s.id = sl.song_id WHERE song_lines MATCH ? ");
    // The parameters follow the order of the question marks: the search expression first, then the
    // source if there is one.
    QVariantList params {song_text::toFtsSearchExpression(query)};
    if (source) {
        sql += QStringLiteral("AND s.source = ? ");
        params.append(*source);
    }
    // bm25 gives lower numbers to better lines, so ascending order puts the best first. The limit
    // counts lines, not songs: with twelve lines a song, ten songs could use up all 120, and the
    // result may then hold fewer than twenty. There is no second sort key, so the search has to
    // agree on ties as well.
    sql += QStringLiteral("ORDER BY bm25(song_lines) LIMIT 120");
    QList<qint64> ids;
    for (const QVariantList& row : runTask(db.queryRows(sql, params))) {
        const qint64 id = row.value(0).toLongLong();
        // The first line seen of a song is its best one, so skipping later lines ranks each song
        // by that.
        if (!ids.contains(id))
            ids.append(id);
        if (ids.size() == 20)
            break;
    }
    return ids;
}

// Many matches of few words: ties, repeated words and lines of every length.
QStringList generatedSections(std::mt19937& random, int words)
{
    // The order matters: a smaller count of words takes them from the front, so 6 gives "grace" to
    // "lord". The count must lie between 1 and 16, the size of this list.
    static const char* const vocabulary[] = {"grace", "graces", "glory", "great", "love", "lord",
        "light", "holy", "sing", "song", "soul", "you're", "amazing", "the", "of", "my"};
    QStringList sections;
    for (int section = 0; section < 3; ++section) {
        QStringList lines;
        for (int line = 0; line < 4; ++line) {
            QStringList text;
            // One to ten words. Length weighs in bm25, so lines of different lengths get different
            // scores for the same word.
            const int length = 1 + int(random() % 10);
            for (int i = 0; i < length; ++i)
                text.append(QString::fromLatin1(vocabulary[random() % words]));
            lines.append(text.join(' '));
        }
        sections.append(lines.join('\n'));
    }
    return sections;
}

TEST_F(SongsDbTest, SearchRanksSongsExactlyAsBm25OverEveryMatchingLine)
{
    // A fixed seed, so a failure can be repeated with the same songs and lines.
    std::mt19937 random(7);
    const SongSource sources[] = {SongSource::easyworship, SongSource::freeshow};
    // Even numbers go to one source and odd ones to the other, 80 songs each.
    for (int i = 0; i < 160; ++i)
        addSong(QStringLiteral("Song %1").arg(i), generatedSections(random, 16), sources[i % 2]);
    const Database db = openDb();

    // Runs ten queries, each over the whole library and again for one source. They include a
    // single letter, shorter than the indexed prefixes, a repeated word and one with an
    // apostrophe.
    const auto compare = [&](const char* when) {
        for (const char* query : {"gr", "grace", "graces", "lo", "lord gr", "so li", "you're",
                 "amazing the", "s", "holy holy"}) {
            for (const std::optional<SongSource>& source :
                {std::optional<SongSource>(), std::optional(SongSource::freeshow)}) {
                QList<qint64> found;
                // A song without an id becomes -1, which equals no stored row and so shows up as a
                // difference.
                for (const SongListItem& item : runTask(repository.searchSongs(query, source)))
                    found.append(item.song.id.value_or(-1));
                EXPECT_EQ(found,
                    songsRankedByBm25(
                        db, query, source ? std::optional(songSourceCode(*source)) : std::nullopt))
                    << when << ": " << query << (source ? " (one source)" : "");
            }
        }
    };
    // Has to come before the changes: whatever the search keeps from one call to the next would
    // now be filled, and must then follow each change below.
    compare("first search");

    // The last songs' lines go and their row ids come back with lines of other lengths.
    runTask(repository.deleteAllFromSource(SongSource::freeshow));
    // Drawn from six words instead of sixteen, so the new lines also change how common each word
    // is, which bm25 takes into account.
    for (int i = 0; i < 80; ++i) {
        addSong(
            QStringLiteral("New %1").arg(i), generatedSections(random, 6), SongSource::freeshow);
    }
    compare("after a sync");

    // Lines changed in place keep their row ids with other lengths, some lines go, and a change
    // rolled back leaves everything as it was.
    runTask(db.execute(QStringLiteral(
        "UPDATE song_lines SET line = 'grace grace lord of my soul' WHERE rowid % 53 = 0")));
    compare("after lines were changed in place");
    runTask(db.execute(QStringLiteral("DELETE FROM song_lines WHERE rowid % 59 = 0")));
    compare("after lines were deleted");
    // The exception leaves the transaction's function after the update has run, which rolls it
    // back, and then reaches the caller.
    EXPECT_THROW(runTask(db.transaction([](SqlConnection& c) {
        c.execute(QStringLiteral("UPDATE song_lines SET line = 'grace' WHERE rowid % 31 = 0"));
        throw std::runtime_error("called off");
    })),
        std::runtime_error);
    compare("after an edit was rolled back");

    // Another connection (another window of the program) adds lines of its own, one of them far
    // past the others' row ids.
    {
        SqlConnection other = SqlConnection::open(path);
        // Song 2 was deleted with its source above, so the join drops the line "lord", yet the
        // line still counts in the totals bm25 works with. The search must rank as if both were
        // true.
        other.execute(QStringLiteral("INSERT INTO song_lines (line, song_id, section_id) "
                                     "VALUES ('grace grace', 1, 1), ('lord', 2, 4)"));
        other.execute(QStringLiteral("INSERT INTO song_lines (rowid, line, song_id, section_id) "
                                     "VALUES (1000000, 'grace lord', 3, 7)"));
    }
    compare("after another connection wrote");
}

TEST_F(SongsDbTest, QueriesWithApostrophesCommasAndOperatorWordsFindTheirSong)
{
    addSong("Yours", {"You're the one I'll follow, not alone"});
    addSong("Other", {"a different song"});
    for (const char* query : {"you're", "I'll fol", "follow, not", "NOT", "one, I'll", "(you're)"})
        EXPECT_EQ(titles(runTask(repository.searchSongs(query))), QStringList({"Yours"})) << query;
}

TEST(SongSearchExpression, BuildsPrefixTermsAndQuotesWhatFtsCannotReadBare)
{
    // Hyphens, brackets, colons and double quotes are dropped and the letters around them join, so
    // "a:b" becomes ab. A comma or an apostrophe stays, which forces quotes around the term. NOT
    // is quoted since FTS5 reads it as an operator in capitals, while lower-case "or" is an
    // ordinary word. FTS5 takes letters outside ASCII bare, as in "Élan". When nothing is left the
    // expression is empty.
    const struct {
        const char* query;
        const char* expression;
    } cases[] = {
        {"amazing gr", "amazing* gr*"},
        {"well-known (live)", "wellknown* live*"},
        {"  how   great ", "how* great*"},
        {"a:b \"c\"", "ab* c*"},
        {"you're", "\"you're\"*"},
        {"follow, me", "\"follow,\"* me*"},
        {"NOT or", "\"NOT\"* or*"},
        {"Élan", "Élan*"},
        {" \t ", ""},
        {"\"\" () - : -:", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(song_text::toFtsSearchExpression(QString::fromUtf8(c.query)),
            QString::fromUtf8(c.expression))
            << c.query;
}

TEST_F(SongsDbTest, EmptyQueriesAndLyricsNeverOpenTheLibrary)
{
    for (const char* query : {"   ", "\"()-:", ""})
        EXPECT_TRUE(runTask(repository.searchSongs(query)).isEmpty());
    // The file is created on first opening, so its absence proves that these queries returned
    // before that.
    EXPECT_FALSE(QFile::exists(path));
}

// A panel's holders go with their container while the library is still opening: the open
// finishes for its caller, but the repository's memory, by then another object's, is left alone.
TEST_F(SongsDbTest, ARepositoryGoneWhileTheLibraryOpensIsNotWrittenTo)
{
    // The repository is built in storage the test owns, so the bytes can still be examined after
    // the object is destroyed.
    alignas(SongsRepository) std::byte storage[sizeof(SongsRepository)];
    auto* gone = new (storage) SongsRepository;
    // The task starts at once and stops where it waits for the file to open, so the destructor
    // below runs with the call half done.
    QCoro::Task<int> counting = gone->count();
    ASSERT_FALSE(counting.isReady()) << "the first open of a file waits for the worker";
    gone->~SongsRepository();
    // With the bytes cleared after the destructor, a later write of anything but zero by the
    // resumed call shows up.
    std::memset(storage, 0, sizeof storage);

    // The caller still gets its answer: opening finishes and counts the empty library.
    EXPECT_EQ(runTask(std::move(counting)), 0);
    EXPECT_TRUE(std::all_of(
        std::begin(storage), std::end(storage), [](std::byte b) { return b == std::byte {0}; }));
    EXPECT_EQ(runTask(repository.count()), 0) << "the next repository opens the same library";
}

TEST_F(SongsDbTest, LyricMatchesNeedTheWordsAsAPhraseInOneLine)
{
    const qint64 id
        = addSong("Amazing", {"Amazing grace how sweet the sound", "That saved a wretch like me"});
    addSong("Sweet", {"sweet hour of prayer\nsound the battle cry"});

    // Brackets, quotes and extra spaces are removed before matching, which leaves the phrase
    // "saved a wretch".
    const QList<SongLyricMatch> matches
        = runTask(repository.lyricMatchesWithScore("  (saved)   a \"wretch\" ", 5));
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches.first().song.id, id);
    EXPECT_EQ(matches.first().matchedLine, "That saved a wretch like me");
    // Order indexes count from 0, so the second section has 1.
    EXPECT_EQ(matches.first().section.orderIndex, 1);
    EXPECT_EQ(matches.first().section.label, "Verse 2");
    EXPECT_LT(matches.first().score, 0);

    // Stemmed words match; words in different lines do not.
    EXPECT_EQ(runTask(repository.lyricMatchesWithScore("sweet hours", 5)).size(), 1);
    // "prayer" ends one line and "sound" begins the next. Each line is indexed by itself, so no
    // phrase can cross from one to the other.
    EXPECT_TRUE(runTask(repository.lyricMatchesWithScore("prayer sound", 5)).isEmpty());
    // Nothing is left after the cleaning, which gives no matches instead of an FTS5 syntax error.
    EXPECT_TRUE(runTask(repository.lyricMatchesWithScore(" ( \" ) ", 5)).isEmpty());
}

TEST_F(SongsDbTest, InsertKeepsTextAndOrderAndIndexesOnlyNonBlankLines)
{
    Song song;
    song.title = "Full";
    song.author = "A. Writer";
    song.copyright = "Public domain";
    song.ccliNumber = "123";
    song.source = SongSource::propresenter;
    song.sourcePath = "/songs/full.pro";
    song.importedAt = QDateTime::fromMSecsSinceEpoch(1'234'567);
    // The sections are given out of order and with a gap, 7 before 3, and one has no label. The
    // first mixes line ends and blank lines, which must come back unchanged although the index
    // skips them.
    const QList<SongSection> sections {
        {"Chorus", 7, "one\r\n\n  \ntwo\n"}, {std::nullopt, 3, "zero"}};
    const qint64 id = runTask(repository.insertSong(song, sections));

    const std::optional<SongDetail> detail = runTask(repository.getSongWithSections(id));
    ASSERT_TRUE(detail);
    Song expected = song;
    expected.id = id;
    EXPECT_EQ(detail->song, expected);
    // Sections are read back by order index, so 3 comes before 7.
    EXPECT_EQ(detail->sections, (QList<SongSection> {sections.at(1), sections.at(0)}));
    // An id that does not exist gives no value rather than an error.
    EXPECT_FALSE(runTask(repository.getSongWithSections(id + 1)));

    const Database db = openDb();
    // Row ids follow the order in which the sections were passed, so "zero" comes last here
    // although its section sorts first. The carriage return after "one" is not indexed.
    EXPECT_EQ(
        column(runTask(db.query(QStringLiteral("SELECT line FROM song_lines WHERE song_id = ? "
                                               "ORDER BY rowid"),
                   id)),
            "line"),
        QStringList({"one", "two", "zero"}));
    EXPECT_EQ(runTask(repository.sourcePathsForSource(SongSource::propresenter)),
        QSet<QString>({"/songs/full.pro"}));
}

TEST_F(SongsDbTest, DeletingASourceLeavesNoSectionsOrLinesBehind)
{
    addSong("Gone 1", {"a\nb"}, SongSource::easyworship, "/x");
    addSong("Gone 2", {"c"}, SongSource::easyworship);
    const qint64 kept = addSong("Kept", {"d\ne"}, SongSource::freeshow);
    // The line index is an FTS5 table, which cannot have foreign keys, so no cascade reaches it
    // and its rows have to be deleted separately from the sections.
    runTask(repository.deleteAllFromSource(SongSource::easyworship));

    EXPECT_EQ(runTask(repository.countForSource(SongSource::easyworship)), 0);
    EXPECT_EQ(runTask(repository.countForSource(SongSource::freeshow)), 1);
    EXPECT_TRUE(runTask(repository.sourcePathsForSource(SongSource::easyworship)).isEmpty());
    const Database db = openDb();
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("SELECT count(*) FROM song_sections "
                                                   "WHERE song_id <> ?"),
                          kept))
                  .toInt(),
        0);
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("SELECT count(*) FROM song_lines "
                                                   "WHERE song_id <> ?"),
                          kept))
                  .toInt(),
        0);
    // The total shows that the kept song still has both of its lines, "d" and "e"; the counts
    // above would also be 0 if everything had been deleted.
    EXPECT_EQ(runTask(db.queryValue(QStringLiteral("SELECT count(*) FROM song_lines"))).toInt(), 2);
}

} // namespace
