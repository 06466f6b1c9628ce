/*
 * Connects the sources of Bible versions as providers of shared futures. The local list waits for
 * the seeding and then reads the database, the cloud list asks the service, and the merged list
 * awaits both and combines them. A failed cloud list still leaves the local versions usable.
 */
#include "bible_providers.h"

#include "core/services/api_client_provider.h"
#include "features/bibles/data/bible_versions_repository.h"
#include "features/bibles/data/local_bibles_repository.h"
#include "features/bibles/services/bible_version_merge.h"
#include "features/bibles/services/bibles_error_reporter.h"
#include "features/bibles/services/kjv_seeder.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"

namespace {

// The holders' work takes what it needs from the container up front, as values: a holder
// may be disposed while its work still runs.

QCoro::Task<BibleVersionList> loadLocal(SharedFuture<bool> seed)
{
    // Awaited for its timing, its value being ignored: listing earlier could miss what the seeder
    // stores. If seeding throws, this list fails too.
    co_await seed.result();
    const LocalBiblesRepository repository;
    co_return co_await repository.listVersions();
}

QCoro::Task<BibleVersionList> loadCloud(ApiClient* client, BiblesErrorReporter report)
{
    // Lives in this coroutine's frame, and so until the awaited fetch is done.
    BibleVersionsRepository repository(*client, std::move(report));
    co_return co_await repository.fetchCloudVersions();
}

QCoro::Task<BibleVersionList> merge(
    SharedFuture<BibleVersionList> cloud, SharedFuture<BibleVersionList> local)
{
    BibleVersionList cloudVersions;
    try {
        cloudVersions = co_await cloud.result();
    } catch (...) {
        // Already reported by the cloud list; the local versions alone will do.
        UncaughtErrors::logSwallowed("[bibles] the service's version list");
    }
    // Outside the try, so a local failure fails the merged list. Both futures were started by
    // their own providers, so awaiting them in turn does not make the loads run one after the
    // other.
    const BibleVersionList localVersions = co_await local.result();
    co_return mergeBibleVersions(cloudVersions, localVersions);
}

} // namespace

const ValueProvider<SharedFuture<bool>> kjvSeedProvider {
    "kjvSeedProvider", [](Ref&) { return SharedFuture<bool>::start(KjvSeeder::seedIfNeeded()); }};

const ValueProvider<SharedFuture<BibleVersionList>> localBibleVersionsProvider {
    "localBibleVersionsProvider", [](Ref& ref) {
        return SharedFuture<BibleVersionList>::start(loadLocal(ref.watch(kjvSeedProvider)));
    }};

const ValueProvider<SharedFuture<BibleVersionList>> cloudBibleVersionsProvider {
    "cloudBibleVersionsProvider", [](Ref& ref) {
        // Only the client's address goes into the coroutine, so the client must outlive the
        // request.
        ApiClient& client = ref.read(apiClientProvider);
        return SharedFuture<BibleVersionList>::start(
            loadCloud(&client, ref.read(biblesErrorReporterProvider)));
    }};

const ValueProvider<SharedFuture<BibleVersionList>> mergedBibleVersionsProvider {
    "mergedBibleVersionsProvider", [](Ref& ref) {
        SharedFuture<BibleVersionList> cloud = ref.watch(cloudBibleVersionsProvider);
        SharedFuture<BibleVersionList> local = ref.watch(localBibleVersionsProvider);
        return SharedFuture<BibleVersionList>::start(merge(cloud, local));
    }};

const ValueProvider<BibleVersesRepository> bibleVersesRepositoryProvider {
    "bibleVersesRepositoryProvider", [](Ref& ref) {
        // Handed out by value; it keeps a pointer to the client, which must outlive every copy.
        return BibleVersesRepository(ref.read(apiClientProvider), LocalBiblesRepository());
    }};
