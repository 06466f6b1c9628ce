#pragma once

#include <QString>
#include <variant>

// What a spoken line asks the console to do. A closed set: callers switch on it with
// std::visit or std::get_if.

struct NextVerseCommand {
    bool operator==(const NextVerseCommand&) const = default;
};

struct PreviousVerseCommand {
    bool operator==(const PreviousVerseCommand&) const = default;
};

// Show this verse (1 … 999) of the current chapter.
struct GotoVerseCommand {
    int verse = 1;
    bool operator==(const GotoVerseCommand&) const = default;
};

// Look the word up in the dictionary.
struct DefineCommand {
    QString word;
    bool operator==(const DefineCommand&) const = default;
};

// Switch to the Bible version with this abbreviation (upper case). Whether such a version is
// installed is for the caller to decide.
struct TranslationCommand {
    QString abbreviation;
    bool operator==(const TranslationCommand&) const = default;
};

using SermonCommand = std::variant<NextVerseCommand, PreviousVerseCommand, GotoVerseCommand,
    DefineCommand, TranslationCommand>;
