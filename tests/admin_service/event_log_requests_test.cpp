#include "service/admin/event_log.h"
#include "service/api/api_router.h"
#include "service/store/service_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Each answered request is logged with {"method", "path", "status"} as its metadata, exactly
// as a JSON document of them reads, whatever the path holds.
TEST(EventLogRequests, TheMetadataIsTheJsonOfMethodPathAndStatus)
{
    const QString paths[] = {
        QStringLiteral("/api/v1/user"),
        QStringLiteral("/api/v1/notes/\"quoted\"\\back\\slash"),
        QStringLiteral("/api/v1/x/%1%2%3%4")
            .arg(QChar(0x01), QChar('\t'), QChar(0x1f), QChar(0x7f)),
        QStringLiteral("/api/v1/songs/Wer nur den lieben Gott läßt walten/€/") + QChar(0xd83c)
            + QChar(0xdfb5),
        QStringLiteral("/api/v1/lone/") + QChar(0xd800) + QStringLiteral("/") + QChar(0xdc00),
        QString(),
    };
    service::ServiceStore store {QString()};
    service::EventLog log(store, nullptr, 100);
    std::vector<service::HandledRequest> requests;
    for (const QString& path : paths)
        requests.push_back(service::HandledRequest {.pattern = QStringLiteral("/api/v1/{any}"),
            .method = service::HttpMethod::Patch,
            .path = path,
            .status = 422,
            .durationMs = 3,
            .userId = 0,
            .userAgent = {}});
    log.recordRequests(requests);

    auto rows = store.database().statement(
        QStringLiteral("SELECT metadata FROM client_events ORDER BY id"));
    for (const QString& path : paths) {
        ASSERT_TRUE(rows.step());
        const QByteArray expected = QJsonDocument(
            QJsonObject {{"method", "PATCH"}, {"path", path},
                {"status", 422}}).toJson(QJsonDocument::Compact);
        EXPECT_EQ(rows.columnText(0).toUtf8(), expected) << path.toStdString();
    }
    EXPECT_FALSE(rows.step());
}

} // namespace
