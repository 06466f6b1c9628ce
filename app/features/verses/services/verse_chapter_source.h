#pragma once

#include "features/bibles/models/bible_version.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

// What the verses controller needs of the scripture library: the merged version list, the
// reading version and the chapters. Kept behind this seam so the controller is tested with a
// scripted library and no database or service; the default reads the Bible version holders and
// the verse repository.
class VerseChapterSource {
public:
    virtual ~VerseChapterSource() = default;

    // The merged version list, once it is known.
    virtual QCoro::Task<QList<BibleVersion>> versions() = 0;
    // Abbreviation of the reading version, or none.
    virtual std::optional<QString> selectedVersion() = 0;
    // Makes the version the reading version (and saves the choice in the user's preferences).
    virtual QCoro::Task<void> selectVersion(QString abbreviation) = 0;
    // Verse number -> text. Fails with JsonFormatException for an unreadable reply,
    // StateException for a version that cannot be read as it is, anything else otherwise.
    virtual QCoro::Task<QMap<int, QString>> fetchChapter(
        QString book, int chapter, BibleVersion version)
        = 0;
};

extern const ObjectProvider<VerseChapterSource> verseChapterSourceProvider;
