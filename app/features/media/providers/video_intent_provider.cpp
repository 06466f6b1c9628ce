#include "video_intent_provider.h"

#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/stage/providers/stage_controller.h"
#include "platform/state/ref.h"

VideoIntentNotifier::VideoIntentNotifier(Ref& ref)
    : Notifier(ref, std::nullopt)
{
    refresh();
    // Listened to, not watched: a change of either must only recompute, never rebuild this
    // holder (its listeners would then hear of every change, equal or not).
    ref.listen(stageControllerProvider, [this] { refresh(); });
    ref.listen(displaySettingsNotifierProvider, [this] { refresh(); });
}

std::optional<VideoIntent> VideoIntentNotifier::derive(
    const std::optional<QString>& liveVideo, const DisplaySettings& settings)
{
    if (liveVideo)
        return VideoIntent {*liveVideo, false, 0};
    if (settings.bgMode == BackgroundMode::video && settings.bgVideoPath
        && !settings.bgVideoPath->isEmpty())
        return VideoIntent {*settings.bgVideoPath, true, settings.bgVideoDimPct};
    return std::nullopt;
}

void VideoIntentNotifier::refresh()
{
    Ref& r = ref();
    setState(derive(r.read(stageControllerProvider).state().live.video,
        r.read(displaySettingsNotifierProvider).state()));
}

const NotifierProvider<VideoIntentNotifier> videoIntentProvider {
    "videoIntentProvider", [](Ref& ref) { return std::make_unique<VideoIntentNotifier>(ref); }};
