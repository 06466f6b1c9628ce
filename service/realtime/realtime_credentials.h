#pragma once

#include <QString>

namespace service {

class ServiceStore;

// The realtime endpoint's application key and signing secret. Made once, at the first start
// with a new data file, and kept in the store so that signatures handed out before a restart
// still hold after it. The key is public (it is in every socket address); the secret never
// leaves the service.
struct RealtimeCredentials {
    QString key;
    QString secret;

    static RealtimeCredentials loadOrCreate(ServiceStore& store);
};

// Key + ":" + the lower-case hex HMAC-SHA256 of socket id + ":" + channel under the secret.
QString realtimeSignature(
    const RealtimeCredentials& credentials, const QString& socketId, const QString& channel);

} // namespace service
