/*
 * Supplies the default values of two replaceable hooks: the folders exports go to, and the
 * function that shows a saved file.
 */
#include "features/studio/providers/studio_export_hooks.h"

#include "core/services/reveal_in_folder.h"
#include "platform/state/ref.h"

const ValueProvider<StudioExportFolders> studioExportFoldersProvider {
    "studioExportFoldersProvider", [](Ref&) { return StudioExportFolders::standard(); }};

const ValueProvider<RevealInFolder> studioRevealInFolderProvider {"studioRevealInFolderProvider",
    [](Ref&) -> RevealInFolder { return [](QString path) { return revealInFolder(path); }; }};
