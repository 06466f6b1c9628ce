// The recorders the program makes. Apart from mic_recorder.cpp, which the recorders themselves
// build on, so that the interface does not depend on its implementations.
#include "core/async/clock.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/qt_mic_recorder.h"
#include "features/transcription/services/wav_file_mic_recorder.h"
#include "platform/state/ref.h"

const ValueProvider<MicRecorderFactory> micRecorderFactoryProvider {
    "micRecorderFactoryProvider", [](Ref& ref) -> MicRecorderFactory {
        Clock* clock = &ref.read(clockProvider);
        return [clock]() -> std::unique_ptr<MicRecorder> {
            const QString file = audioInputFile();
            if (!file.isEmpty())
                return std::make_unique<WavFileMicRecorder>(file, *clock);
            return std::make_unique<QtMicRecorder>();
        };
    }};
