#pragma once

#include "features/stage/render/display_screen_input.h"
#include "platform/state/notifier.h"

class Ref;

// What a screen of one role draws, derived once for everyone who shows that role: the capture
// surface (and through it the outputs and the NDI feeder) and the monitors listen here instead
// of to each holder of the stage, the songs and the notes on their own.
class ScreenInputNotifier : public Notifier<DisplayScreenInput> {
    Q_OBJECT
public:
    ScreenInputNotifier(Ref& ref, ScreenRole role);

private:
    void recompute();

    ScreenRole m_role;
};

extern const NotifierProvider<ScreenInputNotifier> outputScreenInputProvider;
extern const NotifierProvider<ScreenInputNotifier> liveMonitorScreenInputProvider;
extern const NotifierProvider<ScreenInputNotifier> previewMonitorScreenInputProvider;

const NotifierProvider<ScreenInputNotifier>& screenInputProvider(ScreenRole role);
