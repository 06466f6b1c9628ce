#pragma once

#include <QString>
#include <optional>

// The place the preacher last named, or may have named, in this listening session: what a
// spoken step ("next verse") or verse number ("go to verse nine") is taken from. It is what was
// heard, not what happens to be staged: a reference read from the words or from another reading
// of them, staged or not, a verse the Bible has or not, one the operator took out of preview
// since. A step or verse number moves what is live only from a place heard surely that is the
// verse live.
struct HeardPlace {
    QString book;
    int chapter = 0;
    std::optional<int> verse; // none: a chapter named alone
    // The chapter, and the verse, heard surely: every word at least half sure, final, and no other
    // reading (nor interim) naming another place for them. A verse number heard in doubt leaves
    // the chapter it was taken in as sure as it was.
    bool chapterSure = false;
    bool verseSure = false;
    // The total word count of the last word it was read from (the first word heard is 0): a
    // reading of older words, a late reply of the service, never replaces a newer place.
    qint64 lastWord = -1;

    bool operator==(const HeardPlace&) const = default;
};
