#include "service/api/upload_allowance.h"

#include "platform/time/clock.h"

#include <algorithm>
#include <cmath>

namespace service {

namespace {

constexpr double msPerMinute = 60'000.0;
// What a person's device posts to pair or sign in is far smaller; such a body is held to its
// source's allowance alone, so devices flooding the shared one cannot keep a phone from pairing
// or a person from signing in. It still counts against the whole.
constexpr qint64 smallBodyBytes = 4 * 1024;

} // namespace

UploadAllowance::UploadAllowance(DeviceUploadLimits limits, Clock& clock)
    : m_limits(limits)
    , m_clock(clock)
{
    m_all = Bucket {.left = double(m_limits.bytesInAllPerMinute), .atMs = m_clock.steadyMs()};
}

void UploadAllowance::refill(Bucket& bucket, double capacity, qint64 nowMs)
{
    const double gained = double(std::max<qint64>(0, nowMs - bucket.atMs)) * capacity / msPerMinute;
    bucket.left = std::min(capacity, bucket.left + gained);
    bucket.atMs = nowMs;
}

int UploadAllowance::secondsUntil(const Bucket& bucket, double capacity, qint64 bytes)
{
    const double missing = double(bytes) - bucket.left;
    const double seconds = missing / capacity * msPerMinute / 1000.0;
    return std::max(1, int(std::ceil(seconds)));
}

UploadAllowance::Verdict UploadAllowance::take(const QString& source, qint64 bytes)
{
    const double perSource = double(std::max<qint64>(1, m_limits.bytesPerSourcePerMinute));
    const double inAll = double(std::max<qint64>(1, m_limits.bytesInAllPerMinute));
    if (double(bytes) > std::min(perSource, inAll))
        return Verdict {.allowed = false, .tooLarge = true, .retryAfterSeconds = 0};
    const qint64 nowMs = m_clock.steadyMs();
    auto found = m_sources.find(source);
    if (found == m_sources.end()) {
        // Sources are forgotten once their allowance is full again; past the table's cap, those
        // seen least lately too (they start full again). The shared allowance still holds them
        // all.
        m_bound.makeRoom(
            m_sources,
            [&](const Bucket& bucket) {
                return double(nowMs - bucket.atMs) * perSource / msPerMinute + bucket.left
                    >= perSource;
            },
            [](const Bucket& bucket) { return bucket.atMs; });
        found = m_sources.insert(source, Bucket {.left = perSource, .atMs = nowMs});
    }
    Bucket& own = *found;
    refill(own, perSource, nowMs);
    refill(m_all, inAll, nowMs);
    if (own.left < double(bytes))
        return Verdict {.allowed = false, .retryAfterSeconds = secondsUntil(own, perSource, bytes)};
    if (bytes > smallBodyBytes && m_all.left < double(bytes))
        return Verdict {.allowed = false, .retryAfterSeconds = secondsUntil(m_all, inAll, bytes)};
    own.left -= double(bytes);
    m_all.left = std::max(0.0, m_all.left - double(bytes));
    return Verdict {};
}

} // namespace service
