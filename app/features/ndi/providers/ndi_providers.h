#pragma once

#include "platform/state/provider.h"

#include <QString>
#include <exception>
#include <functional>

class NdiFeederPort;
class NdiSender;

// The one NDI sender, made stopped on first read over the program's runtime loader; disposing
// the holder disposes the sender (and shuts the runtime down).
extern const ObjectProvider<NdiSender> ndiSenderProvider;

// The video feeder the NDI controller drives: a worker that plays the video off screen and
// sends its frames (with the live text over a background video) through the sender's instance.
extern const ObjectProvider<NdiFeederPort> ndiVideoFeederProvider;

// Where NDI's failures are reported: the code, the error and what was being done. By default
// AppErrorHandler::report; tests put a recorder in its place.
using NdiErrorReporter
    = std::function<void(const QString& code, std::exception_ptr error, const QString& context)>;
extern const ValueProvider<NdiErrorReporter> ndiErrorReporterProvider;
