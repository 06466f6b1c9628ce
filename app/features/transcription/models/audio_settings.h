#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// The user's transcription engine, kept on the service with the user record; the service
// applies it, the program only shows and changes it.
struct AudioSettings {
    static constexpr auto kDefaultEngine = "cloud1";

    QString engine = QString::fromLatin1(kDefaultEngine);

    AudioSettings copyWith(std::optional<QString> nextEngine = std::nullopt) const
    {
        return AudioSettings {nextEngine.value_or(engine)};
    }
    QJsonObject toJson() const { return QJsonObject {{QStringLiteral("engine"), engine}}; }

    bool operator==(const AudioSettings&) const = default;
};

// The engines the Audio tab offers: id and label, in the order shown. The one id is the stored
// name of the engine the local service runs.
inline QList<std::pair<QString, QString>> knownTranscriptionEngines()
{
    return {{QStringLiteral("cloud1"), QStringLiteral("PocketSphinx, on this computer")}};
}
