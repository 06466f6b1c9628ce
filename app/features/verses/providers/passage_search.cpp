/*
 * Runs a quick full-text look-up and a slower server look-up for a passage query and folds their
 * answers into one search state. Typing goes through liveSearch, which answers from the cache or
 * starts a look-up listed in m_inFlight. Submitting goes through search, which joins that pending
 * look-up or starts its own and asks the server at the same time. The two answers of a submitted
 * search meet in a shared SearchRun, so whichever comes second is combined with the first.
 */
#include "passage_search.h"

#include "core/async/async.h"
#include "core/services/api_client_provider.h"
#include "features/verses/data/passage_repository.h"
#include "platform/state/ref.h"
#include "scripture/book_tables.h"

#include <QPointer>
#include <algorithm>
#include <functional>

namespace passage_search_detail {

// A full-text look-up that several waiters can share: the live search that started it and any
// submitted search of the same query.
struct FtsLookup {
    using Waiter = std::function<void(const FtsLookup&)>;

    bool settled = false;
    std::optional<QList<PassageMatch>> hits; // present on an answer
    std::exception_ptr error;
    std::vector<Waiter> waiters;

    // Runs the waiter at once, on the caller's stack, when the answer is already in; callers must
    // therefore finish their own set-up before attaching.
    void attach(Waiter waiter)
    {
        if (settled)
            waiter(*this);
        else
            waiters.push_back(std::move(waiter));
    }
};

// What one submitted search has seen so far.
struct SearchRun {
    // None until an answer arrives; a failed look-up leaves an empty list here instead.
    std::optional<QList<PassageMatch>> ftsHits;
    std::optional<QList<PassageMatch>> serverHits;
    // Set once the full-text hits were enough, so that a later server answer leaves the list
    // alone.
    bool covered = false;
    bool serverFinished = false;
    bool serverFailed = false;
};

namespace {
// Both parameters are taken by value: the coroutine frame then keeps the look-up alive until it
// settles.
QCoro::Task<void> drive(std::shared_ptr<FtsLookup> lookup, QCoro::Task<QList<PassageMatch>> task)
{
    try {
        lookup->hits = co_await std::move(task);
    } catch (...) {
        lookup->error = std::current_exception();
    }
    // Set before the waiters run, so that an attach made from inside one is answered at once
    // instead of joining a list that is no longer drained.
    lookup->settled = true;
    const std::vector<FtsLookup::Waiter> waiters = std::exchange(lookup->waiters, {});
    for (const FtsLookup::Waiter& waiter : waiters)
        waiter(*lookup);
}
} // namespace

} // namespace passage_search_detail

using passage_search_detail::FtsLookup;
using passage_search_detail::SearchRun;

// Counts the words to choose the threshold: "grace" needs 5 hits, "love your enemies" needs 10.
bool ftsCoversQuery(const QString& query, const QList<PassageMatch>& hits)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : query) {
        const bool space = book_tables_detail::isSpace(c);
        // A word is counted at its first character, so repeated spaces add nothing.
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return hits.size() >= (words <= 1 ? 5 : 10);
}

QList<PassageMatch> mergePassageMatches(const std::optional<QList<PassageMatch>>& first,
    const std::optional<QList<PassageMatch>>& second)
{
    QList<PassageMatch> merged;
    QSet<QString> seen;
    for (const auto* list : {&first, &second}) {
        if (!*list)
            continue;
        for (const PassageMatch& match : **list) {
            // Text and score are left out of the key: the same verses with another score are a
            // repeat, while 16-16 and 16-17 are two passages.
            const QString key
                = QStringLiteral("%1|%2|%3|%4")
                      .arg(match.book, QString::number(match.chapter),
                          QString::number(match.verseStart), QString::number(match.verseEnd));
            if (seen.contains(key))
                continue;
            seen.insert(key);
            merged.append(match);
        }
    }
    // Stability keeps ties in order: scores 5, 3 merged with 5, 4 give the first list's 5, the
    // second's 5, then 4 and 3.
    std::stable_sort(merged.begin(), merged.end(),
        [](const PassageMatch& a, const PassageMatch& b) { return a.score > b.score; });
    return merged;
}

PassageSearch::PassageSearch(Ref& ref)
    : Notifier(ref, PassageSearchState {})
{ }

PassageSearch::~PassageSearch() = default;

// None means never answered; an empty list is a stored answer without hits.
std::optional<QList<PassageMatch>> PassageSearch::cachedFts(const QString& query) const
{
    for (const auto& [key, hits] : m_cache) {
        if (key == query)
            return hits;
    }
    return std::nullopt;
}

void PassageSearch::cacheFts(const QString& query, const QList<PassageMatch>& hits)
{
    if (m_cache.size() >= size_t(kCacheSize))
        m_cache.erase(m_cache.begin());
    for (auto& [key, stored] : m_cache) {
        // A query found here gets its new hits in place and keeps its turn for eviction.
        if (key == query) {
            stored = hits;
            return;
        }
    }
    m_cache.emplace_back(query, hits);
}

PassageSearch::FtsLookupPtr PassageSearch::startFts(const QString& query)
{
    auto lookup = std::make_shared<FtsLookup>();
    auto task = PassageRepository(ref().read(apiClientProvider)).lookupFts(query);
    launch(passage_search_detail::drive(lookup, std::move(task)));
    return lookup;
}

void PassageSearch::liveSearch(const QString& rawQuery)
{
    const QString query = rawQuery.trimmed();
    if (query.isEmpty())
        return;

    if (const auto cached = cachedFts(query)) {
        // lastQuery moves along with the list, so an answer still pending for another query is no
        // longer current.
        update({.loading = false, .matches = *cached, .lastQuery = query, .clearError = true});
        return;
    }
    // The pending look-up caches its answer when it comes; asking again would only flood.
    if (m_inFlight.contains(query))
        return;

    PassageSearchState::Changes changes {.lastQuery = query, .clearError = true};
    // The old list stays visible while the new one is fetched.
    if (!state().hasResults())
        changes.loading = true;
    update(changes);

    FtsLookupPtr lookup = startFts(query);
    // Listed before attaching, because a waiter that runs at once removes the entry again.
    m_inFlight.insert(query, lookup);
    QPointer<PassageSearch> self(this);
    lookup->attach([self, query](const FtsLookup& settled) {
        if (!self)
            return;
        self->m_inFlight.remove(query);
        if (!settled.hits)
            return; // the next keystroke of the same query asks again
        // Cached even when the user has moved on; the currency check below decides about the
        // display alone.
        self->cacheFts(query, *settled.hits);
        if (self->isCurrent(query))
            self->update({.loading = false, .matches = *settled.hits});
    });
}

void PassageSearch::applyFtsAnswer(
    const QString& query, const RunPtr& run, const QList<PassageMatch>& hits)
{
    cacheFts(query, hits);
    if (!isCurrent(query))
        return;
    run->ftsHits = hits;
    // An empty answer changes nothing on screen: the server's outcome decides what is shown.
    if (hits.isEmpty())
        return;
    const bool covers = ftsCoversQuery(query, hits);
    PassageSearchState::Changes changes;
    changes.loading = false;
    // While the server has not answered, serverHits is none and the merge is just the full-text
    // hits sorted by score.
    changes.matches = covers ? hits : mergePassageMatches(run->ftsHits, run->serverHits);
    // For "grace", 6 hits end the waiting at once; 3 hits are shown with serverPending still true
    // until the server answers.
    changes.serverPending = !covers && !run->serverFinished;
    // The server failed first and its error was put up; these hits replace it.
    if (run->serverFailed)
        changes.clearError = true;
    if (covers)
        run->covered = true;
    update(changes);
}

QCoro::Task<void> PassageSearch::search(QString rawQuery)
{
    const QString query = rawQuery.trimmed();
    if (query.isEmpty())
        co_return;

    const std::optional<QList<PassageMatch>> cached = cachedFts(query);
    // Enough cached hits end the search here without asking either service. Fewer are shown at
    // once while the server is asked.
    if (cached && ftsCoversQuery(query, *cached)) {
        update({.loading = false,
            .serverPending = false,
            .matches = *cached,
            .lastQuery = query,
            .clearError = true});
        co_return;
    }

    FtsLookupPtr source;
    if (!cached)
        source = m_inFlight.contains(query) ? m_inFlight.value(query) : startFts(query);

    PassageSearchState::Changes changes {.loading = !cached || cached->isEmpty(),
        .serverPending = true,
        .lastQuery = query,
        .clearError = true};
    if (cached)
        changes.matches = *cached;
    else
        changes.clearMatches = true;
    update(changes);

    auto run = std::make_shared<SearchRun>();
    run->ftsHits = cached;
    QPointer<PassageSearch> self(this);
    // Attached after the update above: a waiter that runs at once must already find this query in
    // lastQuery.
    if (source) {
        source->attach([self, query, run](const FtsLookup& settled) {
            if (!self)
                return;
            if (settled.hits)
                self->applyFtsAnswer(query, run, *settled.hits);
            else if (self->isCurrent(query))
                run->ftsHits = QList<PassageMatch> {}; // a failed full-text look-up counts as empty
        });
    }

    auto serverLookup = PassageRepository(ref().read(apiClientProvider)).lookup(query);
    std::optional<QList<PassageMatch>> serverHits;
    try {
        serverHits = co_await std::move(serverLookup);
    } catch (...) {
        serverHits.reset();
    }
    if (!self)
        co_return;

    // Recorded before the currency check, because the full-text waiter reads the same run when it
    // comes later.
    run->serverFinished = true;
    run->serverFailed = !serverHits;
    run->serverHits = serverHits;
    if (!isCurrent(query))
        co_return;

    if (serverHits) {
        // The full-text list stays as shown; the answer just ends the waiting.
        if (run->covered) {
            update({.serverPending = false});
            co_return;
        }
        update({.loading = false,
            .serverPending = false,
            .matches = mergePassageMatches(run->ftsHits, run->serverHits)});
        co_return;
    }
    // The server failed, but there are full-text hits to show, so no error is raised.
    if (run->ftsHits && !run->ftsHits->isEmpty()) {
        update({.loading = false, .serverPending = false});
        co_return;
    }
    update({.loading = false,
        .serverPending = false,
        .error = QString::fromLatin1(kPassageLookupError),
        .clearMatches = true});
}

void PassageSearch::setFromDetection(
    const QString& book, int chapter, const QString& verseText, int verse)
{
    // Starts from a fresh state, which drops any error or pending flag; the counter alone is
    // carried on, so the same verse detected twice still gives two different states.
    PassageSearchState next;
    next.matches = QList<PassageMatch> {PassageMatch {book, chapter, verse, verse, verseText, 0}};
    next.lastQuery
        = QStringLiteral("%1 %2:%3").arg(book, QString::number(chapter), QString::number(verse));
    next.detectionSeq = state().detectionSeq + 1;
    setState(std::move(next));
}

// Resets what is shown, while cached answers and pending look-ups are kept.
void PassageSearch::clear()
{
    setState(PassageSearchState {});
}

const NotifierProvider<PassageSearch> passageSearchProvider {
    "passageSearchProvider", [](Ref& ref) { return std::make_unique<PassageSearch>(ref); }};
