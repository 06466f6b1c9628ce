/*
 * Writes the live song chunk as JSON and reads it back, each member going through one strict text
 * reader while the caller picks the default for a missing one.
 */
#include "features/stage/models/live_song.h"

#include "core/services/api_exception.h"

namespace {

std::optional<QString> optionalSongText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // Checked first because toString would quietly turn a number such as 5 into an empty text.
    if (!value.isString())
        throw JsonFormatException(QStringLiteral("LiveSong: \"%1\" is not a text").arg(key));
    return value.toString();
}

} // namespace

OrderedJson LiveSong::toJson() const
{
    return OrderedJson::object({{QStringLiteral("text"), text},
        {QStringLiteral("title"), title ? OrderedJson(*title) : OrderedJson(nullptr)},
        {QStringLiteral("alignment"), alignment}});
}

LiveSong LiveSong::fromJson(const QJsonObject& object)
{
    LiveSong song;
    song.text = optionalSongText(object, QStringLiteral("text")).value_or(QString());
    // Stays optional, so no title and an empty title remain apart.
    song.title = optionalSongText(object, QStringLiteral("title"));
    song.alignment
        = optionalSongText(object, QStringLiteral("alignment")).value_or(QStringLiteral("middle"));
    return song;
}
