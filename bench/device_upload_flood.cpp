// What devices on the church's network without an account cost the service with what they send:
// request heads of tiny header lines, and uploads to the routes that answer anyone. The service
// runs in this process (its connections on its I/O threads, its routes on this thread); every
// loopback address but 127.0.0.1 counts as a device on the network (192.0.2.<its last number>),
// and the operator's program uses 127.0.0.1. Run each benchmark in a process of its own
// (--benchmark_filter) so that one's memory does not carry into the next.
//
// BM_HeadsOfTinyHeaderLines: one device (127.0.0.3) sends 3 request heads of 32 MB at once, each
// "a:" lines, on connections of their own, until the service answers or stops reading. Counters:
// the resident set at the start ("start_mb"), its peak while they are sent ("peak_mb", sampled
// every 20 ms, and "hwm_mb", the kernel's high-water mark), what stays 3 s after
// ("kept_mb"), what the service let the device send before it answered ("sent_mb_per_head") and
// its answers ("status_<n>"). A run stops sending at 4 GB resident and says so ("stopped_at_4gb").
//
// BM_OperatorWhileDevicesPostEvents: N addresses (127.0.0.10 and up, then 127.0.1.10 and up) post
// client-event batches of the given size (0: ask for the notes without a token instead, which
// the routes answer 401; "accepted" counts those) for the given seconds on a kept connection
// (opened again when the service closes it), each as fast as allowed ("honours" 1: after a 429 it
// waits as long as its Retry-After says, after a 413 a second) or as fast as the service answers,
// refusals or not ("honours" 0). No addresses: the operator alone on the machine as loaded as it
// is. Meanwhile the operator's program asks for its user (GET /api/v1/user) ten times a second, and
// after 10 s opens a speech stream and a realtime connection subscribed to its channel; a third of
// the way in, a phone (127.0.0.230, through "Let devices on this network follow" at 127.0.0.2)
// pairs and follows the live verse the operator's program sends four times a second until the end.
// Counters: the operator's "api_p50_ms", "api_p95_ms", "api_max_ms" (a call that gets no answer in
// 10 s counts 10,000), "speech" (the handshake's status: 101 is open) and "speech_ms", "realtime"
// (1: opened and subscribed, else the close code or status) and "realtime_ms", the phone's (see
// setPhoneCounters), the process's resident set before the flood and its high-water mark
// during it ("start_rss_mb", "peak_rss_mb"), the devices' "accepted", "refused" (429 and 413)
// and "uploaded_mb_per_s" (what they sent, taken or not).
// ORLINDE_FLOOD_DATABASE=file puts the service's store in a file, as the service keeps it, rather
// than in memory, where the log's records count in the resident set too.
//
// BM_OperatorWhileDevicesPostNewNames: as BM_OperatorWhileDevicesPostEvents, but each batch holds
// events of about 128 bytes (32 in a 4 KB batch), every one named as no event was before; after
// the flood the operator, an administrator, asks for the events dashboard's time series of the
// last 24 hours once. Further counters: that read's "series_read_ms", "series_read_kb",
// "series_status" and "series_names" (the series it lists).
//
// BM_ServiceMemoryWhileADeviceIsRefused: one device (127.0.0.20) without an account asks for
// GET /api/v1/notes without a token on 4 kept connections, 16 requests sent ahead of their replies
// on each, for the given seconds; each is answered 401 and logged. Meanwhile the operator asks for
// its user once a second. Counters: the resident set's peak in the first minute
// ("peak_first_minute_mb") and in the last ("peak_last_minute_mb"), the growth between them
// ("growth_mb"), the requests answered ("requests", "requests_per_s", "answered_401") and the
// operator's "api_p95_ms" and "api_max_ms".

#include "platform/sqlite/sql_connection.h"
#include "service/http/client_source.h"
#include "service/local_service.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "service/stt/local_stt_server.h"
#include "support/bench_main.h"
#include "support/bench_service.h"
#include "support/bench_websocket.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr auto kOperator = "127.0.0.1";
constexpr auto kHeadDevice = "127.0.0.3";
constexpr qint64 kHeadBytes = 32LL * 1024 * 1024;
constexpr int kHeads = 3;
constexpr qint64 kStopAtBytes = 4LL * 1024 * 1024 * 1024;

// A blocking TCP connection from `from` to the service on `to`, or -1. Sends and reads give up
// after `waitSeconds`.
int connectTo(const char* from, quint16 port, int waitSeconds = 10, const char* to = kOperator)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval wait {.tv_sec = waitSeconds, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, to, &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

int statusOf(const QByteArray& reply)
{
    const QList<QByteArray> line = reply.left(reply.indexOf("\r\n")).split(' ');
    return line.size() >= 2 ? line[1].toInt() : 0;
}

// Reads one whole reply (head and the body it announces) off `fd`, keeping what follows it in
// `pending`; its status, 0 when none came.
int readReply(int fd, QByteArray& pending, QByteArray* body = nullptr, int* retryAfter = nullptr)
{
    char buffer[16384];
    for (;;) {
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = pending.left(headEnd).toLower();
            const qsizetype at = head.indexOf("content-length:");
            const qsizetype length = at < 0
                ? 0
                : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (pending.size() >= headEnd + 4 + length) {
                const int status = statusOf(pending);
                if (body)
                    *body = pending.mid(headEnd + 4, length);
                if (retryAfter) {
                    const qsizetype field = head.indexOf("\r\nretry-after:");
                    *retryAfter = field < 0
                        ? 0
                        : head.mid(field + 15, head.indexOf("\r\n", field + 2) - field - 15)
                              .trimmed()
                              .toInt();
                }
                pending.remove(0, headEnd + 4 + length);
                return status;
            }
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return 0;
        pending.append(buffer, n);
    }
}

// One request on a connection of its own; the status, and the body when asked for. Gives up when
// nothing comes for `waitSeconds`.
int request(const char* from, quint16 port, const QByteArray& method, const QByteArray& target,
    const QByteArrayList& headers, const QByteArray& body = {}, QByteArray* replyBody = nullptr,
    const char* to = kOperator, int waitSeconds = 10)
{
    const int fd = connectTo(from, port, waitSeconds, to);
    if (fd < 0)
        return 0;
    QByteArray text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray& header : headers)
        text += header + "\r\n";
    text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n";
    int status = 0;
    if (sendAll(fd, text) && sendAll(fd, body)) {
        QByteArray pending;
        status = readReply(fd, pending, replyBody);
    }
    ::close(fd);
    return status;
}

struct Target {
    quint16 api = 0;
    quint16 realtime = 0;
    quint16 speech = 0;
    QByteArray appKey;
    QByteArray token;
    QByteArray channel;
};

// A realtime connection from `from` to `to` with `token`'s signature for `channel`: 1 once
// subscribed, else the status or close code that ended it (negative before the WebSocket
// opened), -2 when nothing came. Left open in `kept` when subscribed.
int realtimeSubscribed(const Target& target, const char* from, const char* to,
    const QByteArray& token, std::vector<int>* kept = nullptr)
{
    const int fd = connectTo(from, target.realtime, 10, to);
    if (fd < 0)
        return -1;
    sendAll(fd, webSocketOpening("/app/" + target.appKey + "?protocol=7"));
    QByteArray pending;
    char buffer[4096];
    while (!pending.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, n);
    }
    if (statusOf(pending) != 101) {
        ::close(fd);
        return statusOf(pending) == 0 ? -2 : -statusOf(pending);
    }
    pending.remove(0, pending.indexOf("\r\n\r\n") + 4);
    int outcome = 1;
    const QByteArray first = nextServerFrame(fd, pending);
    const QJsonObject established = eventOf(first);
    if (first.isEmpty() || first.startsWith("close:")) {
        outcome = first.isEmpty() ? -2 : first.mid(6).toInt();
    } else {
        const QString socketId = eventOf(established.value(u"data").toString().toUtf8())
                                     .value(u"socket_id")
                                     .toString();
        QByteArray reply;
        const int auth = request(from, target.api, "POST", "/api/v1/broadcasting/auth",
            {"Authorization: Bearer " + token, "Accept: application/json"},
            QJsonDocument(QJsonObject {{"socket_id", socketId},
                              {"channel_name", QString::fromUtf8(target.channel)}})
                .toJson(QJsonDocument::Compact),
            &reply, to);
        if (auth != 200) {
            outcome = -auth;
        } else {
            sendAll(fd,
                maskedTextFrame(
                    QJsonDocument(QJsonObject {{"event", "pusher:subscribe"},
                                      {"data",
                                          QJsonObject {{"auth", eventOf(reply).value(u"auth")},
                                              {"channel", QString::fromUtf8(target.channel)}}}})
                        .toJson(QJsonDocument::Compact)));
            for (;;) {
                const QByteArray next = nextServerFrame(fd, pending);
                if (next.isEmpty()) {
                    outcome = -2;
                    break;
                }
                if (next.startsWith("close:")) {
                    outcome = next.mid(6).toInt();
                    break;
                }
                const QString event = eventOf(next).value(u"event").toString();
                if (event == QLatin1String("pusher_internal:subscription_succeeded"))
                    break;
                if (event == QLatin1String("pusher_internal:subscription_error")) {
                    outcome = -3;
                    break;
                }
            }
        }
    }
    if (outcome == 1 && kept)
        kept->push_back(fd);
    else
        ::close(fd);
    return outcome;
}

// The operator's realtime connection, subscribed to its channel and closed again.
int operatorRealtime(const Target& target)
{
    return realtimeSubscribed(target, kOperator, kOperator, target.token);
}

// The status of the operator's speech stream opening with `key`.
int operatorSpeech(const Target& target, const QByteArray& key)
{
    const int fd = connectTo(kOperator, target.speech);
    if (fd < 0)
        return 0;
    sendAll(fd,
        webSocketOpening("/v1/listen?encoding=linear16&sample_rate=16000&channels=1",
            "Sec-WebSocket-Protocol: token, " + key + "\r\n"));
    QByteArray got;
    char buffer[4096];
    while (!got.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    ::close(fd);
    return statusOf(got);
}

// This process's resident set now, and its high-water mark, in bytes.
std::pair<qint64, qint64> residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {0, 0};
    qint64 now = 0;
    qint64 peak = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            now = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        else if (line.startsWith("VmHWM:"))
            peak = line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return {now, peak};
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

service::LocalServiceOptions devicesOnTheNetwork()
{
    service::LocalServiceOptions options;
    options.connectionSourceOf = [](const QString& peer) {
        const QString plain = service::plainPeerAddress(peer);
        if (plain.startsWith(QLatin1String("127.0.0.")) && plain != QLatin1String(kOperator))
            return QStringLiteral("192.0.2.") + plain.section(QLatin1Char('.'), 3);
        // More devices than one /24 holds.
        if (plain.startsWith(QLatin1String("127.0.")))
            return QStringLiteral("198.18.") + plain.section(QLatin1Char('.'), 2);
        return plain;
    };
    // The service's own store is a file; in memory (the default here) the log's records count in
    // the resident set too, up to what the log keeps.
    if (qEnvironmentVariable("ORLINDE_FLOOD_DATABASE") == QLatin1String("file")) {
        static QTemporaryDir folder;
        options.databasePath = folder.filePath(QStringLiteral("service.db"));
        QFile::remove(options.databasePath);
    }
    return options;
}

// The loopback address the `index`th flooding device sends from: 127.0.0.10 and up, then
// 127.0.1.10 and up, two hundred to each.
QByteArray deviceAddress(int index)
{
    return "127.0." + QByteArray::number(index / 200) + '.' + QByteArray::number(10 + index % 200);
}

void BM_HeadsOfTinyHeaderLines(benchmark::State& state)
{
    auto fixture = startLocalService(state, devicesOnTheNetwork());
    if (!fixture)
        return;
    const quint16 port = fixture->localService().port();
    QByteArray lines;
    for (int i = 0; i < 16 * 1024; ++i)
        lines += "a:\r\n";
    for (auto _ : state) {
        // The high-water mark starts again from here.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const qint64 startBytes = residentBytes().first;
        std::atomic<bool> stop = false;
        std::atomic<bool> stoppedAt4Gb = false;
        std::atomic<qint64> peak = startBytes;
        std::atomic<int> finished = 0;
        std::vector<int> statuses(kHeads, 0);
        std::vector<qint64> sent(kHeads, 0);
        std::thread watcher([&] {
            while (finished.load() < kHeads) {
                const qint64 now = residentBytes().first;
                peak = std::max(peak.load(), now);
                if (now > kStopAtBytes) {
                    stoppedAt4Gb = true;
                    stop = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::vector<std::thread> heads;
        for (int head = 0; head < kHeads; ++head) {
            heads.emplace_back([&, head] {
                const int fd = connectTo(kHeadDevice, port);
                if (fd >= 0) {
                    bool open = sendAll(fd, "GET /api/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n");
                    char peek = 0;
                    while (open && !stop && sent[size_t(head)] < kHeadBytes) {
                        open = sendAll(fd, lines);
                        if (open)
                            sent[size_t(head)] += lines.size();
                        // Answered already: the rest would only be drained.
                        if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
                            break;
                    }
                    if (open && !stop && sent[size_t(head)] >= kHeadBytes)
                        sendAll(fd, "\r\n");
                    QByteArray pending;
                    statuses[size_t(head)] = readReply(fd, pending);
                    ::close(fd);
                }
                ++finished;
            });
        }
        spinUntil([&] { return finished.load() == kHeads; }, 600'000);
        for (std::thread& thread : heads)
            thread.join();
        watcher.join();
        const qint64 hwm = residentBytes().second;
        spinUntil([] { return false; }, 3000);
        state.counters["start_mb"] = megabytes(startBytes);
        state.counters["peak_mb"] = megabytes(peak.load());
        state.counters["hwm_mb"] = megabytes(hwm);
        state.counters["kept_mb"] = megabytes(residentBytes().first);
        state.counters["stopped_at_4gb"] = stoppedAt4Gb ? 1 : 0;
        qint64 allSent = 0;
        for (int head = 0; head < kHeads; ++head) {
            allSent += sent[size_t(head)];
            state.counters["status_" + std::to_string(head)] = statuses[size_t(head)];
        }
        state.counters["sent_mb_per_head"] = megabytes(allSent) / kHeads;
    }
}
BENCHMARK(BM_HeadsOfTinyHeaderLines)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A batch of about `kilobytes` KB of client events (100 at most, metadata of up to 16 KB each),
// valid as the program sends them.
QByteArray eventBatchOf(int kilobytes)
{
    const int events = std::clamp(kilobytes / 16 + 1, 1, 100);
    const int metadata = std::min(16 * 1024 - 16, kilobytes * 1024 / events - 110);
    QByteArrayList all;
    for (int i = 0; i < events; ++i) {
        all.append(R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"c",)"
                   R"("name":"flood-)"
            + QByteArray::number(i) + R"(","metadata":{"x":")" + QByteArray(metadata, 'x')
            + R"("}})");
    }
    return R"({"events":[)" + all.join(',') + "]}";
}

double percentile(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[std::min(values.size() - 1, size_t(fraction * double(values.size())))]);
}

// --- A phone that pairs during the flood and follows the live verse ------------------------

constexpr auto kNetworkAddress = "127.0.0.2";
constexpr auto kPhone = "127.0.0.230";
// The program sends the live verse this often while the phone follows.
constexpr int kLiveVerseEveryMs = 250;

qint64 steadyMsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct PhoneFollow {
    // The phone's pairing post answered with a token, in ms; -1: it did not pair.
    qint64 pairMs = -1;
    // Its realtime connection opened, signed and subscribed, in ms; -1: it did not subscribe.
    qint64 subscribeMs = -1;
    int versesSent = 0;
    // From the program's sending each verse to the phone's reading it.
    std::vector<qint64> verseMs;
};

// From `startAtMs` (steady) to `endAtMs`: the operator asks for a pairing code, the phone at
// kPhone pairs with it through the network address and subscribes to the operator's channel,
// and the operator's program (a realtime connection of its own) sends a new live verse every
// kLiveVerseEveryMs, each carrying its number, which the phone reads as they come, answering the
// service's pings as the follow page does.
PhoneFollow followAsAPhone(const Target& target, qint64 startAtMs, qint64 endAtMs)
{
    PhoneFollow follow;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::max<qint64>(0, startAtMs - steadyMsNow())));
    QByteArray reply;
    request(kOperator, target.api, "POST", "/api/v1/follow/pairing-codes",
        {"Authorization: Bearer " + target.token}, {}, &reply);
    const QString code = eventOf(reply).value(u"code").toString();
    qint64 started = steadyMsNow();
    const int paired = request(kPhone, target.api, "POST", "/api/v1/follow/pair", {},
        QJsonDocument(QJsonObject {{"code", code}, {"device_name", "Pew 3"}})
            .toJson(QJsonDocument::Compact),
        &reply, kNetworkAddress);
    const QByteArray phoneToken = eventOf(reply).value(u"token").toString().toUtf8();
    if (paired != 200 && paired != 201)
        return follow;
    follow.pairMs = steadyMsNow() - started;
    started = steadyMsNow();
    std::vector<int> kept;
    if (realtimeSubscribed(target, kPhone, kNetworkAddress, phoneToken, &kept) != 1)
        return follow;
    follow.subscribeMs = steadyMsNow() - started;
    const int phone = kept.front();
    if (realtimeSubscribed(target, kOperator, kOperator, target.token, &kept) != 1) {
        ::close(phone);
        return follow;
    }
    const int program = kept.back();
    timeval wait {.tv_sec = 0, .tv_usec = 100'000};
    ::setsockopt(phone, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<qint64> sentAt;
    std::mutex sentMutex;
    std::atomic<bool> sending = true;
    std::thread programThread([&] {
        for (int verse = 0; steadyMsNow() < endAtMs; ++verse) {
            {
                const std::lock_guard lock(sentMutex);
                sentAt.push_back(steadyMsNow());
            }
            sendAll(program,
                maskedTextFrame(QJsonDocument(QJsonObject {{"event", "client-live-state"},
                                                  {"channel", QString::fromUtf8(target.channel)},
                                                  {"data", "verse:" + QString::number(verse)}})
                                    .toJson(QJsonDocument::Compact)));
            std::this_thread::sleep_for(std::chrono::milliseconds(kLiveVerseEveryMs));
        }
        sending = false;
    });
    QByteArray pending;
    // The last verses have a second to come in.
    while (sending || steadyMsNow() < endAtMs + 1000) {
        const QByteArray text = nextServerFrame(phone, pending);
        if (text.contains("pusher:ping"))
            sendAll(phone, maskedTextFrame(R"({"event":"pusher:pong","data":{}})"));
        if (text.isEmpty() || !text.contains("client-live-state"))
            continue;
        const qint64 at = steadyMsNow();
        const QString data = eventOf(text).value(u"data").toString();
        const int verse = data.section(QLatin1Char(':'), 1).toInt();
        const std::lock_guard lock(sentMutex);
        if (verse >= 0 && size_t(verse) < sentAt.size())
            follow.verseMs.push_back(at - sentAt[size_t(verse)]);
    }
    programThread.join();
    follow.versesSent = int(sentAt.size());
    ::close(phone);
    ::close(program);
    return follow;
}

// The phone's counters: "pair_ms" and "subscribe_ms" (-1: it did not), "live_verse_p50_ms" and
// "live_verse_p95_ms" (a verse that never came counts 10,000), "live_verses_sent" and
// "live_verses_seen".
void setPhoneCounters(benchmark::State& state, const PhoneFollow& phone)
{
    std::vector<qint64> verses = phone.verseMs;
    verses.resize(std::max(verses.size(), size_t(phone.versesSent)), 10'000);
    state.counters["pair_ms"] = double(phone.pairMs);
    state.counters["subscribe_ms"] = double(phone.subscribeMs);
    state.counters["live_verse_p50_ms"] = percentile(verses, 0.5);
    state.counters["live_verse_p95_ms"] = percentile(verses, 0.95);
    state.counters["live_verses_sent"] = phone.versesSent;
    state.counters["live_verses_seen"] = double(phone.verseMs.size());
}

// A batch of about `kilobytes` KB of client events of about 128 bytes each (100 at most), each
// named as none was before: `device` and `batch` tell the batches apart.
QByteArray newNamesBatchOf(int kilobytes, int device, qint64 batch)
{
    const int events = std::clamp(kilobytes * 1024 / 128, 1, 100);
    QByteArrayList all;
    for (int i = 0; i < events; ++i) {
        all.append(R"({"client_created_at":"2024-05-01T10:00:00.123Z","category":"c",)"
                   R"("name":"new-)"
            + QByteArray::number(device) + '-' + QByteArray::number(batch) + '-'
            + QByteArray::number(i) + R"(","metadata":{"x":"xxxxxxxxxxxxxxxxxxxxxxxx"}})");
    }
    return R"({"events":[)" + all.join(',') + "]}";
}

void operatorWhileDevicesPost(benchmark::State& state, bool newNames)
{
    const int addresses = int(state.range(0));
    // No batch: the devices ask for the notes without a token instead, answered 401 by the routes.
    const bool asking = state.range(1) == 0;
    const QByteArray batch = asking ? QByteArray() : eventBatchOf(int(state.range(1)));
    const bool honours = state.range(2) != 0;
    const int floodSeconds = int(state.range(3));
    auto fixture = startLocalService(state, devicesOnTheNetwork());
    if (!fixture)
        return;
    service::LocalService& local = fixture->localService();
    if (const QString error = local.applyNetworkFollow(
            service::NetworkFollowSettings {.enabled = true, .listenAddress = kNetworkAddress});
        !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    // The operator reads the events dashboard.
    local.store().database().execute(
        QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), fixture->user().id);
    const Target target {.api = local.port(),
        .realtime = local.realtime().port(),
        .speech = local.stt().port(),
        .appKey = local.realtime().appKey().toUtf8(),
        .token = fixture->token().toUtf8(),
        .channel = "private-user." + QByteArray::number(fixture->user().id) + ".session"};
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::atomic<bool> flooding = true;
        std::atomic<qint64> uploaded = 0;
        std::atomic<int> accepted = 0;
        std::atomic<int> refused = 0;
        std::vector<qint64> apiMs;
        int speech = 0;
        int realtime = 0;
        qint64 speechMs = 0;
        qint64 realtimeMs = 0;
        QByteArray speechKey;
        std::thread setup([&] {
            QByteArray reply;
            request(kOperator, target.api, "GET", "/api/v1/config/stt-key",
                {"Authorization: Bearer " + target.token}, {}, &reply);
            speechKey = eventOf(reply).value(u"key").toString().toUtf8();
            done = true;
        });
        spinUntil([&] { return done.load(); }, 60'000);
        setup.join();
        done = false;
        // The high-water mark starts again from here.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const qint64 startBytes = residentBytes().first;

        const QByteArray head = asking
            ? QByteArray("GET /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            : "POST /api/v1/client-events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(batch.size()) + "\r\n\r\n";
        std::vector<std::thread> devices;
        for (int address = 0; address < addresses; ++address) {
            devices.emplace_back([&, address] {
                const QByteArray from = deviceAddress(address);
                int fd = -1;
                QByteArray pending;
                qint64 batches = 0;
                while (flooding) {
                    if (fd < 0) {
                        fd = connectTo(from.constData(), target.api);
                        pending.clear();
                        if (fd < 0) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                            continue;
                        }
                    }
                    const QByteArray named = newNames
                        ? newNamesBatchOf(int(state.range(1)), address, batches++)
                        : batch;
                    const QByteArray namedHead = newNames
                        ? "POST /api/v1/client-events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(named.size()) + "\r\n\r\n"
                        : head;
                    const bool sent = sendAll(fd, namedHead) && sendAll(fd, named);
                    if (sent)
                        uploaded += named.size();
                    int retryAfter = 0;
                    // A refusal may have come before the body was all sent.
                    const int status = readReply(fd, pending, nullptr, &retryAfter);
                    if (status == 201 || (asking && status == 401))
                        ++accepted;
                    else if (status == 429 || status == 413)
                        ++refused;
                    if (honours && (status == 429 || status == 413)) {
                        const auto until = std::chrono::steady_clock::now()
                            + std::chrono::seconds(std::max(1, retryAfter));
                        while (flooding && std::chrono::steady_clock::now() < until)
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    }
                    if (status == 0) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                if (fd >= 0)
                    ::close(fd);
            });
        }
        const auto started = std::chrono::steady_clock::now();
        PhoneFollow phone;
        std::thread phoneThread([&] {
            const qint64 startMs = steadyMsNow();
            phone = followAsAPhone(
                target, startMs + floodSeconds * 1000 / 3, startMs + floodSeconds * 1000 - 2000);
        });
        std::thread operatorThread([&] {
            const auto until = started + std::chrono::seconds(floodSeconds);
            bool probed = false;
            while (std::chrono::steady_clock::now() < until) {
                const auto start = std::chrono::steady_clock::now();
                const int status = request(kOperator, target.api, "GET", "/api/v1/user",
                    {"Authorization: Bearer " + target.token});
                const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                                      .count();
                apiMs.push_back(status == 200 ? ms : 10'000);
                if (!probed && start - started > std::chrono::seconds(floodSeconds / 2)) {
                    probed = true;
                    qint64 probeStart = steadyMsNow();
                    speech = operatorSpeech(target, speechKey);
                    speechMs = steadyMsNow() - probeStart;
                    probeStart = steadyMsNow();
                    realtime = operatorRealtime(target);
                    realtimeMs = steadyMsNow() - probeStart;
                }
                std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
            }
            flooding = false;
            done = true;
        });
        spinUntil([&] { return done.load(); }, (floodSeconds + 300) * 1000);
        operatorThread.join();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The devices' last posts are answered while this thread serves them.
        std::atomic<bool> devicesDone = false;
        std::thread joiner([&] {
            for (std::thread& device : devices)
                device.join();
            devicesDone = true;
        });
        spinUntil([&] { return devicesDone.load(); }, 120'000);
        joiner.join();
        std::atomic<bool> phoneDone = false;
        std::thread phoneJoiner([&] {
            phoneThread.join();
            phoneDone = true;
        });
        spinUntil([&] { return phoneDone.load(); }, 120'000);
        phoneJoiner.join();
        if (newNames) {
            // The operator opens the events dashboard's time series once the flood is over.
            std::atomic<bool> read = false;
            int status = 0;
            QByteArray reply;
            qint64 readMs = 0;
            std::thread reader([&] {
                const qint64 start = steadyMsNow();
                status = request(kOperator, target.api, "GET",
                    "/api/v1/admin/events/timeseries?range=24h",
                    {"Authorization: Bearer " + target.token, "Accept: application/json"}, {},
                    &reply, kOperator, 600);
                readMs = steadyMsNow() - start;
                read = true;
            });
            spinUntil([&] { return read.load(); }, 600'000);
            reader.join();
            state.counters["series_read_ms"] = double(readMs);
            state.counters["series_read_kb"] = double(reply.size()) / 1024.0;
            state.counters["series_status"] = status;
            state.counters["series_names"]
                = double(QJsonDocument::fromJson(reply).object().value(u"series").toArray().size());
        }
        setPhoneCounters(state, phone);
        state.counters["start_rss_mb"] = megabytes(startBytes);
        state.counters["peak_rss_mb"] = megabytes(residentBytes().second);
        state.counters["speech_ms"] = double(speechMs);
        state.counters["realtime_ms"] = double(realtimeMs);
        state.counters["api_p50_ms"] = percentile(apiMs, 0.5);
        state.counters["api_p95_ms"] = percentile(apiMs, 0.95);
        state.counters["api_max_ms"] = percentile(apiMs, 1.0);
        state.counters["api_calls"] = double(apiMs.size());
        state.counters["speech"] = speech;
        state.counters["realtime"] = realtime;
        state.counters["accepted"] = accepted.load();
        state.counters["refused"] = refused.load();
        state.counters["uploaded_mb_per_s"] = megabytes(uploaded.load()) / seconds;
    }
}
void BM_OperatorWhileDevicesPostEvents(benchmark::State& state)
{
    operatorWhileDevicesPost(state, false);
}
BENCHMARK(BM_OperatorWhileDevicesPostEvents)
    ->ArgNames({"addresses", "batch_kb", "honours", "seconds"})
    ->Args({0, 64, 1, 20})
    ->Args({60, 2000, 1, 20})
    ->Args({100, 2000, 1, 20})
    ->Args({60, 64, 1, 20})
    ->Args({100, 64, 1, 20})
    ->Args({60, 2000, 0, 20})
    ->Args({100, 2000, 0, 20})
    ->Args({250, 4, 1, 20})
    ->Args({250, 4, 0, 20})
    ->Args({250, 0, 0, 60})
    ->Args({250, 4, 1, 300})
    ->Args({250, 4, 0, 300})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_OperatorWhileDevicesPostNewNames(benchmark::State& state)
{
    operatorWhileDevicesPost(state, true);
}
BENCHMARK(BM_OperatorWhileDevicesPostNewNames)
    ->ArgNames({"addresses", "batch_kb", "honours", "seconds"})
    ->Args({250, 4, 1, 20})
    ->Args({250, 4, 1, 300})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_ServiceMemoryWhileADeviceIsRefused(benchmark::State& state)
{
    constexpr int kConnections = 4;
    constexpr int kAhead = 16;
    constexpr auto kDevice = "127.0.0.20";
    const auto duration = std::chrono::seconds(state.range(0));
    const auto minute = std::chrono::seconds(std::min<qint64>(60, state.range(0) / 2));
    auto fixture = startLocalService(state, devicesOnTheNetwork());
    if (!fixture)
        return;
    const quint16 port = fixture->localService().port();
    const QByteArray token = fixture->token().toUtf8();
    QByteArray ahead;
    for (int i = 0; i < kAhead; ++i)
        ahead
            += "GET /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n\r\n";
    for (auto _ : state) {
        std::atomic<bool> flooding = true;
        std::atomic<bool> done = false;
        std::atomic<qint64> answered = 0;
        std::atomic<qint64> answered401 = 0;
        std::atomic<qint64> peakFirst = 0;
        std::atomic<qint64> peakLast = 0;
        std::vector<qint64> apiMs;
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> connections;
        for (int c = 0; c < kConnections; ++c) {
            connections.emplace_back([&] {
                int fd = -1;
                QByteArray pending;
                while (flooding) {
                    if (fd < 0) {
                        fd = connectTo(kDevice, port);
                        pending.clear();
                        if (fd < 0) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                            continue;
                        }
                    }
                    bool open = sendAll(fd, ahead);
                    for (int i = 0; open && i < kAhead; ++i) {
                        const int status = readReply(fd, pending);
                        open = status != 0;
                        if (open)
                            ++answered;
                        if (status == 401)
                            ++answered401;
                    }
                    if (!open) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                if (fd >= 0)
                    ::close(fd);
            });
        }
        std::thread sampler([&] {
            while (flooding) {
                const auto at = std::chrono::steady_clock::now() - started;
                const qint64 now = residentBytes().first;
                if (at < minute)
                    peakFirst = std::max(peakFirst.load(), now);
                if (at >= duration - minute)
                    peakLast = std::max(peakLast.load(), now);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::thread operatorThread([&] {
            while (std::chrono::steady_clock::now() < started + duration) {
                const auto start = std::chrono::steady_clock::now();
                const int status = request(
                    kOperator, port, "GET", "/api/v1/user", {"Authorization: Bearer " + token});
                const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                                      .count();
                apiMs.push_back(status == 200 ? ms : 10'000);
                std::this_thread::sleep_until(start + std::chrono::seconds(1));
            }
            flooding = false;
            done = true;
        });
        spinUntil([&] { return done.load(); }, int(state.range(0)) * 1000 + 120'000);
        operatorThread.join();
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::atomic<bool> devicesDone = false;
        std::thread joiner([&] {
            for (std::thread& connection : connections)
                connection.join();
            sampler.join();
            devicesDone = true;
        });
        spinUntil([&] { return devicesDone.load(); }, 120'000);
        joiner.join();
        state.counters["peak_first_minute_mb"] = megabytes(peakFirst.load());
        state.counters["peak_last_minute_mb"] = megabytes(peakLast.load());
        state.counters["growth_mb"] = megabytes(peakLast.load() - peakFirst.load());
        state.counters["requests"] = double(answered.load());
        state.counters["requests_per_s"] = double(answered.load()) / seconds;
        state.counters["answered_401"] = double(answered401.load());
        state.counters["api_p95_ms"] = percentile(apiMs, 0.95);
        state.counters["api_max_ms"] = percentile(apiMs, 1.0);
    }
}
BENCHMARK(BM_ServiceMemoryWhileADeviceIsRefused)
    ->ArgNames({"seconds"})
    ->Arg(300)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

ORLINDE_BENCHMARK_MAIN()
