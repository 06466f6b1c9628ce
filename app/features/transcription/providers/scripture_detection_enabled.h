#pragma once

#include "platform/state/notifier.h"

// Whether the transcription asks the service to detect scripture; the detection mode turns it
// off in song mode. True until told otherwise; lives for the whole run.
class ScriptureDetectionEnabled : public Notifier<bool> {
    Q_OBJECT
public:
    ScriptureDetectionEnabled()
        : Notifier(true)
    { }

    void set(bool enabled) { setState(enabled); }
};

extern const NotifierProvider<ScriptureDetectionEnabled> scriptureDetectionEnabledProvider;
