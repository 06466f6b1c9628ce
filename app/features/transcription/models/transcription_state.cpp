#include "features/transcription/models/transcription_state.h"

QString autoFireModeName(AutoFireMode mode)
{
    switch (mode) {
    case AutoFireMode::manual:
        return QStringLiteral("manual");
    case AutoFireMode::hybrid:
        return QStringLiteral("hybrid");
    case AutoFireMode::autoLive:
        return QStringLiteral("auto");
    }
    return QStringLiteral("hybrid");
}

std::optional<AutoFireMode> autoFireModeFromName(const QString& name)
{
    if (name == QLatin1String("manual"))
        return AutoFireMode::manual;
    if (name == QLatin1String("hybrid"))
        return AutoFireMode::hybrid;
    if (name == QLatin1String("auto"))
        return AutoFireMode::autoLive;
    return std::nullopt;
}
