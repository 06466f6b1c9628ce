#pragma once

#include "features/bibles/models/bible_version.h"
#include "features/bibles/services/bibles_error_reporter.h"

#include <QCoroTask>
#include <QList>

class ApiClient;

// The Bible versions the service offers ("cloud" versions).
class BibleVersionsRepository {
public:
    BibleVersionsRepository(ApiClient& client, BiblesErrorReporter report);

    // GET /api/v1/bible-versions. Any failure is reported ("bibles-001") and then thrown on.
    QCoro::Task<QList<BibleVersion>> fetchCloudVersions();

private:
    ApiClient* m_client;
    BiblesErrorReporter m_report;
};
