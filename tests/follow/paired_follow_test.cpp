// A phone paired by a code follows the live picture over the realtime endpoint with its
// follow-only token: it hears the live state and the preferences and nothing else, may only ask
// for them, and revoking it ends its connection.

#include "features/follow/models/follow_events.h"
#include "features/follow/services/follow_publisher.h"
#include "features/verses/providers/verses_controller.h"
#include "follow_device.h"
#include "service/realtime/realtime_server.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QWebSocket>
#include <gtest/gtest.h>

namespace {

// The follow page's side of the realtime endpoint, frame by frame.
struct PairedPhone {
    QJsonObject waitFor(const QString& event)
    {
        QJsonObject found;
        waitUntil([&] {
            for (const QJsonObject& frame : std::as_const(frames)) {
                if (frame["event"].toString() == event) {
                    found = frame;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    QStringList events() const
    {
        QStringList names;
        for (const QJsonObject& frame : frames)
            names.append(frame["event"].toString());
        return names;
    }
    void send(const QJsonObject& frame)
    {
        socket.sendTextMessage(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    }

    QWebSocket socket;
    QList<QJsonObject> frames;
    bool closed = false;
};

QJsonObject dataOf(const QJsonObject& frame)
{
    const QJsonValue data = frame["data"];
    return data.isString() ? QJsonDocument::fromJson(data.toString().toUtf8()).object()
                           : data.toObject();
}

} // namespace

TEST(PairedFollow, APairedPhoneFollowsTheLiveVerseOnlyAndIsCutWhenRevoked)
{
    LocalServiceFixture service;
    FollowDevice presenter(service.baseUrl(), service.token());
    ASSERT_TRUE(presenter.signIn());
    ASSERT_TRUE(presenter.startPrefsPublisher());
    FollowPublisher publisher(presenter.container);
    runTask(publisher.start());
    QNetworkAccessManager network;

    // Pairing, as the program and then the phone's page do it.
    const HttpResult issued = runTask(sendHttp(network, "POST",
        service.url("/api/v1/follow/pairing-codes"), {}, jsonHeaders(service.token())));
    ASSERT_EQ(issued.status, 201);
    const HttpResult paired = runTask(sendHttp(network, "POST", service.url("/api/v1/follow/pair"),
        QJsonDocument(QJsonObject {{"code", issued.json()["code"]}}).toJson(), jsonHeaders()));
    ASSERT_EQ(paired.status, 201) << paired.body.toStdString();
    const QString token = paired.json()["token"].toString();
    const QString channel = paired.json()["channel"].toString();
    EXPECT_EQ(channel, presenter.channel());

    const HttpResult config = runTask(
        sendHttp(network, "GET", service.url("/api/v1/config/realtime"), {}, jsonHeaders(token)));
    ASSERT_EQ(config.status, 200);
    PairedPhone phone;
    QObject::connect(&phone.socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
        phone.frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&phone.socket, &QWebSocket::disconnected, [&] { phone.closed = true; });
    phone.socket.open(QUrl(QString("ws://%1:%2/app/%3?protocol=7")
                               .arg(config.json()["host"].toString())
                               .arg(config.json()["port"].toInt())
                               .arg(config.json()["key"].toString())));
    const QString socketId
        = dataOf(phone.waitFor("pusher:connection_established"))["socket_id"].toString();
    ASSERT_FALSE(socketId.isEmpty());
    const HttpResult auth = runTask(sendHttp(network, "POST",
        service.url("/api/v1/broadcasting/auth"),
        QJsonDocument(QJsonObject {{"socket_id", socketId}, {"channel_name", channel}}).toJson(),
        jsonHeaders(token)));
    ASSERT_EQ(auth.status, 200) << auth.body.toStdString();
    phone.send({{"event", "pusher:subscribe"},
        {"data", QJsonObject {{"channel", channel}, {"auth", auth.json()["auth"]}}}});
    ASSERT_FALSE(phone.waitFor("pusher_internal:subscription_succeeded").isEmpty());

    // The live verse reaches the phone within the publisher's coalescing window.
    VersesController& verses = presenter.container.read(versesControllerProvider);
    runTask(verses.presentRef("Genesis", 1, 1));
    presenter.clock.advance(FollowPublisher::kCoalesce);
    const QJsonObject live = dataOf(phone.waitFor(FollowEvents::kLiveState));
    EXPECT_EQ(live["verse"]["text"].toString(), "In the beginning");

    // A transcript line and a kick are for the user's own devices; the phone hears the next
    // live change, which came after them, and not them.
    presenter.client()->emitEvent(channel, FollowEvents::kTranscriptLine, {{"text", "secret"}});
    presenter.client()->emitEvent(channel, FollowEvents::kSessionKicked, {});
    runTask(verses.presentRef("Genesis", 1, 3));
    presenter.clock.advance(FollowPublisher::kCoalesce);
    ASSERT_TRUE(waitUntil([&] {
        const QJsonObject last = dataOf(phone.frames.last());
        return last["verse"]["text"].toString() == "And God said";
    }));
    EXPECT_FALSE(phone.events().contains(FollowEvents::kTranscriptLine));
    EXPECT_FALSE(phone.events().contains(FollowEvents::kSessionKicked));

    // It may ask for the state, but may not put anything live.
    ChannelLog heard(presenter.client()->subscribe(channel));
    phone.send({{"event", FollowEvents::kLiveState}, {"channel", channel},
        {"data", QJsonObject {{"liveBg", "black"}}}});
    ASSERT_FALSE(phone.waitFor("pusher:error").isEmpty());
    phone.send({{"event", FollowEvents::kRequestState}, {"channel", channel}, {"data", "{}"}});
    ASSERT_TRUE(waitUntil([&] { return !heard.named(FollowEvents::kRequestState).isEmpty(); }));
    EXPECT_TRUE(heard.named(FollowEvents::kLiveState).isEmpty());

    // Revoked from the program: its connection ends at once and its token is dead.
    const HttpResult devices = runTask(sendHttp(
        network, "GET", service.url("/api/v1/follow/devices"), {}, jsonHeaders(service.token())));
    const QJsonArray list = devices.json()["data"].toArray();
    ASSERT_EQ(list.size(), 1);
    const HttpResult revoked = runTask(sendHttp(network, "DELETE",
        service.url(QString("/api/v1/follow/devices/%1").arg(list[0]["id"].toInteger())), {},
        jsonHeaders(service.token())));
    EXPECT_EQ(revoked.status, 204);
    ASSERT_TRUE(waitUntil([&] { return phone.closed; }));
    EXPECT_EQ(int(phone.socket.closeCode()), 4009);
    EXPECT_TRUE(presenter.client()->isSubscribed(channel)) << "the program's own connection stays";
}
