#pragma once

#include "core/json/ordered_json.h"
#include "core/providers/theme_mode_notifier.h"
#include "features/stage/models/live_song.h"
#include "features/stage/models/note_display.h"
#include "features/verses/providers/verses_controller.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

struct DisplaySettings;

// The follow events of the user's session channel, written member by member in their fixed
// order and read strictly: a missing or null member takes its default, a member of another JSON
// type than the one written makes the whole read fail with JsonFormatException.
namespace FollowEvents {

inline constexpr auto kLiveState = "client-live-state";
inline constexpr auto kTranscriptLine = "client-transcript-line";
inline constexpr auto kDetection = "client-detection";
inline constexpr auto kSessionTimer = "client-session-timer";
inline constexpr auto kSessionKicked = "client-session-kicked";
inline constexpr auto kRequestState = "client-request-state";
inline constexpr auto kRequestPrefs = "client-request-prefs";
inline constexpr auto kUserPrefs = "client-user-prefs";

// "private-user.<id>.session"
QString sessionChannel(const QString& userId);

// ---- "client-live-state" ----

// A range goes out as its first verse with the range's numbered text; there is no end verse.
OrderedJson verseToJson(const VerseRef& verse);
// {"strongsId", "verseRef", "englishWord"}, the last two only when set.
OrderedJson tagToJson(const SelectedStrongsTag& tag);
// {"plainText", "delta", "verticalAlign", "horizontalAlign"}
OrderedJson noteToJson(const NoteDisplay& note);
OrderedJson liveStateToJson(const RemoteLiveState& live, const std::optional<LiveSong>& song,
    const std::optional<NoteDisplay>& note);

// The verses part: verse, word, pages, Strong's entry, background and library image. Throws
// JsonFormatException (a tag without "strongsId" included): the event is then discarded.
RemoteLiveState readLiveVerses(const QJsonObject& data);
// "song" and "note": none when absent or null; another kind than an object throws.
std::optional<LiveSong> readLiveSong(const QJsonObject& data);
std::optional<NoteDisplay> readLiveNote(const QJsonObject& data);

// ---- transcript, detections, timer ----

// The local date-time without zone ("2026-12-13T10:00:00.000"), or null.
OrderedJson sessionTimerToJson(const std::optional<QDateTime>& startedAt);
// An empty or unparsable text reads as none; another kind than text or null throws.
std::optional<QDateTime> readSessionTimer(const QJsonObject& data);
// A non-empty text "line", else none.
std::optional<QString> readTranscriptLine(const QJsonObject& data);
// An object "detection", else none.
std::optional<QJsonObject> readDetection(const QJsonObject& data);

// ---- "client-user-prefs" ----

// {"theme", "fontScale", the followed members ("panels", "studio") in the order given, "verses"}
OrderedJson userPrefsToJson(ThemeMode theme, double fontScale,
    const std::vector<std::pair<QString, OrderedJson>>& followed, const DisplaySettings& verses);
// "light" gives light, any other text dark; not a text: none.
std::optional<ThemeMode> readTheme(const QJsonValue& value);
// None when absent or null; another kind than a number throws.
std::optional<double> readFontScale(const QJsonValue& value);

} // namespace FollowEvents
