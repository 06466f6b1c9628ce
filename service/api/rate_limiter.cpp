#include "service/api/rate_limiter.h"

#include "platform/time/clock.h"

namespace service {

namespace {

// Clients seen in the current window are all that is kept; past this many, finished windows
// are forgotten.
constexpr qsizetype pruneAbove = 1024;

} // namespace

RateLimiter::RateLimiter(int limit, std::chrono::milliseconds window, Clock& clock)
    : m_limit(limit)
    , m_windowMs(window.count())
    , m_clock(clock)
{ }

bool RateLimiter::allow(const QString& client)
{
    const qint64 nowMs = m_clock.steadyMs();
    if (m_windows.size() > pruneAbove) {
        m_windows.removeIf(
            [&](const auto& entry) { return nowMs - entry.value().startMs >= m_windowMs; });
    }
    Window& window = m_windows[client];
    if (window.count == 0 || nowMs - window.startMs >= m_windowMs)
        window = Window {.startMs = nowMs, .count = 0};
    if (window.count >= m_limit)
        return false;
    ++window.count;
    return true;
}

int RateLimiter::retryAfterSeconds(const QString& client) const
{
    const auto found = m_windows.constFind(client);
    if (found == m_windows.cend())
        return 1;
    const qint64 leftMs = found->startMs + m_windowMs - m_clock.steadyMs();
    return int(std::max<qint64>(1, (leftMs + 999) / 1000));
}

} // namespace service
