#pragma once

#include "core/providers/copied_verse.h"
#include "features/stage/models/stage_state.h"
#include "features/verses/models/deck_item.h"

#include <QList>
#include <QString>
#include <optional>

// One deck item as its row shows it.
struct DeckRow {
    QString title = {};
    QString subtitle = {};
    // The item is what preview shows.
    bool active = false;
    // What "Copy to clipboard" puts there, unless a copied verse says otherwise.
    QString copyText = {};
    std::optional<CopiedVerse> copiedVerse = {};

    bool operator==(const DeckRow&) const = default;
};

// The first non-empty definition of the entry, through its meanings in order; "" without one.
QString firstDefinitionSummary(const WordEntry& entry);

// The row of one item against what preview shows now.
DeckRow deckRowOf(const DeckItem& item, const StageSlots& preview);
QList<DeckRow> deckRowsOf(const QList<DeckItem>& deck, const StageSlots& preview);
