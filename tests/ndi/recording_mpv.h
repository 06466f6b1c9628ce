#pragma once

#include "platform/video/mpv_api.h"

#include <QStringList>

// libmpv's own functions with a recorder in front: the options, properties and commands the
// feeder's worker gives libmpv, how often it skips a frame, and a way to make the handle's
// creation, its initialisation or the render context fail, make the creation hang until the
// test lets it go, or make a seek throw ("seek refused"). One recorder per process; reset() at the
// start of each test.
namespace recording_mpv {

enum class Failure { none, createNull, initialize, renderContext, createHangs, seekThrows };

const MpvApi& api();
void reset(Failure failure = Failure::none);
// "option vo=libmpv", "property pause=no", "command loadfile <path>", in call order.
QStringList calls();
int skippedFrames();
// Whether a hanging creation has been entered, and letting it go (it then returns null).
bool creationHanging();
void releaseCreation();

// Wakes the main thread's event loop from any thread, so a test waiting there for something a
// worker does (a frame sent, a frame skipped) looks again.
void wakeMainLoop(void* = nullptr);

} // namespace recording_mpv
