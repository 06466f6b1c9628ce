#pragma once

#include "service/api/api_request.h"
#include "service/http/source_table.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

class Clock;

namespace service {

// Whom a request, or a frame of a realtime connection, is work for.
enum class WorkClass : quint8 {
    // This computer's own clients, a bearer token the routes know (the operator's, a signed-in
    // person's, a paired device's) and a subscribed realtime connection: served first, never
    // refused by the bound below.
    own,
    // What a device without an account does to get in: a pairing or sign-in post, or one with a
    // token not yet seen. A small allowance of its own, which the crowd below cannot spend.
    entry,
    // A realtime handshake without a token the service knows, and what its connection says
    // before it subscribes: the other part of getting in, apart from pairing so that a crowd
    // opening connections cannot keep a new phone from pairing, nor a crowd pairing a phone from
    // coming back. (The follow page itself costs the service's thread nothing: StaticFiles.)
    handshake,
    // Anything else a device on the network without an account sends.
    anonymous,
};

// What the service's one thread may spend on devices without an account, in its own time, all of
// them together and each source (an address; an IPv6 /64) within a share of that. Bytes are
// bounded elsewhere (UploadAllowance); this bounds the work, whatever the requests' size or
// number of senders. The operator's program is served first whatever is spent here, so these
// bound what the crowd takes from the rest of the thread (the live picture's relay to the phones,
// the timers), and the disk and memory its records cost.
struct DeviceWorkLimits {
    // A quarter of the thread, and half a second's worth at once after a quiet time.
    std::chrono::microseconds anonymousPerSecond {250'000};
    std::chrono::microseconds anonymousBurst {500'000};
    // Pairing or signing in takes a phone a handful of requests of a millisecond or so.
    std::chrono::microseconds entryPerSecond {100'000};
    std::chrono::microseconds entryBurst {250'000};
    // A phone opens one realtime connection and subscribes at once.
    std::chrono::microseconds handshakePerSecond {100'000};
    std::chrono::microseconds handshakeBurst {250'000};
    // One source may take this part of each: one device, or a crowd behind one address, leaves
    // the rest for the others.
    int sourceShare = 8;
    // A request is counted at least this much, whatever the thread was measured to spend on it:
    // what is not measured with it (handing it over, its row in the request log, written later
    // with others).
    std::chrono::microseconds minimumCost {200};
};

// A piece of work admitted: what it was charged, to be settled once it has run.
struct WorkTicket {
    WorkClass kind = WorkClass::own;
    QString source;
    qint64 chargedUs = 0;
};

// The allowances of DeviceWorkLimits, from any thread. Work is charged what such work has cost
// lately when it is admitted, and the difference to what it really cost when it has run.
//
// No allowance can shut itself: what work is charged when it is admitted is never more than a
// source's allowance holds when full, so a source that waits long enough is always admitted
// however slow the work has been (a stalled or swapping computer); while work is refused, what it
// is expected to cost falls back toward the least with the time that passes (refused work costs
// the thread nothing), and an allowance never owes more than it holds when full.
class DeviceWork {
public:
    DeviceWork(DeviceWorkLimits limits, Clock& clock);

    struct Admission {
        bool admitted = true;
        // Whole seconds until it would be, at least 1.
        int retryAfterSeconds = 0;
        WorkTicket ticket;
    };
    // Charges work of `kind` for `source`; nothing for WorkClass::own.
    Admission admit(WorkClass kind, const QString& source);
    // What admitted work really cost the service's thread.
    void settle(const WorkTicket& ticket, qint64 spentUs);

    // Routes whose requests are WorkClass::entry (a pairing or sign-in post, the pages for them);
    // called from every serving thread.
    void setEntryRoutes(std::function<bool(std::optional<HttpMethod>, const QString& path)> isEntry)
    {
        m_isEntry = std::move(isEntry);
    }
    // Bearer tokens the service issued or found valid; told to forget one it found invalid.
    void vouch(QStringView token);
    // The same for a token as the store keeps it (ServiceStore::hashToken): those issued before
    // the service started.
    void vouchStored(const QByteArray& digest);
    void forget(QStringView token);
    // Whether `token` is one vouched for (and not forgotten since).
    bool vouchedFor(QStringView token) const;
    // The class of an HTTP request from a device on the network.
    WorkClass classify(const ApiRequest& request) const;

private:
    struct Bucket {
        double leftUs = 0;
        qint64 atMs = 0;
    };
    struct Allowance {
        double perMs = 0;
        double capacityUs = 0;
    };
    struct Kind {
        Allowance all;
        Allowance source;
        Bucket total;
        QHash<QString, Bucket> sources;
        SourceTableBound bound;
        // What one piece of this work has cost lately, never more than `source` holds when full;
        // last moved at `estimateAtMs`.
        double estimateUs = 1000;
        qint64 estimateAtMs = 0;
    };
    static void refill(Bucket& bucket, const Allowance& allowance, qint64 nowMs);
    static QByteArray digestOf(QStringView token);
    Kind& kindOf(WorkClass kind);
    // Moves the estimate toward the least a piece of work is charged, for the time it was refused.
    void easeEstimate(Kind& kind, qint64 nowMs) const;

    DeviceWorkLimits m_limits;
    Clock& m_clock;
    std::function<bool(std::optional<HttpMethod>, const QString& path)> m_isEntry;
    std::mutex m_mutex;
    Kind m_entry;
    Kind m_handshake;
    Kind m_anonymous;
    mutable std::mutex m_tokensMutex;
    QSet<QByteArray> m_vouched;
};

} // namespace service
