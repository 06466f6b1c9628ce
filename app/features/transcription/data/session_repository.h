#pragma once

#include "features/transcription/models/multi_device_conflict.h"
#include "features/transcription/models/started_session.h"

#include <QCoroTask>
#include <QString>
#include <stdexcept>

class ApiClient;

// A start reply that does not describe a session: nothing may be stored from it.
class InvalidSessionReply : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service's transcription sessions. Cheap to make: one is made for each use.
class SessionRepository {
public:
    static constexpr int kEndAttempts = 3;

    explicit SessionRepository(ApiClient& api)
        : m_api(api)
    { }

    // Throws MultiDeviceConflict when another device runs a session (a 409 with an object
    // body), InvalidSessionReply for a reply without a valid session, id or start, and every
    // other failure as it came (429: the monthly quota is used up).
    QCoro::Task<StartedSession> start(QString deviceLabel, bool forceTakeover = false);

    // Up to three attempts, 0.5 s and then 1 s apart on the client's clock; rethrows the last
    // failure.
    QCoro::Task<SessionUsage> end(QString reason, QString sessionId);

private:
    ApiClient& m_api;
};
