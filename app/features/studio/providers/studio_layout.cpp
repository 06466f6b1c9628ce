/*
 * Changes one of the two split ratios at a time: copy the state, clamp the new value, then store
 * and save the whole copy.
 */
#include "features/studio/providers/studio_layout.h"

void StudioLayout::setSplit(double value)
{
    StudioLayoutState next = state();
    next.split = StudioLayoutState::clampRatio(value);
    setAndSave(next);
}

void StudioLayout::setQaSplit(double value)
{
    StudioLayoutState next = state();
    next.qaSplit = StudioLayoutState::clampRatio(value);
    setAndSave(next);
}

const NotifierProvider<StudioLayout> studioLayoutProvider {
    "studioLayoutProvider", [](Ref& ref) { return std::make_unique<StudioLayout>(ref); }};
