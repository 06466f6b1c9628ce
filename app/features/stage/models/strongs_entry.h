#pragma once

#include "core/json/ordered_json.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// How often the King James text renders a Strong's word with one English phrase, and where.
struct UsagePhrase {
    QString phrase;
    int count = 0;
    QStringList refs;

    // Throws JsonFormatException when a member has the wrong kind; non-text refs are skipped.
    static UsagePhrase fromJson(const QJsonObject& object);
    OrderedJson toJson() const;

    bool operator==(const UsagePhrase&) const = default;
};

// A lexicon entry of one Strong's number: "H" and digits for Hebrew, "G" and digits for Greek.
struct StrongsEntry {
    QString id;
    QString lemma;
    std::optional<QString> transliteration;
    std::optional<QString> pronunciation;
    std::optional<QString> partsOfSpeech;
    QString definition;
    std::optional<QString> extendedDefinition;
    std::optional<QString> extendedDefinitionHtml;
    std::optional<QString> strongsDefinitionHtml;
    std::optional<QString> kjvUsage;
    std::optional<QString> derivation;
    std::optional<QString> crossRef;
    std::optional<int> usageTotalCount;
    QList<UsagePhrase> usageBreakdown;

    // "id" is required; text members must be text, null or missing; the count must be a number
    // (a real is truncated). Throws JsonFormatException otherwise. A breakdown that is not a list
    // reads as empty, and its elements that are not objects are skipped.
    static StrongsEntry fromJson(const QJsonObject& object);
    // All 14 keys in a fixed order, absent values as null.
    OrderedJson toJson() const;

    // Every id that does not start with "G" counts as Hebrew.
    bool isGreek() const { return id.startsWith(QLatin1Char('G')); }

    bool operator==(const StrongsEntry&) const = default;
};
