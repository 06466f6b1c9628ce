/*
 * Registers four pictures of the profile page that differ only in the quotas given to the stage.
 * The quotas are set before the page is built, so the page starts out with them.
 */
#include "tour.h"

namespace {

QWidget* profileWith(TourStage& stage, const TourQuotas& quotas)
{
    stage.setQuotas(quotas);
    return stage.buildPage(AppPage::profile);
}

const bool registeredProfile = addTourScenes({
    {"profile", "green",
        [](TourStage& stage) {
            // 12000 s is 3 h 20 min; the storage comes to 12 928 590 bytes, a little over 12 MiB,
            // so it is not a whole number.
            return profileWith(
                stage, {.secondsUsed = 12000, .storageUsedBytes = 12 * 1048576 + 345678});
        }},
    {"profile", "amber",
        [](TourStage& stage) {
            // 28800 s is exactly 8 hours.
            return profileWith(stage, {.secondsUsed = 28800, .storageUsedBytes = 62 * 1048576});
        }},
    {"profile", "red",
        [](TourStage& stage) {
            return profileWith(stage, {.secondsUsed = 41000, .storageUsedBytes = 96 * 1048576});
        }},
    {"profile", "no-period-start",
        [](TourStage& stage) { return profileWith(stage, {.periodStart = std::nullopt}); }},
});

} // namespace
