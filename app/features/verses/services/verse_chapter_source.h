#pragma once

#include "features/bibles/models/bible_version.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

class QObject;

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
    // Calls back whenever the version list may have changed (an import, a refresh of the app's
    // information, a sign-in), for as long as the returned subscription and the context live.
    virtual ProviderSubscription onVersionsChanged(QObject* context, std::function<void()> callback)
    {
        (void)context;
        (void)callback;
        return {};
    }
};

extern const ObjectProvider<VerseChapterSource> verseChapterSourceProvider;
