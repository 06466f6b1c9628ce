#pragma once

#include "features/stage/models/live_bg.h"
#include "features/stage/models/staged_strongs.h"
#include "features/stage/models/verse_ref.h"
#include "features/stage/models/word_entry.h"
#include "features/verses/models/deck_item.h"

#include <QList>
#include <QString>
#include <optional>

struct VersesStateChanges;

// Everything the verses controller shows: the chapter shown in the reader, the deck, and the
// preview and live slots as the stage holds them (song chunks and note blocks are read from the
// songs' and notes' holders).
struct VersesState {
    std::optional<QString> loadedBook;
    std::optional<int> loadedChapter;
    std::optional<QString> loadedVersion;
    // The loaded chapter, ascending by verse number.
    QList<VerseEntry> verses;
    std::optional<int> selectedVerse;
    std::optional<VerseRef> previewVerse;
    std::optional<VerseRef> liveVerse;
    std::optional<WordEntry> previewWord;
    std::optional<WordEntry> liveWord;
    // Pages are 0-based and stay when their entry is cleared; views clamp them.
    int previewWordPage = 0;
    int liveWordPage = 0;
    std::optional<StagedStrongs> previewStrongs;
    std::optional<StagedStrongs> liveStrongs;
    int previewStrongsPage = 0;
    int liveStrongsPage = 0;
    LiveBg liveBg = LiveBg::live;
    // URL of a cloud background image.
    std::optional<QString> previewLibraryImage;
    std::optional<QString> liveLibraryImage;
    // File path of a local video.
    std::optional<QString> previewVideo;
    std::optional<QString> liveVideo;
    QList<DeckItem> deck;
    // A chapter is being fetched while none is shown.
    bool loading = false;
    // The last chapter-loading failure, for the reader.
    std::optional<QString> error;

    // A value left out (none) keeps the field; a clear flag empties it and wins over a value.
    //   state.copyWith({.previewVerse = ref, .clearPreviewWord = true})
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
    std::optional<VerseRef> previewVerse = {};
    std::optional<VerseRef> liveVerse = {};
    std::optional<WordEntry> previewWord = {};
    std::optional<WordEntry> liveWord = {};
    std::optional<int> previewWordPage = {};
    std::optional<int> liveWordPage = {};
    std::optional<StagedStrongs> previewStrongs = {};
    std::optional<StagedStrongs> liveStrongs = {};
    std::optional<int> previewStrongsPage = {};
    std::optional<int> liveStrongsPage = {};
    std::optional<LiveBg> liveBg = {};
    std::optional<QString> previewLibraryImage = {};
    std::optional<QString> liveLibraryImage = {};
    std::optional<QString> previewVideo = {};
    std::optional<QString> liveVideo = {};
    std::optional<QList<DeckItem>> deck = {};
    std::optional<bool> loading = {};
    std::optional<QString> error = {};

    bool clearError = false;
    bool clearSelected = false;
    bool clearPreview = false;
    bool clearLive = false;
    bool clearPreviewWord = false;
    bool clearLiveWord = false;
    bool clearPreviewStrongs = false;
    bool clearLiveStrongs = false;
    bool clearPreviewLibraryImage = false;
    bool clearLiveLibraryImage = false;
    bool clearPreviewVideo = false;
    bool clearLiveVideo = false;
};
