#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>

namespace service {

// The places of password checks at the hashing pool, shared fairly between sources (see
// clientSourceOf): each address holds at most a few places, each source (an address, or all of
// loopback, or an IPv6 /64, which hold several devices) a few more, and the next turn goes to
// the waiting source that had a turn longest ago (within it, to the address that did): a source
// that sends many waits behind its own, and one that has waited for nothing lately goes first.
//
// When every place is taken, a newcomer from a source that holds at least two fewer places than
// the source holding the most takes that source's newest waiting place: its check is told it was
// bumped. So a full queue turns a source away only when it already holds about as many places as
// any other, and a handful of sources cannot keep everybody else out. Within a source at its
// share the same goes between its addresses.
class CheckQueue {
public:
    // Set (from any thread) once the client that asked has gone; null: it never goes.
    using ClientGone = std::shared_ptr<const std::atomic<bool>>;

    CheckQueue(int parallel, int perAddress, int perSource, int inAll);
    // Waiting checks are told their clients went.
    ~CheckQueue();

    enum class Admission { admitted, sourceFull, serviceFull };
    // A place for a check from `address` of `source`; given back with release() unless the
    // check is bumped.
    Admission admit(const QString& source, const QString& address);
    void release(const QString& source, const QString& address);

    enum class Turn {
        go, // the check runs now; endTurn() once it is done
        gone, // its client left while it waited
        bumped, // a newcomer took its place: it holds none any more
    };
    QCoro::Task<Turn> waitForTurn(QString source, QString address, ClientGone clientGone);
    void endTurn();

    int taken() const { return m_taken; }
    int running() const { return m_running; }

private:
    struct Waiter {
        quint64 arrival = 0; // ties go to the one that came first
        QString address;
        ClientGone clientGone;
        std::shared_ptr<QPromise<Turn>> turn;
    };
    static void answer(Waiter& waiter, Turn turn);
    // Takes a waiting place from the source holding the most (or, within `source` when only
    // its share is full, from its address holding the most) for a newcomer; false when nobody
    // holds two more than the newcomer.
    bool bumpFor(const QString& source, const QString& address, bool withinSource);
    void bump(const QString& source, const QString& address);

    int m_parallel;
    int m_perAddress;
    int m_perSource;
    int m_inAll;
    int m_taken = 0;
    int m_running = 0;
    QHash<QString, int> m_places; // by source
    QHash<QString, int> m_placesByAddress;
    QHash<QString, std::deque<Waiter>> m_waiting; // by source, oldest first
    // When each source and address last had a turn (a count of turns given); none: never.
    quint64 m_turnsGiven = 0;
    quint64 m_arrivals = 0;
    QHash<QString, quint64> m_lastTurn;
    void noteTurn(const QString& source, const QString& address);
};

} // namespace service
