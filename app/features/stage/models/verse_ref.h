#pragma once

#include <QString>
#include <optional>

// A verse or a short range put in a slot or on the deck.
struct VerseRef {
    // Canonical English book name.
    QString book;
    int chapter = 0;
    // The first verse.
    int verse = 0;
    // The last verse of a range; none for a single verse.
    std::optional<int> verseEnd;
    // One verse: its text. A range: one "<verse number> <verse text>" line per verse.
    QString text;
    // Abbreviation of the Bible version the text came from.
    std::optional<QString> version;

    // "John 3:16", "John 3:16-18 (KJV)": the end only when it lies after the first verse, the
    // version only when known.
    QString displayRef() const;

    bool operator==(const VerseRef&) const = default;
};

// One verse of the loaded chapter.
struct VerseEntry {
    int verse = 0;
    QString text;

    bool operator==(const VerseEntry&) const = default;
};
