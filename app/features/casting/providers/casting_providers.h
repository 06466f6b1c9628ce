#pragma once

#include "features/casting/models/video_position.h"
#include "platform/channels/method_channel.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

class CastFramePump;
class CastFrameSource;
class CastWindowManager;
class CastingService;
class ChannelMessenger;

// The messenger that the executable handed to the application's entry; the start-up sets it
// before anything reads the casting providers. Without one the channel answers as a machine
// without extended displays.
void setCastingMessenger(ChannelMessenger* messenger);

// The application's side of `orlinde.casting`.
extern const ValueProvider<MethodChannel> castingChannelProvider;

// The one window manager; it answers the executable's calls while it lives and closes every
// output window when it is disposed.
extern const ObjectProvider<CastWindowManager> castWindowManagerProvider;
extern const ObjectProvider<CastingService> castingServiceProvider;

// Where the frame pump gets its frames: the render capture service's "ndi" surface.
extern const ObjectProvider<CastFrameSource> castFrameSourceProvider;
// The one frame pump; disposing it stops every target.
extern const ObjectProvider<CastFramePump> castFramePumpProvider;

// The position of the video on the outputs; the casting controller writes it.
class CastVideoPositionNotifier : public Notifier<VideoPosition> {
public:
    explicit CastVideoPositionNotifier(Ref& ref)
        : Notifier(ref, VideoPosition {})
    { }
    void set(const VideoPosition& position) { setState(position); }
};
extern const NotifierProvider<CastVideoPositionNotifier> castVideoPositionProvider;
