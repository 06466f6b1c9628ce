#pragma once

#include "features/verses/models/passage_match.h"
#include "features/verses/models/passage_search_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

inline constexpr auto kPassageLookupError = "Could not look up that passage. Try again.";

// True when full-text hits are enough to skip (or ignore) the slower server look-up: 5 hits for
// a one-word query, 10 for longer ones.
bool ftsCoversQuery(const QString& query, const QList<PassageMatch>& hits);

// The union of both lists without repeated passages (the first seen wins), sorted by score,
// highest first; equal scores keep the first list's hits ahead and each list's own order.
QList<PassageMatch> mergePassageMatches(const std::optional<QList<PassageMatch>>& first,
    const std::optional<QList<PassageMatch>>& second);

namespace passage_search_detail {
struct FtsLookup;
struct SearchRun;
} // namespace passage_search_detail

// The state behind the passage search column. While typing only the full-text look-up runs (at
// most one per distinct query at a time, answers cached for the last 30 queries); on submit the
// server look-up runs too and the two answers are merged. An answer is applied only while its
// query is still lastQuery, so moving on silently drops whatever is still on its way.
class PassageSearch : public Notifier<PassageSearchState> {
    Q_OBJECT
public:
    static constexpr int kCacheSize = 30;

    explicit PassageSearch(Ref& ref);
    ~PassageSearch() override;

    QCoro::Task<void> search(QString query);
    void liveSearch(const QString& query);
    // Mirrors a detected verse into the column as its one match.
    void setFromDetection(const QString& book, int chapter, const QString& verseText, int verse);
    void clear();

private:
    using FtsLookupPtr = std::shared_ptr<passage_search_detail::FtsLookup>;
    using RunPtr = std::shared_ptr<passage_search_detail::SearchRun>;

    std::optional<QList<PassageMatch>> cachedFts(const QString& query) const;
    void cacheFts(const QString& query, const QList<PassageMatch>& hits);
    FtsLookupPtr startFts(const QString& query);
    bool isCurrent(const QString& query) const { return state().lastQuery == query; }
    void applyFtsAnswer(const QString& query, const RunPtr& run, const QList<PassageMatch>& hits);
    void update(const PassageSearchState::Changes& changes) { setState(state().copyWith(changes)); }

    // Insertion order is eviction order; a read never refreshes an entry.
    std::vector<std::pair<QString, QList<PassageMatch>>> m_cache;
    QHash<QString, FtsLookupPtr> m_inFlight;
};

extern const NotifierProvider<PassageSearch> passageSearchProvider;
