#pragma once

#include "core/async/shared_future.h"
#include "features/bibles/data/bible_verses_repository.h"
#include "features/bibles/models/bible_version.h"
#include "platform/state/provider.h"

#include <QList>

// The state holders of the Bible versions. Each keeps its value until it is invalidated:
// sign-out invalidates the cloud and merged lists, the main shell's refresh the local, cloud
// and merged lists, an EasyWorship import the local and cloud lists. The seed is never
// invalidated, so it runs once per process.

using BibleVersionList = QList<BibleVersion>;

// Runs KjvSeeder::seedIfNeeded; true when it copied the text.
extern const ValueProvider<SharedFuture<bool>> kjvSeedProvider;
// After the seed: every version stored in the Bible database.
extern const ValueProvider<SharedFuture<BibleVersionList>> localBibleVersionsProvider;
// The service's versions (a failure is reported as "bibles-001").
extern const ValueProvider<SharedFuture<BibleVersionList>> cloudBibleVersionsProvider;
// Cloud and local together (mergeBibleVersions); the local list alone when the cloud list
// failed. Rebuilt whenever either list is.
extern const ValueProvider<SharedFuture<BibleVersionList>> mergedBibleVersionsProvider;
// Chapters from the service or the database, by the version's source.
extern const ValueProvider<BibleVersesRepository> bibleVersesRepositoryProvider;
