#include "features/transcription/providers/scripture_detection_enabled.h"

const NotifierProvider<ScriptureDetectionEnabled> scriptureDetectionEnabledProvider {
    "scriptureDetectionEnabledProvider",
    [](Ref&) { return std::make_unique<ScriptureDetectionEnabled>(); }};
