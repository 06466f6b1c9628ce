#pragma once

#include "features/songs/data/songs_db.h"
#include "features/songs/data/songs_repository.h"
#include "support/qt_printers.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

// Each test gets its own songs.db in a temporary folder, opened through SongsDb.
class SongsDbTest : public testing::Test {
protected:
    void SetUp() override;

    // A song of `source` with one section per text (order indexes 0, 1, ...); its id.
    qint64 addSong(const QString& title, const QStringList& sections,
        SongSource source = SongSource::manual, const std::optional<QString>& sourcePath = {});
    // Titles of the listed songs, in order.
    static QStringList titles(const QList<SongListItem>& items);
    Database openDb();

    QTemporaryDir dir;
    QString path;
    std::optional<SongsDb::Location> location;
    SongsRepository repository;
};
