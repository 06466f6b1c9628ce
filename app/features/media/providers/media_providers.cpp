#include "media_providers.h"

#include "core/async/clock.h"
#include "features/media/data/media_repository.h"
#include "features/media/services/media_folder.h"
#include "features/media/services/media_importer.h"
#include "features/media/services/media_poster.h"
#include "features/media/services/media_reconciler.h"
#include "platform/state/ref.h"

const ObjectProvider<MediaRepository> mediaRepositoryProvider {
    "mediaRepositoryProvider", [](Ref&) { return std::make_unique<MediaRepository>(); }};

const ObjectProvider<MediaReconciler> mediaReconcilerProvider {
    "mediaReconcilerProvider", [](Ref& ref) {
        return std::make_unique<MediaReconciler>(
            ref.watch(mediaRepositoryProvider), ref.read(clockProvider));
    }};

const ObjectProvider<MediaImporter> mediaImporterProvider {
    "mediaImporterProvider", [](Ref& ref) {
        return std::make_unique<MediaImporter>(
            ref.watch(mediaRepositoryProvider), ref.read(clockProvider));
    }};

const ObjectProvider<MediaFolder> mediaFolderProvider {
    "mediaFolderProvider", [](Ref&) { return std::make_unique<MediaFolder>(); }};

const ObjectProvider<MediaPoster> mediaPosterProvider {"mediaPosterProvider",
    [](Ref& ref) { return std::make_unique<MediaPoster>(ref.read(clockProvider)); }};
