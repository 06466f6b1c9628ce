/*
 * Keeps the audio file path in QSettings, trimmed on writing and reading; a blank path removes the
 * key, which then reads as empty.
 */
#include "features/transcription/services/mic_recorder.h"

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
