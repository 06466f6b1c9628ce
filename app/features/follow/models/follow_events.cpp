/*
 * Turns live state, the session timer and user preferences into the JSON of the follow events and
 * reads such JSON back. Writers build ordered objects, so members go out in the order they are
 * listed or inserted. Each reader takes the whole data object and picks out its own members, which
 * is why a live-state event is read by three functions. The strict readers throw
 * JsonFormatException on a wrong kind, while those for the transcript line, the detection and the
 * theme give none. Nothing is kept between calls.
 */
#include "features/follow/models/follow_events.h"

#include "core/json/json_strict.h"
#include "features/display_settings/models/display_settings.h"

#include <QJsonArray>

namespace FollowEvents {

namespace {

using json::strict::optionalInt;
using json::strict::optionalText;

// Callers count on this not returning: right after the check they use the value as the kind they
// asked for.
[[noreturn]] void wrongKind(const char* key, const char* expected)
{
    throw JsonFormatException(
        QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

// The member as an object: none when missing or null, a failure for any other kind.
std::optional<QJsonObject> optionalObject(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (json::strict::isAbsent(value))
        return std::nullopt;
    if (!value.isObject())
        wrongKind(key, "an object");
    return value.toObject();
}

VerseRef readVerse(const QJsonObject& object)
{
    // An empty object still gives a verse, with empty texts and 0 for chapter and verse. Only the
    // version can stay unset, which verseToJson writes as null.
    VerseRef verse;
    verse.book = optionalText(object, u"book").value_or(QString());
    verse.chapter = optionalInt(object, u"chapter").value_or(0);
    verse.verse = optionalInt(object, u"verse").value_or(0);
    verse.text = optionalText(object, u"text").value_or(QString());
    verse.version = optionalText(object, u"version");
    return verse;
}

QDateTime parseLocal(const QString& text)
{
    // Text without a zone is taken as local time. When neither format fits, the result is invalid
    // and the caller has to check for it.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    return parsed;
}

} // namespace

QString sessionChannel(const QString& userId)
{
    return QStringLiteral("private-user.") + userId + QStringLiteral(".session");
}

OrderedJson verseToJson(const VerseRef& verse)
{
    return OrderedJson::object(
        {{QStringLiteral("book"), verse.book}, {QStringLiteral("chapter"), verse.chapter},
            {QStringLiteral("verse"), verse.verse}, {QStringLiteral("text"), verse.text},
            {QStringLiteral("version"),
                verse.version ? OrderedJson(*verse.version) : OrderedJson(nullptr)}});
}

OrderedJson tagToJson(const SelectedStrongsTag& tag)
{
    OrderedJson json = OrderedJson::object({{QStringLiteral("strongsId"), tag.strongsId}});
    if (tag.verseRef)
        json.insert(QStringLiteral("verseRef"), *tag.verseRef);
    if (tag.englishWord)
        json.insert(QStringLiteral("englishWord"), *tag.englishWord);
    return json;
}

OrderedJson noteToJson(const NoteDisplay& note)
{
    return OrderedJson::object({{QStringLiteral("plainText"), note.plainText},
        {QStringLiteral("delta"), OrderedJson::fromJsonValue(note.delta)},
        {QStringLiteral("verticalAlign"), noteVerticalAlignName(note.verticalAlign)},
        {QStringLiteral("horizontalAlign"), noteHorizontalAlignName(note.horizontalAlign)}});
}

OrderedJson liveStateToJson(const RemoteLiveState& live, const std::optional<LiveSong>& song,
    const std::optional<NoteDisplay>& note)
{
    // These six members are written every time, with null for a verse, word or Strong's entry that
    // is not there. The three below are added only when set; the readers take null and absent
    // alike as none.
    OrderedJson json = OrderedJson::object({
        {QStringLiteral("verse"), live.verse ? verseToJson(*live.verse) : OrderedJson(nullptr)},
        {QStringLiteral("word"), live.word ? live.word->toJson() : OrderedJson(nullptr)},
        {QStringLiteral("wordPage"), live.wordPage},
        {QStringLiteral("strongs"),
            live.strongs
                ? OrderedJson::object({{QStringLiteral("entry"), live.strongs->entry.toJson()},
                    {QStringLiteral("tag"), tagToJson(live.strongs->tag)}})
                : OrderedJson(nullptr)},
        {QStringLiteral("strongsPage"), live.strongsPage},
        {QStringLiteral("liveBg"), liveBgName(live.liveBg)},
    });
    if (live.libraryImage)
        json.insert(QStringLiteral("liveLibraryImage"), *live.libraryImage);
    if (song)
        json.insert(QStringLiteral("song"), song->toJson());
    if (note)
        json.insert(QStringLiteral("note"), noteToJson(*note));
    return json;
}

RemoteLiveState readLiveVerses(const QJsonObject& data)
{
    RemoteLiveState live;
    if (const auto verse = optionalObject(data, "verse"))
        live.verse = readVerse(*verse);
    if (const auto word = optionalObject(data, "word"))
        live.word = WordEntry::fromJson(*word);
    live.wordPage = optionalInt(data, u"wordPage").value_or(0);
    if (const auto strongs = optionalObject(data, "strongs")) {
        // An entry and its tag belong together: when either is missing or null, the state gets no
        // Strong's entry and the read goes on. With {"entry": {…}} alone, live.strongs stays
        // unset.
        const auto entry = optionalObject(*strongs, "entry");
        const auto tag = optionalObject(*strongs, "tag");
        if (entry && tag)
            live.strongs = StagedStrongs {
                .entry = StrongsEntry::fromJson(*entry), .tag = SelectedStrongsTag::fromJson(*tag)};
    }
    live.strongsPage = optionalInt(data, u"strongsPage").value_or(0);
    // A name that liveBgFromName does not know becomes LiveBg::live, so an unfamiliar background
    // does not discard the event. Without the member, the default of RemoteLiveState stays.
    if (const auto name = optionalText(data, u"liveBg"))
        live.liveBg = liveBgFromName(*name).value_or(LiveBg::live);
    live.libraryImage = optionalText(data, u"liveLibraryImage");
    return live;
}

std::optional<LiveSong> readLiveSong(const QJsonObject& data)
{
    if (const auto song = optionalObject(data, "song"))
        return LiveSong::fromJson(*song);
    return std::nullopt;
}

std::optional<NoteDisplay> readLiveNote(const QJsonObject& data)
{
    const auto note = optionalObject(data, "note");
    if (!note)
        return std::nullopt;
    // A std::invalid_argument from the note's reader leaves here as JsonFormatException with the
    // same message, so callers meet the failure the other readers use.
    try {
        return NoteDisplay::fromJson(*note);
    } catch (const std::invalid_argument& error) {
        throw JsonFormatException(QString::fromUtf8(error.what()));
    }
}

OrderedJson sessionTimerToJson(const std::optional<QDateTime>& startedAt)
{
    // A missing time and an invalid one both go out as an explicit null, which readSessionTimer
    // reads as no timer.
    if (!startedAt || !startedAt->isValid())
        return OrderedJson::object({{QStringLiteral("startedAt"), nullptr}});
    // The conversion to local time comes first because the text carries no zone and parseLocal
    // reads such text as local. On a machine two hours ahead of UTC, 08:00 UTC is written as
    // T10:00:00.000.
    return OrderedJson::object({{QStringLiteral("startedAt"),
        startedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))}});
}

std::optional<QDateTime> readSessionTimer(const QJsonObject& data)
{
    const std::optional<QString> text = optionalText(data, u"startedAt");
    if (!text || text->isEmpty())
        return std::nullopt;
    const QDateTime parsed = parseLocal(*text);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

std::optional<QString> readTranscriptLine(const QJsonObject& data)
{
    const QJsonValue line = data.value(u"line");
    // A number, null or missing line gives none here, where optionalText would throw for the
    // number.
    if (!line.isString() || line.toString().isEmpty())
        return std::nullopt;
    return line.toString();
}

std::optional<QJsonObject> readDetection(const QJsonObject& data)
{
    // Only the outer kind is checked; the members inside are left for the caller to read.
    const QJsonValue detection = data.value(u"detection");
    if (!detection.isObject())
        return std::nullopt;
    return detection.toObject();
}

OrderedJson userPrefsToJson(ThemeMode theme, double fontScale,
    const std::vector<std::pair<QString, OrderedJson>>& followed, const DisplaySettings& verses)
{
    OrderedJson json = OrderedJson::object({
        {QStringLiteral("theme"),
            theme == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light")},
        {QStringLiteral("fontScale"), fontScale},
    });
    for (const auto& [member, value] : followed)
        json.insert(member, value);
    json.insert(QStringLiteral("verses"), verses.toJson());
    return json;
}

std::optional<ThemeMode> readTheme(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    // The match is exact, so "Light" reads as dark. Writing leans the other way: userPrefsToJson
    // gives "light" for whatever is not ThemeMode::dark.
    return value.toString() == QLatin1String("light") ? ThemeMode::light : ThemeMode::dark;
}

std::optional<double> readFontScale(const QJsonValue& value)
{
    // Absence is tested before the kind, because a missing or null value is not a number either
    // and would otherwise throw. The number is returned as sent, with no range applied.
    if (json::strict::isAbsent(value))
        return std::nullopt;
    if (!value.isDouble())
        wrongKind("fontScale", "a number");
    return value.toDouble();
}

} // namespace FollowEvents
