#pragma once

#include "features/bibles/data/local_bibles_repository.h"
#include "features/bibles/models/bible_version.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

class ApiClient;

// Reads one chapter of a version: from the service for a cloud version, from the Bible
// database for every other source.
class BibleVersesRepository {
public:
    BibleVersesRepository(ApiClient& client, LocalBiblesRepository local);

    // Verse number -> text. Fails with ApiException (or a transport failure) when the service
    // refuses, JsonFormatException("Unexpected verses payload") for a reply it cannot read,
    // StateException for a local version without its row id, SqlError for the database.
    QCoro::Task<QMap<int, QString>> fetchChapter(QString book, int chapter, BibleVersion version);

    // The request path of a cloud chapter (the book's blanks as "+").
    static QString cloudChapterPath(
        const QString& book, int chapter, std::optional<qint64> versionId);

private:
    QCoro::Task<QMap<int, QString>> fetchFromCloud(QString book, int chapter, BibleVersion version);
    QCoro::Task<QMap<int, QString>> fetchFromLocal(QString book, int chapter, BibleVersion version);

    ApiClient* m_client;
    LocalBiblesRepository m_local;
};
