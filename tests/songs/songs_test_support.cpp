/*
 * Builds a song database for each test in a temporary folder and fills it through the repository,
 * blocking on each asynchronous task so that test bodies read as plain sequential code.
 */
#include "songs_test_support.h"

#include "support/task_runner.h"

void SongsDbTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("orlinde/songs.db"));
    location.emplace(path);
}

qint64 SongsDbTest::addSong(const QString& title, const QStringList& sections, SongSource source,
    const std::optional<QString>& sourcePath)
{
    Song song;
    song.title = title;
    song.source = source;
    song.sourcePath = sourcePath;
    // The import time is fixed, so results never depend on the wall clock.
    song.importedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    QList<SongSection> list;
    for (int i = 0; i < sections.size(); ++i)
        list.append({QStringLiteral("Verse %1").arg(i + 1), i, sections.at(i)});
    return runTask(repository.insertSong(song, list));
}

QStringList SongsDbTest::titles(const QList<SongListItem>& items)
{
    QStringList out;
    for (const SongListItem& item : items)
        out.append(item.song.title);
    return out;
}

Database SongsDbTest::openDb()
{
    return runTask(SongsDb::open());
}
