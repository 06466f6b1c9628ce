/*
 * Keeps a derived drawing record for a screen role and refreshes it as its sources change. The
 * constructor reads the first record through the container, then opens two subscriptions, one to
 * the stage and one to the song chunks. Both end in recompute, which reads the whole record afresh
 * instead of patching it.
 */
#include "features/stage/providers/screen_input_provider.h"

#include "features/stage/providers/stage_controller.h"
#include "features/stage/providers/stage_song_chunks.h"
#include "platform/state/ref.h"

// The base is built before m_role, so this first read has to use the parameter.
ScreenInputNotifier::ScreenInputNotifier(Ref& ref, ScreenRole role)
    : Notifier(ref, DisplayScreenInputs::read(role, ref.container()))
    , m_role(role)
{
    // Listened to, not watched: a change must recompute this record, never rebuild the holder.
    ref.listen(stageControllerProvider, [this](const StageState& previous, const StageState& next) {
        // Stage changes that leave this role's fields alone stop here, without a new read.
        if (DisplayScreenInputs::stageFieldsDiffer(m_role, previous, next))
            recompute();
    });
    // A chunk's reference can stay the same while its text is cut differently, which the stage
    // comparison above cannot notice.
    stage_song_chunks::listen(ref, [this] { recompute(); });
}

void ScreenInputNotifier::recompute()
{
    setState(DisplayScreenInputs::read(m_role, ref().container()));
}

const NotifierProvider<ScreenInputNotifier> outputScreenInputProvider {"outputScreenInputProvider",
    [](Ref& ref) { return std::make_unique<ScreenInputNotifier>(ref, ScreenRole::output); }};

const NotifierProvider<ScreenInputNotifier> liveMonitorScreenInputProvider {
    "liveMonitorScreenInputProvider",
    [](Ref& ref) { return std::make_unique<ScreenInputNotifier>(ref, ScreenRole::liveMonitor); }};

const NotifierProvider<ScreenInputNotifier> previewMonitorScreenInputProvider {
    "previewMonitorScreenInputProvider", [](Ref& ref) {
        return std::make_unique<ScreenInputNotifier>(ref, ScreenRole::previewMonitor);
    }};

const NotifierProvider<ScreenInputNotifier>& screenInputProvider(ScreenRole role)
{
    switch (role) {
    case ScreenRole::output:
        return outputScreenInputProvider;
    case ScreenRole::liveMonitor:
        return liveMonitorScreenInputProvider;
    case ScreenRole::previewMonitor:
        // Leaves the switch for the return below, so the function has a result on every path.
        break;
    }
    return previewMonitorScreenInputProvider;
}
