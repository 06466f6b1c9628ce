#pragma once

// A stage a test can put in any state at once, past the rule: several slots of one side filled,
// a page beside no entry, as no operation of the program would leave it.
//
//   makeStagePlantable(container);   // before the stage is first read
//   plantStage(container, [](StageState& s) { s.preview.word = word; s.preview.wordPage = 7; });

#include "features/stage/providers/stage_controller.h"
#include "platform/state/provider_container.h"

#include <functional>
#include <memory>

class PlantableStage : public StageController {
public:
    using StageController::setState;
    using StageController::StageController;
};

inline void makeStagePlantable(ProviderContainer& container)
{
    container.overrideWith(
        stageControllerProvider, [](Ref& ref) -> std::unique_ptr<StageController> {
            return std::make_unique<PlantableStage>(ref);
        });
}

inline void plantStage(ProviderContainer& container, const std::function<void(StageState&)>& change)
{
    auto& stage = static_cast<PlantableStage&>(container.read(stageControllerProvider));
    StageState next = stage.state();
    change(next);
    stage.setState(std::move(next));
}
