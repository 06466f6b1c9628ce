#pragma once

#include "service/stt/pocketsphinx_stream.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

// What this machine lacks to play a natural voice into a microphone and recognise it (the
// recogniser, the sound server's tools, Festival and its slt voice); empty when it has it all.
// Header-only: the tests that use it link the service's library, the shared support does not.
inline QString missingToolForPlayedVoice()
{
    if (!service::PocketSphinxStream::isAvailable())
        return QStringLiteral("PocketSphinx");
    for (const char* program : {"pulseaudio", "pactl", "paplay", "text2wave", "sox"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return QLatin1String(program);
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/share/festival/voices/us/cmu_us_slt_arctic_hts")))
        return QStringLiteral("Festival's voice festvox-us-slt-hts");
    return {};
}
