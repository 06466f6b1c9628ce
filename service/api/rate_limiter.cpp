#include "service/api/rate_limiter.h"

#include "platform/time/clock.h"

namespace service {

RateLimiter::RateLimiter(int limit, std::chrono::milliseconds window, Clock& clock)
    : m_limit(limit)
    , m_windowMs(window.count())
    , m_clock(clock)
{ }

bool RateLimiter::allow(const QString& client)
{
    const qint64 nowMs = m_clock.steadyMs();
    // Clients seen in the current window are all that is kept, the most lately started of
    // them past the table's cap.
    if (!m_windows.contains(client)) {
        m_bound.makeRoom(
            m_windows, [&](const Window& window) { return nowMs - window.startMs >= m_windowMs; },
            [](const Window& window) { return window.startMs; });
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
