#pragma once

#include <QString>
#include <optional>

// A complete reference: a canonical book, a chapter and a range of at most seven verses
// (verseEnd == verseStart for a single verse).
struct PassageRef {
    QString book;
    int chapter = 1;
    int verseStart = 1;
    int verseEnd = 1;

    bool operator==(const PassageRef&) const = default;
};

// A reference while it is being typed. The chapter never passes the book's last chapter;
// completion is the rest of the canonical name, offered only while no number has been typed.
struct PartialRef {
    QString book;
    int chapter = 1;
    int verse = 1;
    bool hasNumbers = false;
    std::optional<QString> completion;

    bool operator==(const PartialRef&) const = default;
};
