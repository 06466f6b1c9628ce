#pragma once

#include "service/http/source_table.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

class Clock;

namespace service {

// What devices on the network without an account (anonymous callers, and paired devices with
// their follow-only tokens) may upload to the routes: bytes of request bodies, refilled steadily
// up to a minute's worth, for each source and for all of them together. Every body the routes
// read is parsed, and most are stored, on the service's one thread, which also serves the
// operator; this bounds that work whatever the number of devices or of their posts. What a
// device legitimately posts (pairing, sign-in, channel authorisations) is well under a kilobyte
// a time. This computer's own clients are not held to it.
struct DeviceUploadLimits {
    qint64 bytesPerSourcePerMinute = 256 * 1024;
    qint64 bytesInAllPerMinute = 4 * 1024 * 1024;
};

class UploadAllowance {
public:
    UploadAllowance(DeviceUploadLimits limits, Clock& clock);

    struct Verdict {
        bool allowed = true;
        // The body is larger than a source may ever send at once.
        bool tooLarge = false;
        // Whole seconds until it would fit (at least 1).
        int retryAfterSeconds = 0;
    };
    // Takes `bytes` from `source`'s allowance and from the whole, or from neither.
    Verdict take(const QString& source, qint64 bytes);

private:
    struct Bucket {
        double left = 0;
        qint64 atMs = 0;
    };
    // Refills `bucket` up to `capacity` for the time since it was last looked at.
    static void refill(Bucket& bucket, double capacity, qint64 nowMs);
    static int secondsUntil(const Bucket& bucket, double capacity, qint64 bytes);

    DeviceUploadLimits m_limits;
    Clock& m_clock;
    Bucket m_all;
    QHash<QString, Bucket> m_sources;
    SourceTableBound m_bound;
};

} // namespace service
