#pragma once

#include "features/stage/models/staged_strongs.h"
#include "features/stage/models/verse_ref.h"
#include "features/stage/models/word_entry.h"

#include <variant>

// The three kinds of things the operator queues on the deck.

struct DeckVerse {
    VerseRef ref;
    bool operator==(const DeckVerse&) const = default;
};

struct DeckWord {
    WordEntry entry;
    bool operator==(const DeckWord&) const = default;
};

struct DeckStrongs {
    StrongsEntry entry;
    SelectedStrongsTag tag;
    // The entry view's page when it was queued.
    int page = 0;
    bool operator==(const DeckStrongs&) const = default;
};

using DeckItem = std::variant<DeckVerse, DeckWord, DeckStrongs>;
