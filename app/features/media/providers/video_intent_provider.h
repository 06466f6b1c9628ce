#pragma once

#include "features/media/models/video_intent.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <optional>

struct DisplaySettings;

// Derives the video intent from the live video of the verses controller and the background of
// the display settings. Its readers hear of a change only when the intent itself changes: a
// new verse style, another background colour or the same live video sent again tell nobody.
class VideoIntentNotifier : public Notifier<std::optional<VideoIntent>> {
public:
    explicit VideoIntentNotifier(Ref& ref);

    // A live video wins; else a video background with a file; else none.
    static std::optional<VideoIntent> derive(
        const std::optional<QString>& liveVideo, const DisplaySettings& settings);

private:
    void refresh();
};

extern const NotifierProvider<VideoIntentNotifier> videoIntentProvider;
