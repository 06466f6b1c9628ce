#include "service/local_service.h"
#include "service/store/service_store.h"
#include "service/stt/local_stt_server.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/fake_clock.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtMath>
#include <memory>
#include <vector>

// The speech port as an attacker meets it: many streams at once, idle connections, and more
// streams than an account or the service may hold.
namespace {

constexpr int sttWaitMs = 20000;

// A speech socket of the test, with what the service sent and how it closed.
struct SpeechClient {
    QWebSocket socket;
    QList<QJsonObject> frames;
    bool connected = false;
    bool closed = false;

    SpeechClient()
    {
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }

    void open(LocalServiceFixture& fixture, const QString& key)
    {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("bearer"), key});
        socket.open(QNetworkRequest(QUrl(fixture.localService().sttBaseUrl()
                        + "/v1/listen?encoding=linear16&sample_rate=16000&channels=1")),
            options);
    }
    bool waitUntilSettled()
    {
        return QTest::qWaitFor([this] { return connected || closed; }, sttWaitMs);
    }
    bool isOpen() const { return connected && !closed; }
};

QString sttKeyFor(
    LocalServiceFixture& fixture, QNetworkAccessManager& network, const QString& token)
{
    const HttpResult reply = runTask(
        sendHttp(network, "GET", fixture.url("/api/v1/config/stt-key"), {}, jsonHeaders(token)));
    return reply.json()["key"].toString();
}

// One second of a wavering tone: something for the recogniser to work on.
QByteArray oneSecondOfTone(int voice)
{
    QByteArray samples(16000 * 2, Qt::Uninitialized);
    auto* data = reinterpret_cast<qint16*>(samples.data());
    for (int i = 0; i < 16000; ++i)
        data[i] = qint16(6000 * qSin(i * (0.03 + 0.004 * voice) + qSin(i * 0.001) * 3));
    return samples;
}

} // namespace

// Each PocketSphinx stream decodes on a thread of its own; many made and ended at once must
// leave the heap whole (run it under the address sanitizer preset).
TEST(SttServerStreams, ManyConcurrentRecognisingStreamsEndCleanly)
{
    if (!service::PocketSphinxStream::isAvailable())
        GTEST_SKIP() << "needs PocketSphinx (scripts/setup installs it)";
    constexpr int streams = 10;
    service::LocalServiceOptions options;
    options.stt = {.engine = service::SttEngine::pocketSphinx,
        .maxStreamsPerUser = streams,
        .maxStreams = streams};
    LocalServiceFixture fixture(std::move(options));
    QNetworkAccessManager network;

    std::vector<std::unique_ptr<SpeechClient>> clients;
    for (int i = 0; i < streams; ++i) {
        clients.push_back(std::make_unique<SpeechClient>());
        clients.back()->open(fixture, sttKeyFor(fixture, network, fixture.token()));
    }
    for (int i = 0; i < streams; ++i) {
        ASSERT_TRUE(clients[i]->waitUntilSettled());
        ASSERT_TRUE(clients[i]->isOpen()) << i;
    }
    for (int i = 0; i < streams; ++i) {
        const QByteArray audio = oneSecondOfTone(i);
        for (qsizetype at = 0; at < audio.size(); at += 3200)
            clients[i]->socket.sendBinaryMessage(audio.mid(at, 3200));
        clients[i]->socket.sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
    }
    for (int i = 0; i < streams; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clients[i]->closed; }, 60000));
        ASSERT_FALSE(clients[i]->frames.isEmpty());
        EXPECT_EQ(clients[i]->frames.last()["type"], "Metadata");
        EXPECT_EQ(clients[i]->frames.last()["duration"].toDouble(), 1.0);
        EXPECT_EQ(clients[i]->socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.localService().stt().openStreams() == 0; }));
    // A second round on the threads the first left behind.
    SpeechClient again;
    again.open(fixture, sttKeyFor(fixture, network, fixture.token()));
    ASSERT_TRUE(again.waitUntilSettled());
    EXPECT_TRUE(again.isOpen());
}

TEST(SttServerConnections, IdleConnectionsTimeOutAndTakeOnlyTheirShareOfTheBudget)
{
    using namespace std::chrono_literals;
    FakeClock clock;
    service::LocalServiceOptions options;
    options.timerClock = &clock;
    options.http.requestHeadTimeout = 1s;
    options.http.bodyStallTimeout = 5s;
    // A share of two speech connections.
    options.http.maxConnections = 2 * service::LocalSttServer::kConnectionBudgetShare;
    LocalServiceFixture fixture(std::move(options));
    service::LocalService& local = fixture.localService();
    QNetworkAccessManager network;

    // Two connections that never say a word fill the speech port's share; a third is turned
    // away at once, while the HTTP API still has its own.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, local.stt().port());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return local.stt().openConnections() == 2; }, sttWaitMs));
    EXPECT_EQ(local.openConnections(), 2);
    QTcpSocket turnedAway;
    QByteArray refusal;
    QObject::connect(&turnedAway, &QTcpSocket::readyRead, [&] { refusal += turnedAway.readAll(); });
    turnedAway.connectToHost(QHostAddress::LocalHost, local.stt().port());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return turnedAway.state() == QAbstractSocket::UnconnectedState; }, sttWaitMs));
    EXPECT_TRUE(refusal.startsWith("HTTP/1.1 503")) << refusal.constData();
    EXPECT_EQ(runTask(sendHttp(network, "GET", fixture.url("/api/v1/user"), {},
                          jsonHeaders(fixture.token())))
                  .status,
        200);

    // The handshake time-out closes them.
    clock.advance(999);
    EXPECT_EQ(silent[0]->state(), QAbstractSocket::ConnectedState);
    clock.advance(1);
    for (auto& socket : silent)
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return socket->state() == QAbstractSocket::UnconnectedState; }, sttWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return local.stt().openConnections() == 0; }, sttWaitMs));

    // An open stream that sends nothing is closed after the stall time-out; one that keeps
    // itself alive stays.
    SpeechClient quiet;
    SpeechClient talking;
    quiet.open(fixture, sttKeyFor(fixture, network, fixture.token()));
    talking.open(fixture, sttKeyFor(fixture, network, fixture.token()));
    ASSERT_TRUE(quiet.waitUntilSettled() && talking.waitUntilSettled());
    ASSERT_TRUE(quiet.isOpen() && talking.isOpen());
    // Past the handshake time-out: a stream is no longer held to it.
    for (int second = 0; second < 4; ++second) {
        talking.socket.sendTextMessage(QStringLiteral(R"({"type":"KeepAlive"})"));
        const qint64 before = local.stt().audioBytes();
        talking.socket.sendBinaryMessage(QByteArray(320, '\0'));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return local.stt().audioBytes() == before + 320; }, sttWaitMs));
        clock.advance(1000);
    }
    EXPECT_TRUE(quiet.isOpen());
    clock.advance(1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quiet.closed; }, sttWaitMs));
    EXPECT_EQ(quiet.socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_TRUE(talking.isOpen());
    talking.socket.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return local.openConnections() == 0; }, sttWaitMs));
    EXPECT_EQ(local.stt().openConnections(), 0);
}

TEST(SttServerStreams, StreamsOverTheLimitsAreClosedWithTheirReason)
{
    service::LocalServiceOptions options;
    options.stt = {.maxStreamsPerUser = 2, .maxStreams = 3};
    LocalServiceFixture fixture(std::move(options));
    service::LocalService& local = fixture.localService();
    QNetworkAccessManager network;
    service::NewAccount second;
    second.firstName = QStringLiteral("Second");
    second.lastName = QStringLiteral("User");
    second.email = QStringLiteral("second@orlinde.local");
    const qint64 secondId = local.store().createAccount(second).id;
    const QString secondToken = local.store().issueToken(secondId).plainText;

    std::vector<std::unique_ptr<SpeechClient>> clients;
    // reason: empty when the stream opens.
    auto openFor = [&](const QString& token) {
        clients.push_back(std::make_unique<SpeechClient>());
        SpeechClient& client = *clients.back();
        const int before = local.stt().openStreams();
        client.open(fixture, sttKeyFor(fixture, network, token));
        // A refused stream is closed right after it opens.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return client.closed || local.stt().openStreams() > before; }, sttWaitMs));
        return client.closed ? client.socket.closeReason() : QString();
    };
    const QString userLimit = QString::fromUtf8(service::LocalSttServer::kUserStreamLimitReason);
    const QString serviceLimit
        = QString::fromUtf8(service::LocalSttServer::kServiceStreamLimitReason);

    EXPECT_EQ(openFor(fixture.token()), "");
    EXPECT_EQ(openFor(fixture.token()), "");
    EXPECT_EQ(openFor(fixture.token()), userLimit);
    EXPECT_EQ(clients.back()->socket.closeCode(),
        QWebSocketProtocol::CloseCode(service::LocalSttServer::kStreamLimitCloseCode));
    EXPECT_EQ(openFor(secondToken), "");
    EXPECT_EQ(openFor(secondToken), serviceLimit);
    EXPECT_EQ(local.stt().openStreams(), 3);

    // A stream that ends makes room for the next.
    clients[0]->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return local.stt().openStreams() == 2; }, sttWaitMs));
    EXPECT_EQ(openFor(fixture.token()), "");
}

// Whoever else holds the service's streams, the operator of this computer (its own account, an
// administrator) gets one: an ordinary account's stream is ended for it, and told why.
TEST(SttServerStreams, TheOperatorsStreamTakesThePlaceOfAnotherAccounts)
{
    service::LocalServiceOptions options;
    options.stt = {.maxStreamsPerUser = 2, .maxStreams = 2};
    LocalServiceFixture fixture(std::move(options));
    service::LocalService& local = fixture.localService();
    QNetworkAccessManager network;
    const auto account = [&](const char* email, bool admin) {
        service::NewAccount added;
        added.firstName = QStringLiteral("Someone");
        added.lastName = QStringLiteral("Else");
        added.email = QString::fromLatin1(email);
        added.isAdmin = admin;
        return local.store().issueToken(local.store().createAccount(added).id).plainText;
    };
    const QString member = account("member@example.org", false);
    const QString otherMember = account("other@example.org", false);
    const QString admin = account("admin@example.org", true);

    std::vector<std::unique_ptr<SpeechClient>> clients;
    auto openFor = [&](const QString& token) -> SpeechClient& {
        clients.push_back(std::make_unique<SpeechClient>());
        SpeechClient& client = *clients.back();
        client.open(fixture, sttKeyFor(fixture, network, token));
        EXPECT_TRUE(client.waitUntilSettled());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return client.closed || local.stt().openStreams() > 0; }, sttWaitMs));
        return client;
    };
    const auto closedWith = [](SpeechClient& client, const char* reason) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return client.closed; }, sttWaitMs));
        EXPECT_EQ(client.socket.closeCode(),
            QWebSocketProtocol::CloseCode(service::LocalSttServer::kStreamLimitCloseCode));
        EXPECT_EQ(client.socket.closeReason(), QString::fromUtf8(reason));
    };
    const auto isOpen = [](SpeechClient& client) {
        // A refused stream opens and is closed right after: give the close its turn.
        QTest::qWait(0);
        return client.isOpen();
    };

    // A member holds both of the service's streams.
    SpeechClient& held1 = openFor(member);
    SpeechClient& held2 = openFor(member);
    ASSERT_TRUE(isOpen(held1) && isOpen(held2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return local.stt().openStreams() == 2; }, sttWaitMs));
    // Another member waits for one to end.
    SpeechClient& waiting = openFor(otherMember);
    closedWith(waiting, service::LocalSttServer::kServiceStreamLimitReason);

    // The program on this computer (the installation's account) and an administrator each get
    // one, and the member's streams are ended, newest first.
    SpeechClient& presenter = openFor(fixture.token());
    closedWith(held2, service::LocalSttServer::kStreamTakenReason);
    SpeechClient& administrator = openFor(admin);
    closedWith(held1, service::LocalSttServer::kStreamTakenReason);
    EXPECT_TRUE(isOpen(presenter));
    EXPECT_TRUE(isOpen(administrator));
    ASSERT_TRUE(QTest::qWaitFor([&] { return local.stt().openStreams() == 2; }, sttWaitMs));

    // The operator's own streams are never ended for another's.
    closedWith(openFor(fixture.token()), service::LocalSttServer::kServiceStreamLimitReason);
    closedWith(openFor(member), service::LocalSttServer::kServiceStreamLimitReason);
    EXPECT_TRUE(isOpen(presenter));
    EXPECT_TRUE(isOpen(administrator));
}

// A sentence of a synthetic voice decoded for real: each final names its words with their times
// and the decoder's posterior confidence, the transcript's confidence is its least sure word's,
// and words the decoder has not weighed yet (interim ones) are sent as not sure at all. Each other
// reading names its words too, placed and weighed in the same lattice: a word it shares with the
// final, at the same time, is at least as sure as the final's (the final's figure counts only the
// paths that enter the word where its own does, so a sure word is as sure in both), and a word it
// reads otherwise over a word the final is sure of is unlikely.
TEST(SttServerStreams, FinalsCarryTheirWordsWithTheDecodersConfidences)
{
    const QString festival = QStandardPaths::findExecutable(QStringLiteral("text2wave"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (!service::PocketSphinxStream::isAvailable() || festival.isEmpty() || sox.isEmpty())
        GTEST_SKIP() << "needs PocketSphinx, Festival and sox (scripts/setup installs them)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath("said.txt");
    const QString spoken = dir.filePath("said.wav");
    const QString raw = dir.filePath("said.raw");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("turn with me to john chapter three verse sixteen\n");
    }
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    // The natural voice when it is there, else Festival's default one.
    if (!run(festival, {"-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", spoken, text}))
        ASSERT_TRUE(run(festival, {"-o", spoken, text}));
    ASSERT_TRUE(run(sox,
        {"-D", spoken, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
            raw, "pad", "0.3", "0.8"}));
    QFile audioFile(raw);
    ASSERT_TRUE(audioFile.open(QIODevice::ReadOnly));
    // Said twice, a pause between: the second time is the stream's second utterance, whose
    // lattice counts its frames from its own start.
    const QByteArray audio = audioFile.readAll().repeated(2);

    {
        service::LocalServiceOptions options;
        options.stt = {.engine = service::SttEngine::pocketSphinx};
        LocalServiceFixture fixture(std::move(options));
        QNetworkAccessManager network;
        SpeechClient client;
        client.open(fixture, sttKeyFor(fixture, network, fixture.token()));
        ASSERT_TRUE(client.waitUntilSettled());
        ASSERT_TRUE(client.isOpen());
        for (qsizetype at = 0; at < audio.size(); at += 3200)
            client.socket.sendBinaryMessage(audio.mid(at, 3200));
        client.socket.sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.closed; }, 120000));

        QStringList heard;
        int finals = 0;
        int otherReadings = 0;
        for (const QJsonObject& frame : std::as_const(client.frames)) {
            if (frame["type"] != "Results")
                continue;
            const QJsonObject alternative = frame["channel"]["alternatives"][0].toObject();
            const QJsonArray words = alternative["words"].toArray();
            const QString transcript = alternative["transcript"].toString();
            SCOPED_TRACE(transcript.toStdString());
            ASSERT_FALSE(words.isEmpty());
            QStringList spelled;
            double lowest = 1.0;
            const double start = frame["start"].toDouble();
            const double end = start + frame["duration"].toDouble();
            double previousEnd = 0;
            for (const QJsonValue& word : words) {
                spelled.append(word["word"].toString());
                const double confidence = word["confidence"].toDouble(-1);
                lowest = std::min(lowest, confidence);
                EXPECT_GE(confidence, 0.0);
                EXPECT_LE(confidence, 1.0);
                EXPECT_LE(word["start"].toDouble(), word["end"].toDouble());
                EXPECT_GE(word["start"].toDouble() + 1e-9, std::max(start, previousEnd));
                EXPECT_LE(word["end"].toDouble(), end + 1e-9);
                previousEnd = word["end"].toDouble();
            }
            EXPECT_EQ(spelled.join(' '), transcript);
            const bool isFinal = frame["is_final"].toBool();
            if (isFinal) {
                ++finals;
                heard.append(transcript);
            }
            if (isFinal) {
                EXPECT_DOUBLE_EQ(alternative["confidence"].toDouble(), lowest);
                // The decoder's other readings of the same audio follow, each read otherwise
                // and spelled as a transcript is, with how likely the decoder found it.
                const QJsonArray alternatives = frame["channel"]["alternatives"].toArray();
                QStringList others;
                int sharedWords = 0;
                for (qsizetype i = 1; i < alternatives.size(); ++i) {
                    const QJsonObject other = alternatives[i].toObject();
                    others.append(other["transcript"].toString());
                    SCOPED_TRACE(others.last().toStdString());
                    const double confidence = other["confidence"].toDouble(-1);
                    EXPECT_GE(confidence, 0.0);
                    EXPECT_LE(confidence, 1.0);
                    QStringList otherSpelled;
                    double otherEnd = start;
                    for (const QJsonValue& value : other["words"].toArray()) {
                        const QJsonObject word = value.toObject();
                        otherSpelled.append(word["word"].toString());
                        const double posterior = word["confidence"].toDouble(-1);
                        EXPECT_GE(posterior, 0.0);
                        EXPECT_LE(posterior, 1.0);
                        EXPECT_GE(word["start"].toDouble() + 1e-9, otherEnd);
                        EXPECT_LE(word["start"].toDouble(), word["end"].toDouble());
                        EXPECT_LE(word["end"].toDouble(), end + 1e-9);
                        otherEnd = word["end"].toDouble();
                        // The final's words where this one is said.
                        for (const QJsonValue& finalValue : words) {
                            const QJsonObject finalWord = finalValue.toObject();
                            const double overlap
                                = std::min(word["end"].toDouble(), finalWord["end"].toDouble())
                                - std::max(word["start"].toDouble(), finalWord["start"].toDouble());
                            const double heard = finalWord["confidence"].toDouble();
                            if (finalWord["word"] == word["word"]
                                && std::abs(
                                       finalWord["start"].toDouble() - word["start"].toDouble())
                                    < 0.02) {
                                ++sharedWords;
                                EXPECT_GE(posterior, heard - 0.02)
                                    << word["word"].toString().toStdString();
                            } else if (finalWord["word"] != word["word"] && heard >= 0.99
                                && overlap
                                    >= 0.8 * (word["end"].toDouble() - word["start"].toDouble())) {
                                EXPECT_LE(posterior, 0.1)
                                    << word["word"].toString().toStdString() << " over a sure "
                                    << finalWord["word"].toString().toStdString();
                            }
                        }
                    }
                    EXPECT_EQ(otherSpelled.join(' '), others.last());
                }
                otherReadings += int(others.size());
                if (!others.isEmpty())
                    EXPECT_GE(sharedWords, 1) << "a runner-up shares words with the final";
                EXPECT_FALSE(others.contains(transcript));
                EXPECT_EQ(QSet<QString>(others.cbegin(), others.cend()).size(), others.size());
                for (const QString& other : std::as_const(others)) {
                    EXPECT_FALSE(other.isEmpty());
                    EXPECT_FALSE(other.contains('<') || other.contains('[') || other.contains('('))
                        << other.toStdString();
                }
            } else {
                EXPECT_EQ(lowest, 0.0);
                EXPECT_EQ(alternative["confidence"].toDouble(-1), 0.0);
            }
        }
        EXPECT_GE(finals, 2);
        EXPECT_GE(otherReadings, 1) << "a sentence always has runners-up";
        EXPECT_TRUE(heard.join(' ').contains("john")) << heard.join(" | ").toStdString();
    }
}
