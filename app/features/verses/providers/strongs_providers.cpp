/*
 * Builds one fetching holder per Strong's id and per chapter, plus the holder of the tapped word;
 * since a holder starts its fetch when built, the first use of a key sends the request and later
 * uses share its outcome.
 */
#include "strongs_providers.h"

#include "core/services/api_client_provider.h"
#include "features/verses/data/strongs_repository.h"
#include "platform/state/ref.h"

QDebug operator<<(QDebug debug, const ChapterKey& key)
{
    // Restores the caller's spacing and quoting on return.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << key.book << ' ' << key.chapter;
    return debug;
}

const NotifierFamilyProvider<StrongsEntryHolder, QString> strongsEntryProvider {
    "strongsEntryProvider", [](Ref& ref, const QString& strongsId) {
        // Pointer and id are captured by value, as the fetch outlives this call.
        ApiClient* api = &ref.read(apiClientProvider);
        return std::make_unique<StrongsEntryHolder>(
            ref, [api, strongsId] { return StrongsRepository(*api).fetchEntry(strongsId); });
    }};

const NotifierFamilyProvider<ChapterTagsHolder, ChapterKey> chapterTagsProvider {
    "chapterTagsProvider", [](Ref& ref, const ChapterKey& key) {
        ApiClient* api = &ref.read(apiClientProvider);
        return std::make_unique<ChapterTagsHolder>(ref,
            [api, key] { return StrongsRepository(*api).fetchChapterTags(key.book, key.chapter); });
    }};

const NotifierProvider<SelectedStrongsTagNotifier> selectedStrongsTagProvider {
    "selectedStrongsTagProvider",
    [](Ref&) { return std::make_unique<SelectedStrongsTagNotifier>(); }};
