#include "service/http/device_work.h"

#include "platform/time/clock.h"
#include "service/api/api_router.h"
#include "service/store/service_store.h"

#include <algorithm>
#include <cmath>

namespace service {

namespace {

// Tokens vouched for are forgotten all at once past this many: each is vouched for again when the
// routes next find it valid.
constexpr qsizetype maxVouchedTokens = 8192;
// How fast the estimate of a piece of work follows what it costs: over the last few dozen.
constexpr double estimateWeight = 1.0 / 16;
// While work is refused, its estimate halves its way to the least this often: a door shut after
// a slow moment opens again within seconds, however many are refused meanwhile.
constexpr double estimateHalfLifeMs = 1000;

} // namespace

DeviceWork::DeviceWork(DeviceWorkLimits limits, Clock& clock)
    : m_limits(limits)
    , m_clock(clock)
{
    const qint64 nowMs = m_clock.steadyMs();
    const double share = double(std::max(1, m_limits.sourceShare));
    const auto set = [&](Kind& kind, std::chrono::microseconds perSecond,
                         std::chrono::microseconds burst) {
        kind.all = Allowance {.perMs = double(std::max<qint64>(0, perSecond.count())) / 1000.0,
            .capacityUs = double(std::max<qint64>(0, burst.count()))};
        kind.source = Allowance {
            .perMs = kind.all.perMs / share, .capacityUs = kind.all.capacityUs / share};
        kind.total = Bucket {.leftUs = kind.all.capacityUs, .atMs = nowMs};
        kind.estimateUs = std::min(std::max(kind.estimateUs, double(m_limits.minimumCost.count())),
            kind.source.capacityUs);
        kind.estimateAtMs = nowMs;
    };
    set(m_entry, m_limits.entryPerSecond, m_limits.entryBurst);
    set(m_handshake, m_limits.handshakePerSecond, m_limits.handshakeBurst);
    set(m_anonymous, m_limits.anonymousPerSecond, m_limits.anonymousBurst);
}

DeviceWork::Kind& DeviceWork::kindOf(WorkClass kind)
{
    switch (kind) {
    case WorkClass::entry:
        return m_entry;
    case WorkClass::handshake:
        return m_handshake;
    default:
        return m_anonymous;
    }
}

void DeviceWork::easeEstimate(Kind& kind, qint64 nowMs) const
{
    const double least = std::min(double(m_limits.minimumCost.count()), kind.source.capacityUs);
    const double elapsedMs = double(std::max<qint64>(0, nowMs - kind.estimateAtMs));
    kind.estimateUs
        = least + (kind.estimateUs - least) * std::exp2(-elapsedMs / estimateHalfLifeMs);
    kind.estimateAtMs = nowMs;
}

void DeviceWork::refill(Bucket& bucket, const Allowance& allowance, qint64 nowMs)
{
    const double gained = double(std::max<qint64>(0, nowMs - bucket.atMs)) * allowance.perMs;
    bucket.leftUs = std::min(allowance.capacityUs, bucket.leftUs + gained);
    bucket.atMs = nowMs;
}

DeviceWork::Admission DeviceWork::admit(WorkClass kind, const QString& source)
{
    if (kind == WorkClass::own)
        return {};
    const std::lock_guard lock(m_mutex);
    Kind& of = kindOf(kind);
    const qint64 nowMs = m_clock.steadyMs();
    auto found = of.sources.find(source);
    if (found == of.sources.end()) {
        // A source whose allowance is full again holds nobody back and is forgotten.
        of.bound.makeRoom(
            of.sources,
            [&](const Bucket& bucket) {
                return bucket.leftUs + double(nowMs - bucket.atMs) * of.source.perMs
                    >= of.source.capacityUs;
            },
            [](const Bucket& bucket) { return bucket.atMs; });
        found = of.sources.insert(source, Bucket {.leftUs = of.source.capacityUs, .atMs = nowMs});
    }
    Bucket& own = *found;
    refill(own, of.source, nowMs);
    refill(of.total, of.all, nowMs);
    // Never more than a full allowance holds: a source that waited long enough is admitted.
    const double cost = std::min(of.estimateUs, of.source.capacityUs);
    // An allowance of nothing is one the service was set up with, not one it came to.
    const bool none = of.source.capacityUs <= 0 || of.source.perMs <= 0;
    if (none || own.leftUs < cost || of.total.leftUs < cost) {
        easeEstimate(of, nowMs);
        // Until both would hold it; an allowance smaller than the cost waits until it is full.
        const auto secondsUntil = [cost](const Bucket& bucket, const Allowance& allowance) {
            const double missing = std::min(cost, allowance.capacityUs) - bucket.leftUs;
            return missing <= 0 ? 0.0 : missing / std::max(allowance.perMs, 1e-9) / 1000.0;
        };
        const double seconds
            = std::max(secondsUntil(own, of.source), secondsUntil(of.total, of.all));
        return Admission {.admitted = false,
            .retryAfterSeconds = std::max(1, int(std::ceil(std::min(seconds, 3600.0)))),
            .ticket = {}};
    }
    own.leftUs -= cost;
    of.total.leftUs -= cost;
    return Admission {.admitted = true,
        .retryAfterSeconds = 0,
        .ticket = WorkTicket {.kind = kind, .source = source, .chargedUs = qint64(cost)}};
}

void DeviceWork::settle(const WorkTicket& ticket, qint64 spentUs)
{
    if (ticket.kind == WorkClass::own)
        return;
    const std::lock_guard lock(m_mutex);
    Kind& of = kindOf(ticket.kind);
    const double spent = double(std::max<qint64>(spentUs, m_limits.minimumCost.count()));
    const double owed = double(ticket.chargedUs) - spent;
    // What a piece of work overran is owed, up to what the allowance holds when full: one slow
    // moment shuts no door for longer than the allowance takes to fill twice.
    const auto pay = [owed](Bucket& bucket, const Allowance& allowance) {
        bucket.leftUs
            = std::clamp(bucket.leftUs + owed, -allowance.capacityUs, allowance.capacityUs);
    };
    pay(of.total, of.all);
    if (const auto found = of.sources.find(ticket.source); found != of.sources.end())
        pay(*found, of.source);
    of.estimateUs += (std::min(spent, of.source.capacityUs) - of.estimateUs) * estimateWeight;
    of.estimateAtMs = m_clock.steadyMs();
}

QByteArray DeviceWork::digestOf(QStringView token)
{
    return ServiceStore::hashToken(token);
}

void DeviceWork::vouch(QStringView token)
{
    vouchStored(digestOf(token));
}

void DeviceWork::vouchStored(const QByteArray& digest)
{
    const std::lock_guard lock(m_tokensMutex);
    if (m_vouched.size() >= maxVouchedTokens && !m_vouched.contains(digest))
        m_vouched.clear();
    m_vouched.insert(digest);
}

void DeviceWork::forget(QStringView token)
{
    const QByteArray digest = digestOf(token);
    const std::lock_guard lock(m_tokensMutex);
    m_vouched.remove(digest);
}

bool DeviceWork::vouchedFor(QStringView token) const
{
    const QByteArray digest = digestOf(token);
    const std::lock_guard lock(m_tokensMutex);
    return m_vouched.contains(digest);
}

WorkClass DeviceWork::classify(const ApiRequest& request) const
{
    if (const std::optional<QString> token = bearerTokenOf(request)) {
        const QByteArray digest = digestOf(*token);
        const std::lock_guard lock(m_tokensMutex);
        if (m_vouched.contains(digest))
            return WorkClass::own;
    }
    if (m_isEntry && m_isEntry(request.method, request.path))
        return WorkClass::entry;
    return WorkClass::anonymous;
}

} // namespace service
