#pragma once

#include "features/verses/models/passage_match.h"

#include <QCoroTask>
#include <QList>
#include <QString>

class ApiClient;

// The service's two passage look-ups, of the same shape: a quick full-text one and a slower
// server one that also reads references. Made for each operation around the one ApiClient.
// Failures of the call, and a reply member of the wrong kind, reach the caller.
class PassageRepository {
public:
    explicit PassageRepository(ApiClient& api)
        : m_api(&api)
    { }

    QCoro::Task<QList<PassageMatch>> lookup(const QString& query) const;
    QCoro::Task<QList<PassageMatch>> lookupFts(const QString& query) const;

private:
    ApiClient* m_api;
};
