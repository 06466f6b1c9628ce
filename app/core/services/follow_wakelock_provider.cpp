/*
 * Ties the wake lock to the lifetime of a provider value: building it launches acquire(),
 * disposing it launches release().
 */
#include "follow_wakelock_provider.h"

#include "core/async/async.h"
#include "core/services/wakelock_manager.h"
#include "platform/state/ref.h"

const ValueProvider<WakelockManager*> wakelockManagerProvider {
    "wakelockManagerProvider", [](Ref&) { return &WakelockManager::instance(); }};

const ValueProvider<FollowWakelock> followWakelockProvider {
    "followWakelockProvider", [](Ref& ref) {
        // Read once and captured below, so the release goes to the same manager that was asked to
        // acquire.
        WakelockManager* manager = ref.read(wakelockManagerProvider);
        launch(manager->acquire(), QStringLiteral("followWakelockProvider"));
        ref.onDispose(
            [manager] { launch(manager->release(), QStringLiteral("followWakelockProvider")); });
        return FollowWakelock {};
    }};
