#pragma once

// Stand-ins for the Strong's records until the lexicon records land; the field names are
// theirs, so the staging code compiles unchanged against the real ones.

#include <QString>

#include <optional>

struct StrongsEntry {
    QString id;
    QString lemma;
    QString definition;

    bool operator==(const StrongsEntry&) const = default;
};

struct SelectedStrongsTag {
    QString strongsId;
    std::optional<QString> verseRef;
    std::optional<QString> englishWord;

    bool operator==(const SelectedStrongsTag&) const = default;
};
