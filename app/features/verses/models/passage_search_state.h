#pragma once

#include "features/verses/models/passage_match.h"

#include <QList>
#include <QString>
#include <optional>

// What the passage search column shows. Answers for any query other than lastQuery are dropped.
struct PassageSearchState {
    // A look-up runs and there is nothing to show yet.
    bool loading = false;
    // The server look-up of a submitted query has not answered and can still change the list.
    bool serverPending = false;
    std::optional<QList<PassageMatch>> matches;
    std::optional<QString> lastQuery;
    std::optional<QString> error;
    // Raised on every mirrored detection; the search field then copies lastQuery into its text.
    int detectionSeq = 0;

    struct Changes {
        std::optional<bool> loading = std::nullopt;
        std::optional<bool> serverPending = std::nullopt;
        std::optional<QList<PassageMatch>> matches = std::nullopt;
        std::optional<QString> lastQuery = std::nullopt;
        std::optional<QString> error = std::nullopt;
        bool clearMatches = false;
        bool clearError = false;
    };
    // An absent change keeps the old value; the clear flags empty their field. detectionSeq is
    // always kept.
    PassageSearchState copyWith(const Changes& changes) const;

    bool hasResults() const { return matches && !matches->isEmpty(); }

    bool operator==(const PassageSearchState&) const = default;
};
