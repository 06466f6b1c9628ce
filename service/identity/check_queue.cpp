/*
 * Limits how many checks run at once and decides who waits, who goes next and who loses a place. A
 * check calls admit for a place, awaits waitForTurn, and after a go calls endTurn; the place
 * itself goes back through release, unless a bump already took it. Places cover running and
 * waiting checks alike, while m_waiting holds just those without a turn yet. Nothing here locks,
 * so calls must not overlap between threads; the clientGone flag is the one thing read atomically.
 */
#include "service/identity/check_queue.h"

#include <QCoroFuture>
#include <algorithm>

namespace service {

CheckQueue::CheckQueue(int parallel, int perAddress, int perSource, int inAll)
    : m_parallel(parallel)
    , m_perAddress(perAddress)
    , m_perSource(perSource)
    , m_inAll(inAll)
{ }

CheckQueue::~CheckQueue()
{
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        for (Waiter& waiter : it.value())
            answer(waiter, Turn::gone);
    }
}

void CheckQueue::answer(Waiter& waiter, Turn turn)
{
    // The result must go in before finish(), since a finished promise takes no more results.
    waiter.turn->addResult(turn);
    waiter.turn->finish();
}

CheckQueue::Admission CheckQueue::admit(const QString& source, const QString& address)
{
    // An address at its own limit is refused outright, with no attempt to bump.
    if (m_placesByAddress.value(address) >= m_perAddress)
        return Admission::sourceFull;
    if (m_places.value(source) >= m_perSource && !bumpFor(source, address, true))
        return Admission::sourceFull;
    // A bump within the source has already lowered m_taken, so this test then passes and one
    // newcomer displaces one waiter at most.
    if (m_taken >= m_inAll && !bumpFor(source, address, false))
        return Admission::serviceFull;
    ++m_places[source];
    ++m_placesByAddress[address];
    ++m_taken;
    return Admission::admitted;
}

bool CheckQueue::bumpFor(const QString& source, const QString& address, bool withinSource)
{
    int mine = 0;
    QString fullestSource;
    QString fullestAddress;
    int most = -1;
    if (withinSource) {
        mine = m_placesByAddress.value(address);
        const auto found = m_waiting.constFind(source);
        if (found == m_waiting.cend())
            return false;
        fullestSource = source;
        for (const Waiter& waiter : *found) {
            const int held = m_placesByAddress.value(waiter.address);
            if (held > most) {
                most = held;
                fullestAddress = waiter.address;
            }
        }
    } else {
        mine = m_places.value(source);
        for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
            // The count includes the source's running checks, but a source with nothing waiting is
            // not in this table and cannot lose a place.
            const int held = m_places.value(it.key());
            if (held > most) {
                most = held;
                fullestSource = it.key();
            }
        }
        if (fullestSource.isEmpty())
            return false;
        int mostOfAddress = -1;
        for (const Waiter& waiter : m_waiting.value(fullestSource)) {
            const int held = m_placesByAddress.value(waiter.address);
            if (held > mostOfAddress) {
                mostOfAddress = held;
                fullestAddress = waiter.address;
            }
        }
    }
    // Only from someone who then still holds at least as many as the newcomer.
    if (most < mine + 2)
        return false;
    // With 3 places against the newcomer's 1, 3 >= 1 + 2 holds and both end at 2. With 2 against 1
    // the newcomer is refused, as a bump would merely swap their counts.
    bump(fullestSource, fullestAddress);
    return true;
}

void CheckQueue::bump(const QString& source, const QString& address)
{
    // The address must have a check waiting under this source, because the search result is used
    // without a test; bumpFor takes both names from actual waiters.
    std::deque<Waiter>& waiters = m_waiting[source];
    // The newest of that address's waiting checks.
    auto newest = std::find_if(waiters.rbegin(), waiters.rend(),
        [&address](const Waiter& waiter) { return waiter.address == address; });
    Waiter bumped = std::move(*newest);
    waiters.erase(std::next(newest).base());
    if (waiters.empty())
        m_waiting.remove(source);
    // The place is given back here, so a check told it was bumped must not call release again.
    release(source, address);
    answer(bumped, Turn::bumped);
}

void CheckQueue::release(const QString& source, const QString& address)
{
    // Entries that reach zero are erased, so that a key being present means a place is held, which
    // noteTurn relies on.
    const auto lower = [](QHash<QString, int>& counts, const QString& key) {
        const auto found = counts.find(key);
        if (found != counts.end() && --*found <= 0)
            counts.erase(found);
    };
    lower(m_places, source);
    lower(m_placesByAddress, address);
    --m_taken;
}

QCoro::Task<CheckQueue::Turn> CheckQueue::waitForTurn(
    QString source, QString address, ClientGone clientGone)
{
    // A free slot is taken at once only while nobody waits, so a newcomer cannot overtake the
    // queue.
    if (m_running < m_parallel && m_waiting.isEmpty()) {
        ++m_running;
        noteTurn(source, address);
        co_return Turn::go;
    }
    auto turn = std::make_shared<QPromise<Turn>>();
    turn->start();
    QFuture<Turn> given = turn->future();
    m_waiting[source].push_back(Waiter {.arrival = ++m_arrivals,
        .address = std::move(address),
        .clientGone = std::move(clientGone),
        .turn = std::move(turn)});
    // No member is touched after this await, so a waiter answered by the destructor can resume
    // once the queue is gone.
    co_return co_await std::move(given);
}

void CheckQueue::noteTurn(const QString& source, const QString& address)
{
    // Only sources and addresses holding places need remembering; the rest start afresh.
    constexpr qsizetype kRememberedAbove = 4096;
    if (m_lastTurn.size() > kRememberedAbove)
        m_lastTurn.removeIf([this](const auto& entry) {
            // A forgotten entry reads as 0 afterwards, the same as one that never had a turn, and
            // so goes first.
            return !m_places.contains(entry.key()) && !m_placesByAddress.contains(entry.key());
        });
    ++m_turnsGiven;
    m_lastTurn[source] = m_turnsGiven;
    m_lastTurn[address] = m_turnsGiven;
}

void CheckQueue::endTurn()
{
    --m_running;
    // Checks whose clients left meanwhile are answered without taking the turn.
    while (!m_waiting.isEmpty()) {
        // Each source's waiters are oldest first, so its front came first.
        const auto before
            = [this](const QString& a, quint64 aCame, const QString& b, quint64 bCame) {
                  // For example, a source last served at turn 7 loses to one at turn 3, and both
                  // lose to an unknown one, which reads as 0. Equal turns fall back to arrival
                  // order.
                  const quint64 aTurn = m_lastTurn.value(a);
                  const quint64 bTurn = m_lastTurn.value(b);
                  return aTurn != bTurn ? aTurn < bTurn : aCame < bCame;
              };
        auto next = m_waiting.begin();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (before(it.key(), it->front().arrival, next.key(), next->front().arrival))
                next = it;
        }
        // A copy, because the key inside the table goes away if the source's last waiter is
        // removed below.
        const QString source = next.key();
        std::deque<Waiter>& waiters = next.value();
        auto chosen = waiters.begin();
        for (auto it = waiters.begin(); it != waiters.end(); ++it) {
            if (before(it->address, it->arrival, chosen->address, chosen->arrival))
                chosen = it;
        }
        Waiter waiter = std::move(*chosen);
        waiters.erase(chosen);
        if (waiters.empty())
            m_waiting.remove(source);
        // Such a waiter does not raise m_running, so the loop goes on to offer the slot to the
        // next one.
        if (waiter.clientGone && waiter.clientGone->load()) {
            answer(waiter, Turn::gone);
            continue;
        }
        ++m_running;
        noteTurn(source, waiter.address);
        answer(waiter, Turn::go);
        // One ended turn starts one check at most; if the loop runs out of waiters instead, the
        // slot stays free for waitForTurn.
        return;
    }
}

} // namespace service
