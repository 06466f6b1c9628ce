#pragma once

#include "features/verses/models/last_passage.h"
#include "platform/state/notifier.h"

#include <optional>

class Ref;

// Remembers the passage the operator last opened, so the console reopens there within three
// hours. The state is the passage remembered or restored in this run; the persisted copy is
// the short-lived store's entry "last_passage_v1". Both operations swallow every failure:
// losing the last passage only means the console opens without it.
class LastPassageStore : public Notifier<std::optional<LastPassage>> {
    Q_OBJECT
public:
    static inline const QString storeKey = QStringLiteral("last_passage_v1");

    explicit LastPassageStore(Ref& ref);

    // Takes the passage at once and writes it to the store.
    void remember(const QString& book, int chapter, std::optional<int> verse = std::nullopt);

    // The stored passage when it is fresh and readable, else none (the state is then left as
    // it was when nothing was stored, and set to none when the entry is unusable).
    std::optional<LastPassage> loadIfFresh();
};

// Lives for the rest of the run; signing out does not reset it.
extern const NotifierProvider<LastPassageStore> lastPassageStoreProvider;
