#pragma once

#include "core/json/ordered_json.h"
#include "features/display_settings/models/display_settings.h"
#include "features/stage/models/live_song.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct StagedStrongs;
struct WordEntry;

// One frame of live content as plain records, independent of the holders that produce it: what
// a display needs to draw the live verse, word, Strong's entry, song chunk and background.
// toJson writes the members in their fixed order.

struct LiveVerse {
    QString book = {};
    int chapter = 0;
    int verse = 0;
    QString text = {};
    std::optional<QString> version = {};

    // "version" is written as null when absent.
    OrderedJson toJson() const;
    bool operator==(const LiveVerse&) const = default;
};

struct LiveWordDefinition {
    QString definition = {};
    QStringList examples = {};

    OrderedJson toJson() const;
    bool operator==(const LiveWordDefinition&) const = default;
};

struct LiveWordMeaning {
    QString partOfSpeech = {};
    QList<LiveWordDefinition> definitions = {};
    QStringList examples = {};
    QStringList synonyms = {};
    QStringList antonyms = {};

    OrderedJson toJson() const;
    bool operator==(const LiveWordMeaning&) const = default;
};

struct LiveWord {
    QString word = {};
    std::optional<QString> phonetic = {};
    QList<LiveWordMeaning> meanings = {};
    QString source;

    // {"word", "phonetic", "meanings", "source"}
    OrderedJson toJson() const;
    static LiveWord of(const WordEntry& entry);
    WordEntry toWordEntry() const;
    bool operator==(const LiveWord&) const = default;
};

struct LiveStrongs {
    QString id = {};
    QString lemma = {};
    QString definition = {};
    std::optional<QString> transliteration = {};
    std::optional<QString> pronunciation = {};
    std::optional<QString> partsOfSpeech = {};
    std::optional<QString> extendedDefinitionHtml = {};
    std::optional<QString> kjvUsage = {};
    std::optional<int> usageTotalCount = {};
    std::optional<QString> derivation = {};
    std::optional<QString> crossRef = {};
    // Of the staged tag.
    std::optional<QString> verseRef = {};
    std::optional<QString> englishWord = {};

    // "id", "lemma", "definition", then only the optional members that are set (camelCase).
    OrderedJson toJson() const;
    // The entry's plain extended definition, its Strong's-definition markup and its usage
    // breakdown are not carried.
    static LiveStrongs of(const StagedStrongs& staged);
    // Back to a staged entry (empty usage breakdown), tagged with its own id.
    StagedStrongs toStaged() const;
    bool operator==(const LiveStrongs&) const = default;
};

struct DisplayBackground {
    QString type = QStringLiteral("color");
    QString value = QStringLiteral("#000000");
    double opacity = 1.0;

    OrderedJson toJson() const;
    bool operator==(const DisplayBackground&) const = default;
};

struct DisplayConfig {
    // "live", "white", "black" or "clear".
    QString mode = QStringLiteral("live");
    // Always the black colour background.
    DisplayBackground background;

    OrderedJson toJson() const;
    bool operator==(const DisplayConfig&) const = default;
};

// A message of the live broadcast channel: kind "subscribe" asks the presenter to send its
// state again; any other kind carries content.
struct LiveBroadcastPayload {
    static constexpr auto kSubscribe = "subscribe";
    static constexpr auto kState = "state";

    QString kind = QString::fromLatin1(kState);
    std::optional<LiveVerse> verse;
    std::optional<LiveWord> word;
    int wordPage = 0;
    std::optional<LiveStrongs> strongs;
    int strongsPage = 0;
    std::optional<QString> libraryImage;
    std::optional<LiveSong> song;
    DisplayConfig display;
    std::optional<DisplaySettings> displaySettings;

    bool isSubscribe() const { return kind == QLatin1String(kSubscribe); }
    bool operator==(const LiveBroadcastPayload&) const = default;
};
