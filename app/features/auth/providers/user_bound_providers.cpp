#include "user_bound_providers.h"

#include "features/bibles/providers/bible_providers.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"

// Sign-out invalidates these, first to last, each with userBound(provider). Each subsystem adds
// its holder at its own place when it is built; the full order is:
//   realtimeClientProvider, userPrefsPublisherProvider, transcriptionControllerProvider,
//   sessionUsageProvider, versesControllerProvider, notesControllerProvider,
//   presenterLayoutProvider, cloudBibleVersionsProvider, mergedBibleVersionsProvider.
// The local Bible version list is not among them: the main shell refreshes it.
const ValueProvider<std::vector<UserBoundHolder>> userBoundHoldersProvider {
    "userBoundHoldersProvider", [](Ref&) {
        return std::vector<UserBoundHolder> {
            userBound(versesControllerProvider),
            userBound(cloudBibleVersionsProvider),
            userBound(mergedBibleVersionsProvider),
        };
    }};
