#pragma once

#include "features/bibles/models/bible_version.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// The queries of the Bible database. Holds nothing: make one where it is needed. Each call
// obtains the database through BiblesDb::open first.
class LocalBiblesRepository {
public:
    // Every stored version, by lower-cased abbreviation.
    QCoro::Task<QList<BibleVersion>> listVersions() const;
    // Verse number -> text of one chapter; empty for an unknown book or chapter.
    QCoro::Task<QMap<int, QString>> fetchChapter(QString book, int chapter, qint64 versionId) const;
    QCoro::Task<std::optional<QString>> fetchVerse(
        QString book, int chapter, qint64 versionId, int verse) const;
    // Removes every imported EasyWorship version with its verses.
    QCoro::Task<void> deleteAllFromSource() const;
};
