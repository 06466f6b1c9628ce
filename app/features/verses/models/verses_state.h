#pragma once

#include "features/stage/models/verse_ref.h"
#include "features/verses/models/deck_item.h"

#include <QList>
#include <QString>
#include <optional>

struct VersesStateChanges;

// What the reader owns: the chapter shown, the selected verse, the deck, loading and error.
// What is in preview and live is the stage's (StageState); the verses controller reads it there
// under its old names and keeps no copy.
struct VersesState {
    std::optional<QString> loadedBook;
    std::optional<int> loadedChapter;
    std::optional<QString> loadedVersion;
    // The loaded chapter, ascending by verse number.
    QList<VerseEntry> verses;
    std::optional<int> selectedVerse;
    QList<DeckItem> deck;
    // A chapter is being fetched while none is shown.
    bool loading = false;
    // The last chapter-loading failure, for the reader.
    std::optional<QString> error;

    // A value left out (none) keeps the field; a clear flag empties it and wins over a value.
    //   state.copyWith({.selectedVerse = 3, .clearError = true})
    VersesState copyWith(const VersesStateChanges& changes) const;

    bool operator==(const VersesState&) const = default;
};

// The arguments of VersesState::copyWith. Designated initialisers name them, in this order:
// values first, then the clear flags. The explicit "= {}" keeps g++ 12 from warning about
// every member a designated initialiser leaves out.
struct VersesStateChanges {
    std::optional<QString> loadedBook = {};
    std::optional<int> loadedChapter = {};
    std::optional<QString> loadedVersion = {};
    std::optional<QList<VerseEntry>> verses = {};
    std::optional<int> selectedVerse = {};
    std::optional<QList<DeckItem>> deck = {};
    std::optional<bool> loading = {};
    std::optional<QString> error = {};

    bool clearError = false;
    bool clearSelected = false;
};
