#pragma once

#include "core/json/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Dictionary records shown as word cards. They travel as JSON (the dictionary panel keeps its
// loaded entries in the short-lived store) and have a plain-text form for the clipboard.
//
// Reading JSON: missing or null members take their defaults and list items of the wrong kind
// are skipped, but a member present with a value of the wrong kind throws JsonFormatException
// so a damaged entry is noticed instead of shown half-read.

struct WordDefinition {
    QString definition;
    QStringList examples;

    static WordDefinition fromJson(const QJsonObject& object);
    // "definition", "examples"
    OrderedJson toJson() const;

    bool operator==(const WordDefinition&) const = default;
};

struct WordMeaning {
    QString partOfSpeech;
    QList<WordDefinition> definitions;
    QStringList examples;
    QStringList synonyms;
    QStringList antonyms;

    static WordMeaning fromJson(const QJsonObject& object);
    // "partOfSpeech", "definitions", "examples", "synonyms", "antonyms"
    OrderedJson toJson() const;

    bool operator==(const WordMeaning&) const = default;
};

struct WordEntry {
    QString word;
    std::optional<QString> phonetic;
    QList<WordMeaning> meanings;
    // The dictionary the entry came from.
    QString source;

    static WordEntry fromJson(const QJsonObject& object);
    // "word", "phonetic" (null when absent), "source", "meanings"
    OrderedJson toJson() const;

    // The clipboard form: the word (and phonetic), then each meaning with its numbered
    // definitions, examples and at most 20 synonyms and 12 antonyms.
    QString asPlainText() const;

    bool operator==(const WordEntry&) const = default;
};
