#pragma once

#include "core/providers/copied_verse.h"
#include "platform/state/notifier.h"

#include <optional>

// Holds the last copied verse for the rest of the run; a later copy replaces it and nothing
// clears it. It is never stored.
class CopiedVerseNotifier : public Notifier<std::optional<CopiedVerse>> {
    Q_OBJECT
public:
    CopiedVerseNotifier() = default;

    void set(std::optional<CopiedVerse> verse) { setState(std::move(verse)); }
};

extern const NotifierProvider<CopiedVerseNotifier> copiedVerseProvider;
