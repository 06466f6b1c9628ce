/*
 * Checks that an event log keeps what it is given and hands it back unchanged. The first test
 * passes handled requests to the log and reads the metadata column by SQL, to compare it byte for
 * byte with Qt's own JSON writer. The second appends batches and compares the returned objects
 * with what the log lists afterwards. Each test has its own store and a limit above the number of
 * records it writes, so that trimming takes no part.
 */
#include "service/admin/event_log.h"
#include "service/api/api_router.h"
#include "service/store/service_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Each answered request is logged with {"method", "path", "status"} as its metadata, exactly
// as a JSON document of them reads, whatever the path holds.
TEST(EventLogRequests, TheMetadataIsTheJsonOfMethodPathAndStatus)
{
    // Covers text that a JSON writer has to treat with care: quotes and backslashes, control
    // characters, a surrogate pair (0xd83c 0xdfb5 is U+1F3B5), surrogates without their partner,
    // and a null string.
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
    // One row per path and no more: a further step must find nothing.
    EXPECT_FALSE(rows.step());
}

// Records stored together come back from the log as they were announced: the same ids, in
// order, each with its own values, however many there are.
TEST(EventLogRequests, RecordsStoredTogetherKeepTheirIdsAndValues)
{
    service::ServiceStore store {QString()};
    service::EventLog log(store, nullptr, 1000);
    log.append(service::LogEntry {.category = QStringLiteral("api_call"), .name = "first"});
    for (const int count : {1, 2, 37, 64}) {
        std::vector<service::LogEntry> entries;
        // The two remainders give every mix of set and unset values: i = 0 has both, 1 neither, 2
        // only the status, 3 only the duration.
        for (int i = 0; i < count; ++i)
            entries.push_back(service::LogEntry {.category = QStringLiteral("api_call"),
                .name = QStringLiteral("e%1.%2").arg(count).arg(i),
                .durationMs = i % 3 == 0 ? std::optional<qint64>(i) : std::nullopt,
                .status = i % 2 == 0 ? std::optional(QStringLiteral("success")) : std::nullopt,
                .metadata = QJsonObject {{"i", i}}});
        const std::vector<QJsonObject> announced = log.append(entries);
        ASSERT_EQ(announced.size(), size_t(count));
        const QJsonArray listed = log.newest(count);
        for (int i = 0; i < count; ++i) {
            // newest() lists the latest record first, so the index runs backwards: with count 37,
            // entry 0 is at 36 and entry 36 at 0.
            const QJsonObject stored = listed[count - 1 - i].toObject();
            SCOPED_TRACE(QStringLiteral("%1 of %2").arg(i).arg(count).toStdString());
            EXPECT_EQ(announced[size_t(i)], stored);
            EXPECT_EQ(stored["name"].toString(), entries[size_t(i)].name);
            EXPECT_EQ(stored["metadata"].toObject()["i"].toInt(), i);
            EXPECT_EQ(stored["duration_ms"].isNull(), i % 3 != 0);
            EXPECT_EQ(stored["status"].isNull(), i % 2 != 0);
        }
    }
}

} // namespace
