#pragma once

#include "features/stage/models/selected_strongs_tag.h"
#include "features/stage/models/strongs_entry.h"

// A Strong's entry in a preview or live slot, with the word that was tapped to open it.
struct StagedStrongs {
    StrongsEntry entry;
    SelectedStrongsTag tag;

    bool operator==(const StagedStrongs&) const = default;
};
