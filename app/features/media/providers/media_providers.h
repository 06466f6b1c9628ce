#pragma once

#include "platform/state/provider.h"

class MediaRepository;
class MediaReconciler;
class MediaFolder;
class MediaImporter;
class MediaPoster;

// The one MediaRepository of the process (it opens media.db on its first use).
extern const ObjectProvider<MediaRepository> mediaRepositoryProvider;
// Follow the repository; made anew when it is.
extern const ObjectProvider<MediaReconciler> mediaReconcilerProvider;
extern const ObjectProvider<MediaImporter> mediaImporterProvider;
// Holds no state: every ensure() looks at the folder again.
extern const ObjectProvider<MediaFolder> mediaFolderProvider;
// Posters in the program's data folder, timed by the program's clock.
extern const ObjectProvider<MediaPoster> mediaPosterProvider;
