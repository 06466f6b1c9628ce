#include "core/ui/dismissible_dialog.h"
#include "features/settings/widgets/show_settings.h"
#include "tour.h"

#include <stdexcept>

namespace {

const bool registered = addTourScenes({
    {"settings", "dialog",
        [](TourStage& stage) {
            stage.setQuotas({.secondsUsed = 12000, .storageUsedBytes = 12 * 1048576});
            return stage.buildPage(AppPage::profile);
        },
        [](TourStage& stage) {
            if (!showSettings(stage.window))
                throw std::runtime_error("the settings did not open");
        }},
});

} // namespace
