// What the service keeps in memory of its event log while a device without an account fills the
// log: no more than the log itself keeps, whether or not anybody opens the events dashboard.
// The device binds 127.0.0.2 (support/device_sources.h) and sends its requests on kept
// connections, many ahead of their replies, as a flood would. Time is a fake clock: no time-out
// ends a connection and no minute of the limits passes while a test runs.

#include "service/admin/event_aggregates.h"
#include "service/admin/event_stats.h"
#include "service/store/service_store.h"
#include "support/device_sources.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

struct LogMemoryService {
    explicit LogMemoryService(service::TelemetryLimits limits)
        : fixture(optionsWith(clock, limits))
    { }

    static service::LocalServiceOptions optionsWith(
        FakeClock& clock, service::TelemetryLimits limits)
    {
        service::LocalServiceOptions options;
        options.timerClock = &clock;
        options.connectionSourceOf = deviceSourceOf;
        options.telemetry = limits;
        // What the log keeps of a device is measured here, not what it may upload or have the
        // service do.
        options.deviceUploads
            = {.bytesPerSourcePerMinute = 1LL << 40, .bytesInAllPerMinute = 1LL << 40};
        options.deviceWork.anonymousBurst = std::chrono::hours(1);
        options.deviceWork.sourceShare = 1;
        return options;
    }

    service::EventAggregates& aggregates()
    {
        return *fixture.localService().context().eventAggregates;
    }
    qint64 count(const QString& sql)
    {
        return fixture.localService().store().database().queryValue(sql).toLongLong();
    }
    qint64 rowsInTable() { return count(QStringLiteral("SELECT COUNT(*) FROM client_events")); }
    qint64 groupsInTable()
    {
        return count(QStringLiteral(
            "SELECT COUNT(*) FROM (SELECT DISTINCT category, name, provider, model, status "
            "FROM client_events)"));
    }

    // What `from` is answered for `request` sent on a connection of its own: the whole reply.
    QByteArray send(const QString& from, const QByteArray& request)
    {
        DeviceConnection device(from, fixture.localService().port());
        device.socket.write(request);
        EXPECT_TRUE(device.waitClosed());
        return device.received;
    }
    // The body of the administrator's (the fixture's user's) GET of `path`.
    QByteArray adminGet(const QByteArray& path)
    {
        const QByteArray reply = send(QStringLiteral("127.0.0.1"),
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                + fixture.token().toUtf8() + "\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.left(200).constData();
        return reply.mid(reply.indexOf("\r\n\r\n") + 4);
    }
    void makeAdministrator()
    {
        fixture.localService().store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), fixture.user().id);
    }

    FakeClock clock;
    LocalServiceFixture fixture;
};

// A client-events post of one event for each of `names` in `category`, with the fixture's user's
// token when `token` is given; kept open unless `close`.
QByteArray eventsPost(const QByteArrayList& names, const QByteArray& token = {}, bool close = false,
    const QByteArray& category = "c")
{
    QByteArrayList events;
    for (const QByteArray& name : names) {
        events.append(R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":")" + category
            + R"(","name":")" + name + R"("})");
    }
    const QByteArray body = R"({"events":[)" + events.join(',') + "]}";
    return "POST /api/v1/client-events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/json\r\n"
        + (token.isEmpty() ? QByteArray() : "Authorization: Bearer " + token + "\r\n")
        + (close ? "Connection: close\r\n" : "")
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sends `total` copies of `request` from `from` on `connections` kept connections, each with up
// to `ahead` requests sent before their replies, and counts the replies by status. `check` runs
// after every `checkEvery` replies, between turns of the event loop, when no write of the log is
// under way.
struct SentAhead {
    int connections = 4;
    int ahead = 16;
    qint64 total = 0;
    qint64 checkEvery = 5000;
    std::function<void()> check;

    QMap<int, qint64> statuses;
    qint64 answered = 0;

    bool run(const QString& from, quint16 port, const QByteArray& request)
    {
        struct Connection {
            std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
            QByteArray pending;
            qint64 sent = 0;
            qint64 outstanding = 0;
        };
        const qint64 quota = (total + connections - 1) / connections;
        qint64 dueCheck = checkEvery;
        bool lost = false;
        QEventLoop loop;
        std::vector<Connection> sockets(static_cast<size_t>(connections));
        QByteArray batch;
        for (int i = 0; i < ahead; ++i)
            batch += request;
        for (Connection& connection : sockets) {
            QTcpSocket* socket = connection.socket.get();
            const auto sendMore = [&, socket, &connection = connection] {
                const qint64 room = std::min<qint64>(ahead, quota - connection.sent);
                if (room <= 0 || connection.outstanding > ahead / 2)
                    return;
                const qint64 more = std::min<qint64>(room, ahead - connection.outstanding);
                socket->write(batch.left(request.size() * more));
                connection.sent += more;
                connection.outstanding += more;
            };
            QObject::connect(socket, &QTcpSocket::connected, socket, sendMore);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [&] {
                lost = true;
                loop.quit();
            });
            QObject::connect(
                socket, &QTcpSocket::readyRead, socket, [&, socket, sendMore, &at = connection] {
                    at.pending += socket->readAll();
                    for (;;) {
                        const qsizetype headEnd = at.pending.indexOf("\r\n\r\n");
                        if (headEnd < 0)
                            break;
                        const QByteArray head = at.pending.left(headEnd).toLower();
                        const qsizetype field = head.indexOf("\r\ncontent-length:");
                        const qsizetype length = field < 0
                            ? 0
                            : head.mid(field + 17, head.indexOf("\r\n", field + 2) - field - 17)
                                  .trimmed()
                                  .toLongLong();
                        if (at.pending.size() < headEnd + 4 + length)
                            break;
                        ++statuses[at.pending.mid(9, 3).toInt()];
                        at.pending.remove(0, headEnd + 4 + length);
                        --at.outstanding;
                        ++answered;
                    }
                    sendMore();
                    if (check && answered >= dueCheck) {
                        dueCheck += checkEvery;
                        check();
                    }
                    if (answered >= quota * connections)
                        loop.quit();
                });
            socket->bind(QHostAddress(from));
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        // Generous: the replies only stop coming when the service misbehaves. The loop runs
        // without the pauses of a polling wait, which would hold the flood back.
        QTimer::singleShot(int(total / 10) + 60'000, &loop, &QEventLoop::quit);
        loop.exec();
        const bool done = answered >= quota * connections;
        if (!done || lost) {
            ADD_FAILURE() << "answered " << answered << (lost ? ", a connection was closed" : "");
            for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
                ADD_FAILURE() << "status " << it.key() << ": " << it.value();
        }
        return done && !lost;
    }
};

} // namespace

TEST(EventLogMemory, RequestsAnswered401KeepTheAggregatesToWhatTheLogKeeps)
{
    // The log keeps a device's records to its share, deleting its oldest from among the others;
    // or keeps the newest records of all, trimming the oldest. Either way the rows it deletes
    // leave the copy, with no dashboard read to catch up.
    struct Case {
        const char* name;
        service::TelemetryLimits limits;
        qint64 requests;
    };
    const std::vector<Case> cases {
        {"the source's share deletes its oldest",
            {.storedEvents = 1'000'000,
                .anonymousPostsPerMinute = 60,
                .sharedLog = {.bytesPerSource = 256 * 1024, .bytesInAll = 1024 * 1024}},
            200'000},
        {"the log's keep trims its oldest",
            {.storedEvents = 2'000,
                .anonymousPostsPerMinute = 60,
                .sharedLog = {.bytesPerSource = 64 * 1024 * 1024, .bytesInAll = 256 * 1024 * 1024}},
            40'000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LogMemoryService service(test.limits);
        qint64 mostHeld = 0;
        qint64 mostInTable = 0;
        qint64 checks = 0;
        qint64 countedOtherwise = 0;
        SentAhead flood;
        flood.total = test.requests;
        flood.check = [&] {
            const service::EventAggregates::Held held = service.aggregates().held();
            const qint64 inTable = service.rowsInTable();
            mostHeld = std::max(mostHeld, held.rows);
            mostInTable = std::max(mostInTable, inTable);
            if (held.counted != inTable)
                ++countedOtherwise;
            ++checks;
        };
        ASSERT_TRUE(flood.run(QStringLiteral("127.0.0.2"), service.fixture.localService().port(),
            "GET /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n\r\n"));
        EXPECT_EQ(flood.statuses.value(401), test.requests);
        EXPECT_GE(checks, test.requests / flood.checkEvery - 1);
        // The log held its bound: the flood is far past it.
        EXPECT_LT(mostInTable, test.requests / 10);
        // The copy counts what the table holds, and holds little more in memory.
        EXPECT_EQ(countedOtherwise, 0);
        EXPECT_LE(mostHeld, 2 * mostInTable + 2048);
    }
}

TEST(EventLogMemory, GroupsOfDeletedEventsLeaveTheAggregates)
{
    // A device without an account names every event anew; the log keeps few of them, and the
    // copy keeps the groups of no more than those.
    LogMemoryService service({.storedEvents = 1'000'000,
        .anonymousPostsPerMinute = 1 << 30,
        .sharedLog = {.bytesPerSource = 64 * 1024, .bytesInAll = 1024 * 1024}});
    constexpr int kEventsPerBatch = 20;
    qint64 batches = 0;
    const auto nextBatch = [&] {
        QByteArrayList events;
        for (int i = 0; i < kEventsPerBatch; ++i) {
            events.append(R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"c",)"
                          R"("name":"n)"
                + QByteArray::number(batches * kEventsPerBatch + i) + R"("})");
        }
        ++batches;
        const QByteArray body = R"({"events":[)" + events.join(',') + "]}";
        return "POST /api/v1/client-events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
               "application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    qint64 mostGroups = 0;
    qint64 mostGroupsInTable = 0;
    for (int round = 0; round < 100; ++round) {
        QByteArray requests;
        for (int i = 0; i < 20; ++i)
            requests += nextBatch();
        DeviceConnection device(QStringLiteral("127.0.0.2"), service.fixture.localService().port());
        device.socket.write(requests
            + "GET /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Connection: close\r\n\r\n");
        ASSERT_TRUE(device.waitClosed());
        ASSERT_EQ(device.received.count("HTTP/1.1 201 "), 20);
        mostGroups = std::max(mostGroups, service.aggregates().held().groups);
        mostGroupsInTable = std::max(mostGroupsInTable, service.groupsInTable());
    }
    // 40,000 names were logged.
    EXPECT_LT(mostGroupsInTable, 2000);
    EXPECT_LE(mostGroups, 2 * mostGroupsInTable + 2048);
}

TEST(EventLogMemory, StrangersNamesFoldSoTheDashboardStaysSmallWhateverTheLogKeeps)
{
    // The log keeps all 20,000 names a device without an account makes up; what the dashboard's
    // copy holds of them and what its time series sends stop growing after the first few.
    LogMemoryService service({.storedEvents = 1'000'000,
        .anonymousPostsPerMinute = 1 << 30,
        .sharedLog = {.bytesPerSource = 64 * 1024 * 1024, .bytesInAll = 256 * 1024 * 1024}});
    service.makeAdministrator();
    constexpr int kRounds = 10;
    constexpr int kBatchesPerRound = 20;
    constexpr int kEventsPerBatch = 100;
    service::EventAggregates::Held firstRound;
    for (int round = 0; round < kRounds; ++round) {
        QByteArray requests;
        for (int batch = 0; batch < kBatchesPerRound; ++batch) {
            QByteArrayList names;
            for (int i = 0; i < kEventsPerBatch; ++i)
                names.append("x"
                    + QByteArray::number((round * kBatchesPerRound + batch) * kEventsPerBatch + i));
            requests += eventsPost(names, {}, batch + 1 == kBatchesPerRound);
        }
        const QByteArray replies = service.send(QStringLiteral("127.0.0.2"), requests);
        ASSERT_EQ(replies.count("HTTP/1.1 201 "), kBatchesPerRound);
        if (round == 0)
            firstRound = service.aggregates().held();
    }
    ASSERT_EQ(service.count(QStringLiteral("SELECT COUNT(DISTINCT name) FROM client_events")),
        kRounds * kBatchesPerRound * kEventsPerBatch);
    const service::EventAggregates::Held held = service.aggregates().held();
    EXPECT_EQ(held.groups, firstRound.groups);
    EXPECT_LE(held.groupBytes, firstRound.groupBytes);
    EXPECT_LT(held.groupBytes, 512 * 1024);

    // Names the signed-in program and the service itself give keep their own groups after them:
    // three events of an account's own names, three requests the stranger was answered 401.
    const QByteArray token = service.fixture.token().toUtf8();
    QByteArray own;
    for (int i = 0; i < 3; ++i)
        own += eventsPost({"own.first", "own.second"}, token, i == 2);
    ASSERT_EQ(service.send(QStringLiteral("127.0.0.1"), own).count("HTTP/1.1 201 "), 3);
    QByteArray asking;
    for (int i = 0; i < 3; ++i)
        asking += QByteArray("GET /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            + (i == 2 ? "Connection: close\r\n" : "") + "\r\n";
    ASSERT_EQ(service.send(QStringLiteral("127.0.0.2"), asking).count("HTTP/1.1 401 "), 3);

    const qint64 logged = service.rowsInTable();
    const QByteArray series = service.adminGet("/api/v1/admin/events/timeseries?range=24h");
    EXPECT_LT(series.size(), 1024 * 1024);
    qint64 counted = 0;
    QStringList names;
    for (const QJsonValue& value : QJsonDocument::fromJson(series).object()["series"].toArray()) {
        names.append(value["name"].toString());
        for (const QJsonValue& bucket : value["buckets"].toArray())
            counted += bucket["count"].toInteger();
    }
    // Every event is counted, the many under one name.
    EXPECT_EQ(counted, logged);
    EXPECT_TRUE(names.contains(QString::fromLatin1(service::event_stats::kOtherName)))
        << names.join(' ').left(300).toStdString();
    for (const char* kept : {"own.first", "own.second", "roundtrip.notes"})
        EXPECT_TRUE(names.contains(QLatin1String(kept))) << kept;
    QStringList grouped;
    for (const QJsonValue& value :
        QJsonDocument::fromJson(service.adminGet("/api/v1/admin/events/stats"))
            .object()["stats"]
            .toArray())
        grouped.append(value["name"].toString());
    for (const char* kept : {"own.first", "own.second", "roundtrip.notes"})
        EXPECT_TRUE(grouped.contains(QLatin1String(kept))) << kept;
}

TEST(EventLogMemory, AGroupLeavesTheAggregatesWithItsLastRow)
{
    // A device's share holds a few dozen of its records, the oldest going as new ones come: the
    // copy holds the groups of the records left, no more, at every step.
    LogMemoryService service({.storedEvents = 1'000'000,
        .anonymousPostsPerMinute = 1 << 30,
        .sharedLog = {.bytesPerSource = 16 * 1024, .bytesInAll = 1024 * 1024}});
    qint64 next = 0;
    qint64 groupsOtherwise = 0;
    for (int round = 0; round < 40; ++round) {
        QByteArray requests;
        for (int batch = 0; batch < 5; ++batch) {
            QByteArrayList names;
            for (int i = 0; i < 10; ++i)
                names.append("n" + QByteArray::number(next++));
            requests += eventsPost(names, {}, batch == 4);
        }
        ASSERT_EQ(service.send(QStringLiteral("127.0.0.2"), requests).count("HTTP/1.1 201 "), 5);
        if (service.aggregates().held().groups != service.groupsInTable())
            ++groupsOtherwise;
    }
    EXPECT_LT(service.groupsInTable(), 200);
    EXPECT_EQ(groupsOtherwise, 0);
}
