#pragma once

#include "features/display_settings/models/display_settings.h"
#include "features/songs/models/live_song.h"
#include "features/verses/models/live_bg.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The parts of a live broadcast message: what is on the outputs, as plain records.

struct LiveVerse {
    QString book;
    int chapter = 0;
    int verse = 0;
    QString text;
    std::optional<QString> version;
    bool operator==(const LiveVerse&) const = default;
};

struct LiveWordDefinition {
    QString definition = {};
    QStringList examples = {};
    bool operator==(const LiveWordDefinition&) const = default;
};

struct LiveWordMeaning {
    QString partOfSpeech;
    QList<LiveWordDefinition> definitions = {};
    QStringList examples = {};
    QStringList synonyms = {};
    QStringList antonyms = {};
    bool operator==(const LiveWordMeaning&) const = default;
};

struct LiveWord {
    QString word;
    std::optional<QString> phonetic;
    QList<LiveWordMeaning> meanings = {};
    QString source;
    bool operator==(const LiveWord&) const = default;
};

struct LiveStrongs {
    QString id;
    QString lemma;
    QString definition;
    std::optional<QString> transliteration;
    std::optional<QString> pronunciation;
    std::optional<QString> partsOfSpeech;
    std::optional<QString> extendedDefinitionHtml;
    std::optional<QString> kjvUsage;
    std::optional<int> usageTotalCount;
    std::optional<QString> derivation;
    std::optional<QString> crossRef;
    // Of the staged tag.
    std::optional<QString> verseRef;
    std::optional<QString> englishWord;
    bool operator==(const LiveStrongs&) const = default;
};

// A message of the live broadcast channel: "subscribe" asks the presenter for its state
// again; "state" carries it.
struct LiveBroadcastPayload {
    QString type = QStringLiteral("state");
    std::optional<LiveVerse> verse;
    std::optional<LiveWord> word;
    std::optional<LiveStrongs> strongs;
    std::optional<LiveSong> song;
    LiveBg liveBg = LiveBg::live;
    std::optional<DisplaySettings> displaySettings;
    bool operator==(const LiveBroadcastPayload&) const = default;
};
