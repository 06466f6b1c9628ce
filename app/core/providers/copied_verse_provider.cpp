/*
 * Defines the provider whose factory builds the copied-verse holder.
 */
#include "copied_verse_provider.h"

const NotifierProvider<CopiedVerseNotifier> copiedVerseProvider {
    "copiedVerseProvider", [](Ref&) { return std::make_unique<CopiedVerseNotifier>(); }};
