#pragma once

#include "service/http/source_table.h"

#include <QHash>
#include <QString>
#include <chrono>

class Clock;

namespace service {

// Counts requests per client in fixed windows: up to `limit` in each window, then none until the
// next one starts.
class RateLimiter {
public:
    RateLimiter(int limit, std::chrono::milliseconds window, Clock& clock);

    // Counts one request of `client`; false when it is over the limit.
    bool allow(const QString& client);
    // Whole seconds until `client` may ask again (at least 1).
    int retryAfterSeconds(const QString& client) const;

private:
    struct Window {
        qint64 startMs = 0;
        int count = 0;
    };

    int m_limit;
    qint64 m_windowMs;
    Clock& m_clock;
    QHash<QString, Window> m_windows;
    SourceTableBound m_bound;
};

} // namespace service
