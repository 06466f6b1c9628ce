#include "features/transcription/services/mic_recorder.h"

#include "core/async/clock.h"
#include "features/transcription/services/qt_mic_recorder.h"
#include "features/transcription/services/wav_file_mic_recorder.h"
#include "platform/state/ref.h"

#include <QSettings>

QString audioInputFile()
{
    return QSettings().value(QLatin1String(kAudioInputFileKey)).toString().trimmed();
}

void setAudioInputFile(const QString& path)
{
    QSettings settings;
    if (path.trimmed().isEmpty())
        settings.remove(QLatin1String(kAudioInputFileKey));
    else
        settings.setValue(QLatin1String(kAudioInputFileKey), path.trimmed());
}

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
