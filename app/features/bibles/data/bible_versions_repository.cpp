/*
 * Asks the service for its Bible versions and turns each JSON object of the reply into a
 * BibleVersion, keeping the reply's order. Request and parsing share one try block, so an
 * unreadable element is reported in the same way as a failed request.
 */
#include "bible_versions_repository.h"

#include "core/log/debug_log.h"
#include "core/services/api_client.h"

#include <QtDebug>

BibleVersionsRepository::BibleVersionsRepository(ApiClient& client, BiblesErrorReporter report)
    : m_client(&client)
    , m_report(std::move(report))
{ }

QCoro::Task<QList<BibleVersion>> BibleVersionsRepository::fetchCloudVersions()
{
    const QString path = QStringLiteral("/api/v1/bible-versions");
    qDebug().noquote() << QLatin1String(LogArea::bibles) + QStringLiteral("GET ") + path
            + QStringLiteral(" \u2026");
    // Kept before the first co_await: the repository may be gone by the time the reply comes.
    ApiClient* client = m_client;
    const BiblesErrorReporter report = m_report;
    try {
        const QJsonArray elements = co_await client->getList(path);
        qDebug().noquote() << QLatin1String(LogArea::bibles)
                + QStringLiteral("cloud returned %1 versions").arg(elements.size());
        QList<BibleVersion> versions;
        for (const QJsonValue& element : elements) {
            // An element that is not an object is skipped, whereas an object with a wrongly typed
            // member throws and loses the list.
            if (element.isObject())
                versions.append(BibleVersion::fromCloudJson(element.toObject()));
        }
        co_return versions;
    } catch (...) {
        // The reporter may be empty; the rethrow below happens either way, so a caller can tell
        // failure from an empty list.
        if (report) {
            report(QStringLiteral("bibles-001"), std::current_exception(),
                QStringLiteral("GET /api/v1/bible-versions cloud sync"));
        }
        throw;
    }
}
