#pragma once

#include "features/stage/models/selected_strongs_tag.h"
#include "features/stage/models/strongs_entry.h"
#include "features/verses/models/verse_word_tag.h"
#include "features/verses/providers/fetch_notifier.h"
#include "platform/state/notifier.h"

#include <QDebug>
#include <QString>
#include <optional>

// An entry, or nothing when the service knows no such number.
using StrongsEntryHolder = FetchNotifier<std::optional<StrongsEntry>>;
using ChapterTagsHolder = FetchNotifier<ChapterTags>;

struct ChapterKey {
    QString book;
    int chapter = 1;

    bool operator==(const ChapterKey&) const = default;
    bool operator<(const ChapterKey& other) const
    {
        return book != other.book ? book < other.book : chapter < other.chapter;
    }
};
QDebug operator<<(QDebug debug, const ChapterKey& key);

// The word last tapped in the verse reader; none until the first tap.
class SelectedStrongsTagNotifier : public Notifier<std::optional<SelectedStrongsTag>> {
    Q_OBJECT
public:
    SelectedStrongsTagNotifier() = default;
    // Every tap is news, also a second tap on the same word: listeners hear each one.
    void select(SelectedStrongsTag tag)
    {
        if (state() == tag)
            emit stateChanged();
        else
            setState(std::move(tag));
    }
};

// Each Strong's number and each chapter is fetched at most once per run: the holders are never
// released or reset (not at sign-out either), and a failure stays until the program restarts.
extern const NotifierFamilyProvider<StrongsEntryHolder, QString> strongsEntryProvider;
extern const NotifierFamilyProvider<ChapterTagsHolder, ChapterKey> chapterTagsProvider;
extern const NotifierProvider<SelectedStrongsTagNotifier> selectedStrongsTagProvider;
