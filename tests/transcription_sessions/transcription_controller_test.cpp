#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/api_exception.h"
#include "core/services/app_lifecycle.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "core/services/wakelock_manager.h"
#include "features/transcription/data/session_repository.h"
#include "features/transcription/models/multi_device_conflict.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/speech_stream.h"
#include "features/transcription/providers/transcript_stream.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "features/transcription/services/wav_file_mic_recorder.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/sqlite/sql_connection.h"
#include "service/store/service_store.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/fake_clock_provider.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"
#include "support/tcp_gate.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <new>

using service::SttScript;
using service::SttScriptStep;

namespace {

// A microphone the test speaks into: every started recorder is remembered, and feed() sends a
// chunk from the one that runs.
struct MicBench {
    struct Recorder;
    QList<QPointer<MicRecorder>> recorders;
    QStringList startedDevices; // "default" or the device id
    bool failStart = false;
    QByteArray tail; // audio the running recorder still holds when it is stopped
    QList<InputDevice> devices {{"usb-1", "USB Mic"}, {"builtin", "Built-in Microphone"}};

    MicRecorder* running() const;
    // `ms` of silence at 16 kHz, as the recorder would deliver it.
    bool feed(int ms = 100) const
    {
        MicRecorder* mic = running();
        if (!mic)
            return false;
        emit mic->audioChunk(QByteArray(ms * 32, '\0'));
        return true;
    }
};

struct MicBench::Recorder : MicRecorder {
    explicit Recorder(MicBench& bench)
        : bench(bench)
    { }
    QCoro::Task<QList<InputDevice>> listInputDevices() override
    {
        QList<InputDevice> devices = bench.devices;
        co_return devices;
    }
    QCoro::Task<> start(std::optional<QString> deviceId) override
    {
        if (bench.failStart)
            throw MicRecorderError("the input is gone");
        bench.startedDevices.append(deviceId.value_or(QStringLiteral("default")));
        recording = true;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        if (recording && !bench.tail.isEmpty())
            emit audioChunk(std::exchange(bench.tail, {}));
        recording = false;
        co_return;
    }
    bool isRecording() const override { return recording; }
    void dispose() override { recording = false; }

    MicBench& bench;
    bool recording = false;
};

MicRecorder* MicBench::running() const
{
    for (const auto& recorder : recorders) {
        if (recorder && recorder->isRecording())
            return recorder;
    }
    return nullptr;
}

QStringList sessionsEnded(service::ServiceStore& store)
{
    QStringList reasons;
    auto row = store.database().statement(QStringLiteral(
        "SELECT COALESCE(end_reason, 'open') FROM transcription_sessions ORDER BY started_at"));
    while (row.step())
        reasons.append(row.columnText(0));
    return reasons;
}

// The lines the service keeps for one session, in their order, each as often as it is kept.
QStringList savedLines(service::ServiceStore& store, const QString& sessionId)
{
    QStringList lines;
    auto row = store.database().statement(
        QStringLiteral("SELECT content FROM transcript_chunks WHERE session_id = ? "
                       "ORDER BY sequence_order"),
        sessionId);
    while (row.step())
        lines.append(row.columnText(0));
    return lines;
}

QString endOf(service::ServiceStore& store, const QString& sessionId)
{
    auto row = store.database().statement(
        QStringLiteral("SELECT COALESCE(end_reason, 'open') FROM transcription_sessions "
                       "WHERE id = ?"),
        sessionId);
    return row.step() ? row.columnText(0) : QString();
}

QStringList savedTranscript(service::ServiceStore& store)
{
    QStringList lines;
    auto row = store.database().statement(
        QStringLiteral("SELECT content FROM transcript_chunks ORDER BY sequence_order"));
    while (row.step())
        lines.append(row.columnText(0));
    return lines;
}

} // namespace

class TranscriptionControllerTest : public SessionUsageFixture {
protected:
    TranscriptionControllerTest()
    {
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
        container.overrideWith(
            sttBaseUrlProvider, [this](Ref&) { return localService().sttBaseUrl(); });
        container.overrideWith(micRecorderFactoryProvider, [this](Ref&) -> MicRecorderFactory {
            return [this]() -> std::unique_ptr<MicRecorder> {
                if (wavInput)
                    return std::make_unique<WavFileMicRecorder>(*wavInput, clock);
                auto recorder = std::make_unique<MicBench::Recorder>(mic);
                mic.recorders.append(recorder.get());
                return recorder;
            };
        });
        container.overrideWith(
            wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
        container.overrideWith(transcriptRecoveryPathProvider, [this](Ref&) {
            return recoveryDir.filePath(QStringLiteral("transcript-recovery.json"));
        });
        stt().setScript({});
        QObject::connect(&stt(), &service::LocalSttServer::handshakeSeen, &handshakeContext,
            [this](const service::LocalSttServer::Handshake& seen) { handshakes.append(seen); });
    }
    ~TranscriptionControllerTest() override
    {
        container.invalidate(transcriptionControllerProvider);
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
    }

    service::LocalSttServer& stt() { return localService().stt(); }
    // Every handshake the speech stand-in has answered, in order.
    QList<service::LocalSttServer::Handshake> handshakes;
    QObject handshakeContext; // goes first, and the recording with it
    TranscriptionController& controller()
    {
        return container.read(transcriptionControllerProvider);
    }
    const TranscriptionState& tx() { return controller().state(); }

    // Signed in, the controller built and its start-up work done.
    void ready()
    {
        ASSERT_TRUE(signIn());
        controller();
        ASSERT_TRUE(waitFor([this] { return tx().permissionsReady; }));
        clock.flush();
    }
    void startListening(bool takeover = false)
    {
        runTask(controller().start(takeover));
        ASSERT_TRUE(tx().isListening);
        ASSERT_TRUE(controller().hasOpenSocket());
    }
    // Feeds audio until the condition holds (each chunk is 100 ms of audio).
    bool speakUntil(const std::function<bool()>& condition, int maxChunks = 50)
    {
        for (int i = 0; i < maxChunks; ++i) {
            if (condition())
                return true;
            mic.feed();
            QCoreApplication::processEvents();
            QTest::qWaitFor(condition, 50);
        }
        return condition();
    }
    QList<QJsonObject> abnormalEvents()
    {
        QList<QJsonObject> found;
        for (const OrderedJson& record :
            container.read(clientEventLoggerProvider).queuedRecords()) {
            const QJsonObject object = record.toJsonValue().toObject();
            if (object["name"] == "ws_disconnect_abnormal")
                found.append(object);
        }
        return found;
    }

    // What quitting the program does to the holders: the whole container goes, the newest
    // holders first. An empty one takes its place for the fixture to finish with.
    void quit()
    {
        container.~ProviderContainer();
        new (&container) ProviderContainer;
    }

    QTemporaryDir recoveryDir;
    FakeClock& clock = useFakeClock(container);
    MicBench mic;
    std::optional<QString> wavInput; // a WAV file plays instead of the bench
};

TEST(SttEndpoint, AddressAndSubprotocols)
{
    EXPECT_EQ(
        SttEndpoint::subprotocols("eyJhbGciOi.x.y"), QStringList({"bearer", "eyJhbGciOi.x.y"}));
    EXPECT_EQ(SttEndpoint::subprotocols("abc123"), QStringList({"token", "abc123"}));
    const QString query
        = QStringLiteral("?encoding=linear16&sample_rate=16000&channels=1&language=en&model=nova-3"
                         "&punctuate=true&interim_results=true&endpointing=300");
    const struct {
        const char* base;
        QString url;
    } cases[] = {
        {"ws://127.0.0.1:8767", "ws://127.0.0.1:8767/v1/listen" + query},
        {"ws://localhost:9000/", "ws://localhost:9000/v1/listen" + query},
        {"ws://[::1]:9000", "ws://[::1]:9000/v1/listen" + query},
        // The key never travels in the clear to another machine.
        {"ws://speech.example.org", "wss://speech.example.org/v1/listen" + query},
        {"wss://speech.example.org", "wss://speech.example.org/v1/listen" + query},
        {"wss://127.0.0.1:8767", "wss://127.0.0.1:8767/v1/listen" + query},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SttEndpoint::listenUrl(c.base, "nova-3").toString(), c.url) << c.base;
}

TEST(AutoFireMode, StoredValuesAndText)
{
    const struct {
        QJsonValue stored;
        AutoFireMode mode;
    } cases[] = {
        {true, AutoFireMode::autoLive},
        {false, AutoFireMode::manual},
        {"hybrid", AutoFireMode::hybrid},
        {"manual", AutoFireMode::manual},
        {"auto", AutoFireMode::autoLive},
        {"Auto", AutoFireMode::hybrid},
        {QJsonValue(QJsonValue::Undefined), AutoFireMode::hybrid},
        {3, AutoFireMode::hybrid},
        {QJsonObject {}, AutoFireMode::hybrid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autoFireModeFromJson(c.stored), c.mode)
            << c.stored.toVariant().toString().toStdString();
    EXPECT_EQ(autoFireModeText(AutoFireMode::autoLive), "AutoFireMode.auto");
    EXPECT_EQ(DetectionPreference::read(
                  QJsonObject {{"detection", QJsonObject {{"autoFire", "manual"}}}}),
        AutoFireMode::manual);
    EXPECT_EQ(
        DetectionPreference::read(QJsonObject {{"detection", "manual"}}), AutoFireMode::hybrid);
    EXPECT_TRUE(SaveTranscriptPreference::read(QJsonObject {{"saveTranscript", true}}));
    EXPECT_FALSE(SaveTranscriptPreference::read(std::nullopt));
}

TEST_F(TranscriptionControllerTest, StartOpensOneSessionAndAsksForTheExactStream)
{
    ready();
    // Two quick presses: the second returns at once.
    auto first = controller().start();
    auto second = controller().start();
    runTask(std::move(second));
    runTask(std::move(first));
    ASSERT_TRUE(tx().isListening);
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"open"});
    ASSERT_EQ(handshakes.size(), 1);
    const auto& handshake = handshakes[0];
    EXPECT_EQ(handshake.path, "/v1/listen");
    EXPECT_EQ(handshake.query,
        "encoding=linear16&sample_rate=16000&channels=1&language=en&model=scripted&punctuate=true"
        "&interim_results=true&endpointing=300");
    ASSERT_EQ(handshake.protocols.size(), 2);
    EXPECT_EQ(handshake.protocols[0], "bearer"); // the service's keys are shaped like JWTs
    EXPECT_EQ(mic.startedDevices, QStringList {"default"});
    EXPECT_TRUE(container.read(transcriptionTimerProvider).state().has_value());

    // Audio goes out chunk for chunk.
    ASSERT_TRUE(mic.feed(100));
    ASSERT_TRUE(mic.feed(30));
    EXPECT_TRUE(waitFor([this] { return stt().audioBytes() == 130 * 32; }));
}

// The microphone runs from the moment Start is pressed: what is said while the key, the
// service's session and the socket are still coming goes out first once the socket opens, and
// what is said after it follows.
TEST_F(TranscriptionControllerTest, AudioSpokenWhileTheSocketOpensGoesOutFirst)
{
    ready();
    auto starting = controller().start();
    ASSERT_NE(mic.running(), nullptr) << "the microphone did not start with the session";
    ASSERT_TRUE(mic.feed(100));
    ASSERT_TRUE(mic.feed(100));
    EXPECT_FALSE(controller().hasOpenSocket());
    runTask(std::move(starting));
    ASSERT_TRUE(tx().isListening);
    ASSERT_TRUE(mic.feed(30));
    EXPECT_TRUE(waitFor([this] { return stt().audioBytes() == 230 * 32; }));
    EXPECT_EQ(mic.startedDevices, QStringList {"default"});
}

TEST_F(TranscriptionControllerTest, InterimAndFinalResultsMakeLines)
{
    stt().setScript({.connections = {{
                         SttScriptStep::say(100, "In the", false),
                         SttScriptStep::say(200, "In the beginning God", false),
                         SttScriptStep::say(300, "In the beginning God created", true, 1.5, 2.0),
                         SttScriptStep::say(400, "and", false),
                         SttScriptStep::say(500, "", false),
                         SttScriptStep::metadata(500),
                         SttScriptStep::raw(500, "{\"channel\": {\"alternatives\": []}}"),
                         // The same result again, over the same audio.
                         SttScriptStep::say(600, "In the beginning God created", true, 1.5, 2.0),
                         SttScriptStep::raw(700, "not json"),
                         SttScriptStep::say(800, "the heavens", false),
                     }}});
    ready();
    container.read(transcriptSaveBufferProvider);
    QStringList chunks;
    auto subscription
        = container.read(transcriptStreamProvider).listen([&](const TranscriptChunk& chunk) {
              chunks.append(chunk.text);
          });
    int detections = 0;
    QObject::connect(
        &controller(), &TranscriptionController::detectionRequested, [&] { ++detections; });
    startListening();

    ASSERT_TRUE(speakUntil([this] { return tx().transcriptLines.size() == 1; }));
    EXPECT_EQ(tx().currentPartial, "");
    EXPECT_EQ(tx().transcriptLineTimes.size(), 1);
    EXPECT_EQ(controller().totalWords(), 5);
    // "In the" is two words since the last pass: no detection; the next interim (4) and the
    // final each ask for one.
    EXPECT_EQ(detections, 2);
    const auto& saved = container.read(transcriptSaveBufferProvider).chunks();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_DOUBLE_EQ(saved.front().startTime, 1.5);
    EXPECT_DOUBLE_EQ(saved.front().endTime, 3.5);

    // An empty interim keeps the text; the same result sent again adds nothing.
    ASSERT_TRUE(speakUntil([this] { return stt().audioBytes() >= 600 * 32; }));
    // The repeated final is the last of them to come in.
    ASSERT_TRUE(waitFor([&] { return chunks.count("In the beginning God created") == 2; }));
    EXPECT_EQ(tx().transcriptLines, QStringList {"In the beginning God created"});
    EXPECT_EQ(tx().currentPartial, "");
    // The final's pass counted its five words: "and" is one more, the empty interim and the
    // repeat none.
    EXPECT_EQ(detections, 2);

    reports.clear();
    ASSERT_TRUE(speakUntil([this] { return tx().currentPartial == "the heavens"; }));
    EXPECT_EQ(reportCodes(), QStringList {"stt-007"});
    QCoreApplication::processEvents();
    EXPECT_EQ(chunks,
        QStringList({"In the", "In the beginning God", "In the beginning God created", "and",
            "In the beginning God created", "the heavens"}));
    EXPECT_TRUE(tx().isListening);
}

TEST_F(TranscriptionControllerTest, StopMakesThePartialALineAndEndsTheSession)
{
    stt().setScript({.connections = {{
                         SttScriptStep::say(100, "one two", true),
                         SttScriptStep::say(200, "three four", true),
                         SttScriptStep::say(300, "and the word", false),
                     }}});
    ready();
    QStringList stops;
    QObject::connect(&controller(), &TranscriptionController::stopped,
        [&](const QString& reason) { stops.append(reason); });
    startListening();
    ASSERT_TRUE(speakUntil([this] { return tx().currentPartial == "and the word"; }));

    runTask(controller().stop());
    EXPECT_FALSE(tx().isListening);
    EXPECT_EQ(tx().transcriptLines, QStringList({"one two", "three four", "and the word"}));
    EXPECT_EQ(tx().currentPartial, "");
    EXPECT_EQ(controller().wordWindow().mid(controller().wordWindow().size() - 3),
        QStringList({"and", "the", "word"}));
    EXPECT_FALSE(controller().hasOpenSocket());
    EXPECT_TRUE(waitFor([this] { return stt().closeStreams() == 1; }));
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"manual"});
    EXPECT_FALSE(sessionUsage().sessionId.has_value());
    EXPECT_FALSE(container.read(transcriptionTimerProvider).state().has_value());
    EXPECT_EQ(stops, QStringList {"manual"});

    // A second stop sends nothing and ends nothing.
    runTask(controller().stop());
    ASSERT_TRUE(waitForIdleNetwork(*container.read(apiClientProvider).network()));
    EXPECT_EQ(stt().closeStreams(), 1);
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"manual"});
}

// Stop pressed right after the last word: the recorder's last audio goes out before CloseStream,
// and the final the service sends for it is read like any other: a line, the verse it names
// staged, the sentence saved with the transcript.
TEST_F(TranscriptionControllerTest, StopReadsTheLastFinalLikeAnyOther)
{
    const QString sentence = "turn with me to john chapter three verse sixteen";
    stt().setScript(
        {.connections = {{
             SttScriptStep::say(100, "turn with me to john chapter", false, 0.5, 1.5),
             SttScriptStep::say(300, "turn with me to john chapter three verse", false, 0.5, 2.4),
             // Decoded only with the audio the recorder held at the press.
             SttScriptStep::say(500, sentence, true, 0.5, 2.9).atCloseStream(),
         }}});
    waitForBibleIndex();
    ready();
    ASSERT_TRUE(waitFor([this] { return controller().kjvVersionId().has_value(); }));
    controller().setSaveTranscript(true);
    QStringList stops;
    QObject::connect(&controller(), &TranscriptionController::stopped,
        [&](const QString& reason) { stops.append(reason); });
    startListening();
    ASSERT_TRUE(mic.feed(300));
    ASSERT_TRUE(waitFor([this] { return tx().currentPartial.endsWith("verse"); }));
    mic.tail = QByteArray(200 * 32, '\0');

    StartedTask<> stopping(controller().stop());
    EXPECT_FALSE(tx().isListening);
    EXPECT_TRUE(tx().isStopping);
    stopping.result();
    EXPECT_FALSE(tx().isStopping);
    EXPECT_EQ(tx().transcriptLines, QStringList {sentence});
    EXPECT_EQ(tx().currentPartial, "");
    EXPECT_EQ(stt().audioBytes(), 500 * 32);
    const VersesController& stage = container.read(versesControllerProvider);
    ASSERT_TRUE(waitFor([&] { return stage.previewVerse().has_value(); }));
    EXPECT_EQ(stage.previewVerse()->book, "John");
    EXPECT_EQ(stage.previewVerse()->chapter, 3);
    EXPECT_EQ(stage.previewVerse()->verse, 16);
    EXPECT_EQ(savedTranscript(localService().store()), QStringList {sentence});
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"manual"});
    EXPECT_EQ(stops, QStringList {"manual"});
}

// Words said again are said again: a final the line before holds, word for word or within
// longer words, is a line of its own, shown, saved and obeyed; only the very result sent again
// (the same words over the same audio) is dropped.
TEST_F(TranscriptionControllerTest, RepeatedAndContainedFinalsAreAllKept)
{
    const QStringList said {"amen and amen", "amen", "amen", "we thank you lord for your word",
        "for your word", "three", "he"};
    QList<SttScriptStep> steps;
    double at = 0.5;
    for (const QString& line : said) {
        steps.append(SttScriptStep::say(100 * (steps.size() + 1), line, true, at, 0.8));
        at += 1.0;
    }
    // The last result again, as a stream that reconnected would send it.
    steps.append(SttScriptStep::say(100 * (steps.size() + 1), said.last(), true, at - 1.0, 0.8));
    stt().setScript({.connections = {steps}});
    ready();
    controller().setSaveTranscript(true);
    startListening();
    ASSERT_TRUE(speakUntil([this] { return stt().audioBytes() >= 800 * 32; }));
    ASSERT_TRUE(waitFor([&] { return tx().transcriptLines.size() == said.size(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(tx().transcriptLines, said);
    runTask(controller().stop());
    EXPECT_TRUE(waitFor([&] { return savedTranscript(localService().store()) == said; }))
        << savedTranscript(localService().store()).join(" | ").toStdString();
}

// The service never answers CloseStream, or the socket drops while Stop waits: the wait ends
// (at kCloseWait at the latest), the interim text is the last line and is saved, nothing
// reconnects, and a second Stop or a Start meanwhile waits for the stop to finish.
TEST_F(TranscriptionControllerTest, AStopWhoseLastFinalNeverComesKeepsTheInterimText)
{
    const struct {
        const char* name;
        SttScriptStep atClose;
        bool needsTheClock;
    } cases[] = {
        {"no answer", SttScriptStep::hangAtClose(), true},
        {"socket dropped", SttScriptStep::abortAfter(0).atCloseStream(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The session started meanwhile is served by a stream that answers as usual.
        stt().setScript(
            {.connections = {{
                                 SttScriptStep::say(100, "and the word", false, 1.0, 0.8),
                                 c.atClose,
                             },
                 {}}});
        if (!state().user) {
            ready();
            controller().setSaveTranscript(true);
        }
        controller().clearTranscript();
        const qsizetype handshakesBefore = handshakes.size();
        const QStringList endedBefore = sessionsEnded(localService().store());
        const QStringList savedBefore = savedTranscript(localService().store());
        startListening();
        ASSERT_TRUE(speakUntil([this] { return tx().currentPartial == "and the word"; }));

        StartedTask<> stopping(controller().stop());
        StartedTask<> again(controller().stop());
        StartedTask<> restart(controller().start());
        if (c.needsTheClock) {
            ASSERT_TRUE(waitFor([this] { return stt().closeStreams() > 0; }));
            QCoreApplication::processEvents();
            EXPECT_FALSE(stopping.done());
            EXPECT_TRUE(tx().isStopping);
            clock.advance(SpeechStream::kCloseWait);
        }
        stopping.result();
        again.result();
        EXPECT_EQ(tx().transcriptLines, QStringList {"and the word"});
        EXPECT_EQ(
            savedTranscript(localService().store()), savedBefore + QStringList {"and the word"});
        QStringList ended = endedBefore;
        ended.append("manual");
        ended.append("open");
        // The start waited for the stop: one session ended, then a new one.
        restart.result();
        EXPECT_TRUE(tx().isListening);
        EXPECT_EQ(sessionsEnded(localService().store()), ended);
        EXPECT_EQ(handshakes.size(), handshakesBefore + 2);
        runTask(controller().stop());
        ASSERT_TRUE(waitForIdleNetwork(*container.read(apiClientProvider).network()));
    }
}

// Start pressed the moment a Stop has finished: a new session opens on a new stream and hears.
TEST_F(TranscriptionControllerTest, AStartRightAfterAStopOpensANewSession)
{
    stt().setScript({.connections = {{SttScriptStep::say(100, "one two", true)},
                         {SttScriptStep::say(100, "three four", true)}}});
    ready();
    startListening();
    ASSERT_TRUE(speakUntil([this] { return tx().transcriptLines == QStringList {"one two"}; }));

    runTask(controller().stop());
    runTask(controller().start());
    EXPECT_TRUE(tx().isListening);
    EXPECT_FALSE(tx().isStopping);
    EXPECT_TRUE(controller().hasOpenSocket());
    EXPECT_EQ(handshakes.size(), 2);
    ASSERT_TRUE(speakUntil([this] { return tx().transcriptLines.contains("three four"); }));
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList({"manual", "open"}));
    runTask(controller().stop());
}

TEST_F(TranscriptionControllerTest, QuittingWhileListeningReleasesTheWakeLock)
{
    // No session bus: the lock only counts, which is what is checked here.
    WakelockManager wakelock([] { return QDBusConnection(QStringLiteral("none")); });
    container.overrideWith(wakelockManagerProvider, [&wakelock](Ref&) { return &wakelock; });
    ready();
    startListening();
    ASSERT_EQ(wakelock.count(), 1);

    LogCapture log;
    quit();
    EXPECT_EQ(wakelock.count(), 0);
    const QStringList disposedReads = log.linesStartingWith(QStringLiteral("state:"));
    EXPECT_TRUE(disposedReads.isEmpty()) << disposedReads.join(u'\n').toStdString();
}

TEST_F(TranscriptionControllerTest, WithoutAKeyNoSessionIsRequested)
{
    // Signed out, the service hands out no key.
    runTask(controller().start());
    EXPECT_FALSE(tx().isListening);
    EXPECT_TRUE(tx().permissionsReady);
    EXPECT_TRUE(sessionsEnded(localService().store()).isEmpty());
    EXPECT_TRUE(handshakes.isEmpty());
    EXPECT_TRUE(reportCodes().contains("stt-006"));
}

TEST_F(TranscriptionControllerTest, ARefusedSpeechServiceFailsTheStartAndEndsItsSession)
{
    ready();
    stt().setScript({.refuseKeys = true});
    EXPECT_THROW(runTask(controller().start()), std::runtime_error);
    EXPECT_FALSE(tx().isListening);
    EXPECT_FALSE(controller().hasOpenSocket());
    ASSERT_EQ(handshakes.size(), 1);
    EXPECT_EQ(handshakes[0].status, 401);
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"manual"});
    EXPECT_FALSE(sessionUsage().sessionId.has_value());
}

// A service that cannot hear refuses the session with its reason (the console shows the
// message) before anything is metered; a recogniser that fails once the stream is open closes it
// with the reason, the session stops, and the next start is refused.
TEST_F(TranscriptionControllerTest, AServiceThatCannotHearRefusesTheSessionAndSaysWhy)
{
    ready();
    stt().setOptions({.engine = service::SttEngine::none});
    try {
        runTask(controller().start());
        ADD_FAILURE() << "the start went through";
    } catch (const ApiException& refused) {
        EXPECT_EQ(refused.statusCode, 503);
        EXPECT_TRUE(refused.message.contains("no speech recogniser"))
            << refused.message.toStdString();
    }
    EXPECT_FALSE(tx().isListening);
    EXPECT_TRUE(handshakes.isEmpty());
    EXPECT_TRUE(sessionsEnded(localService().store()).isEmpty());

    if (!service::PocketSphinxStream::isAvailable())
        GTEST_SKIP() << "needs PocketSphinx (scripts/setup installs it)";
    // The model goes away while the session opens: the decoder, made with the first audio,
    // finds none.
    QTemporaryDir model;
    ASSERT_TRUE(model.isValid());
    ASSERT_TRUE(QDir(model.path()).mkpath("en-us"));
    const QString installed = service::PocketSphinxStream::defaultModelDir();
    for (const char* name : {"en-us/en-us", "en-us/en-us.lm.bin", "en-us/cmudict-en-us.dict"})
        ASSERT_TRUE(QFile::link(installed + '/' + name, model.filePath(name)));
    stt().setOptions({.engine = service::SttEngine::pocketSphinx, .modelDir = model.path()});
    startListening();
    ASSERT_TRUE(QFile::remove(model.filePath("en-us/en-us")));
    ASSERT_TRUE(speakUntil([this] { return !tx().isListening; }));
    EXPECT_TRUE(tx().streamRefusal.startsWith("The speech recogniser cannot start"))
        << tx().streamRefusal.toStdString();
    EXPECT_TRUE(waitFor(
        [this] { return sessionsEnded(localService().store()) == QStringList {"manual"}; }));
    EXPECT_THROW(runTask(controller().start()), ApiException);
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"manual"});
}

TEST_F(TranscriptionControllerTest, AConflictReachesTheCallerAndATakeoverKicksTheOtherDevice)
{
    ready();
    // The user's other computer, signed in with a token of its own and listening on the
    // user's session channel, as its presenter page does.
    ProviderContainer otherDevice;
    useFakeClock(otherDevice);
    const QString otherToken = localService().store().issueToken(user().id, "other").plainText;
    const QString url = baseUrl();
    otherDevice.overrideWith(apiClientProvider, [url, otherToken](Ref& ref) {
        auto client = std::make_unique<ApiClient>(url, ref.read(clockProvider));
        client->setToken(otherToken);
        return client;
    });
    const QString channel = "private-user." + state().user->id + ".session";
    auto theirs = runTask(otherDevice.read(realtimeClientProvider).future());
    QStringList heard;
    QObject::connect(theirs->subscribe(channel), &RealtimeChannel::received,
        [&](const RealtimeEvent& event) { heard.append(event.event); });
    runTask(theirs->whenSubscribed(channel));
    auto ours = runTask(container.read(realtimeClientProvider).future());
    ours->subscribe(channel);
    runTask(ours->whenSubscribed(channel));
    runTask(SessionRepository(otherDevice.read(apiClientProvider))
                .start(QStringLiteral("Orlinde · Other")));

    EXPECT_THROW(runTask(controller().start()), MultiDeviceConflict);
    EXPECT_FALSE(tx().isListening);
    EXPECT_TRUE(handshakes.isEmpty());
    // The microphone that ran while the start was under way is let go.
    EXPECT_EQ(mic.running(), nullptr);

    startListening(true);
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList({"kicked", "open"}));
    ASSERT_TRUE(waitFor([&] { return !heard.isEmpty(); }));
    // A marker sent after the kick comes in behind anything sent with it.
    ours->emitEvent(channel, "client-test-marker", QJsonObject());
    ASSERT_TRUE(waitFor([&] { return heard.contains("client-test-marker"); }));
    heard.removeAll("client-test-marker");
    EXPECT_EQ(heard, QStringList {"client-session-kicked"});
}

TEST_F(TranscriptionControllerTest, ADroppedSocketIsReportedOnceAndReplacedWithAFreshKey)
{
    const struct {
        const char* name;
        SttScriptStep fault;
        QString reason;
    } cases[] = {
        {"server close", SttScriptStep::closeAfter(200, 4000), "onDone"},
        {"error then close", SttScriptStep::abortAfter(200), "onError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stt().setScript(
            {.connections = {{c.fault}, {SttScriptStep::say(100, "still here", true)}}});
        if (!state().user)
            ready();
        const int handshakesBefore = int(handshakes.size());
        container.read(clientEventLoggerProvider);
        const qsizetype eventsBefore = abnormalEvents().size();
        startListening();
        const QString session = *sessionUsage().sessionId;

        ASSERT_TRUE(speakUntil([this] { return !tx().transcriptLines.isEmpty(); }));
        EXPECT_TRUE(tx().isListening);
        EXPECT_EQ(*sessionUsage().sessionId, session);
        ASSERT_EQ(handshakes.size(), handshakesBefore + 2);
        EXPECT_NE(handshakes[handshakesBefore].protocols[1],
            handshakes[handshakesBefore + 1].protocols[1]);
        const QList<QJsonObject> events = abnormalEvents().mid(eventsBefore);
        ASSERT_EQ(events.size(), 1);
        EXPECT_EQ(events[0]["metadata"].toObject()["reason"], c.reason);
        EXPECT_EQ(events[0]["session_id"], session);
        runTask(controller().stop());
        controller().clearTranscript();
    }
}

// Each connection to the speech service times its results from the start of the audio it got:
// the same clip said in the next session, or after the service came back, is heard with the same
// words at the same times, and is a line all the same. After a reconnect the lines keep the
// session's times, after those heard before it. What a lost connection still held as interim gets
// no final: it is a line as it stands, as at Stop.
TEST_F(TranscriptionControllerTest, EachConnectionsResultsAreItsOwn)
{
    const QString said = "john chapter three verse sixteen";
    const struct {
        const char* name;
        bool restart; // Stop and Start between the connections; otherwise the first one drops
        QStringList lines;
    } cases[] = {
        {"the next session", true, {said, "and the word", said}},
        {"after a reconnect", false, {said, "and the word", said}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<SttScriptStep> first {SttScriptStep::say(100, said, true, 0.0, 0.1),
            SttScriptStep::say(200, "and the word", false, 0.1, 0.1)};
        if (!c.restart)
            first.append(SttScriptStep::abortAfter(300));
        stt().setScript({.connections = {first, {SttScriptStep::say(100, said, true, 0.0, 0.1)}}});
        if (!state().user) {
            ready();
            controller().setSaveTranscript(true);
        }
        controller().clearTranscript();
        const QStringList savedBefore = savedTranscript(localService().store());
        startListening();
        ASSERT_TRUE(speakUntil([this] { return tx().currentPartial == "and the word"; }));
        if (c.restart) {
            runTask(controller().stop());
            startListening();
        }
        ASSERT_TRUE(speakUntil([&] { return tx().transcriptLines.size() == c.lines.size(); }))
            << tx().transcriptLines.join(" | ").toStdString();
        EXPECT_EQ(tx().transcriptLines, c.lines);
        runTask(controller().stop());
        // Saved lines come back in their order within each session; the sessions interleave.
        QStringList expected = savedBefore + c.lines;
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(waitFor([&] {
            QStringList saved = savedTranscript(localService().store());
            std::sort(saved.begin(), saved.end());
            return saved == expected;
        })) << savedTranscript(localService().store()).join(" | ").toStdString();
        if (!c.restart) {
            // The first connection heard at least 300 ms before it dropped.
            auto row = localService().store().database().statement(QStringLiteral(
                "SELECT start_time FROM transcript_chunks WHERE session_id = (SELECT session_id "
                "FROM transcript_chunks ORDER BY rowid DESC LIMIT 1) ORDER BY sequence_order"));
            QList<double> starts;
            while (row.step())
                starts.append(row.columnDouble(0));
            ASSERT_EQ(starts.size(), 3);
            EXPECT_DOUBLE_EQ(starts[0], 0.0);
            EXPECT_GE(starts[2], 0.3);
        }
    }
}

TEST_F(TranscriptionControllerTest, AReconnectThatFailsStopsTheSession)
{
    stt().setScript({.connections = {{SttScriptStep::closeAfter(100, 4000)}}});
    ready();
    QStringList stops;
    QObject::connect(&controller(), &TranscriptionController::stopped,
        [&](const QString& reason) { stops.append(reason); });
    startListening();
    // Later keys are refused, so the reconnect cannot open.
    SttScript refusing;
    refusing.refuseKeys = true;
    stt().setScript(refusing);
    mic.feed();
    ASSERT_TRUE(waitFor([&] { return !stops.isEmpty(); }));
    EXPECT_EQ(stops, QStringList {"manual"});
    EXPECT_FALSE(tx().isListening);
    EXPECT_TRUE(reportCodes().contains("stt-003"));
    EXPECT_TRUE(waitFor(
        [this] { return sessionsEnded(localService().store()) == QStringList {"manual"}; }));
}

TEST_F(TranscriptionControllerTest, AStreamTheServiceTurnsAwayStopsTheSessionAndSaysWhy)
{
    service::LocalSttOptions onePerUser;
    onePerUser.maxStreamsPerUser = 1;
    stt().setOptions(onePerUser);
    ready();
    // The user's other device holds the one stream allowed.
    ApiClient api(baseUrl());
    api.setToken(token());
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(SttEndpoint::subprotocols(
        runTask(api.get(QStringLiteral("/api/v1/config/stt-key")))["key"].toString()));
    QWebSocket elsewhere;
    elsewhere.open(
        QNetworkRequest(SttEndpoint::listenUrl(localService().sttBaseUrl(), "nova-2")), options);
    ASSERT_TRUE(waitFor([this] { return stt().openStreams() == 1; }));

    try {
        runTask(controller().start());
    } catch (...) {
        // The refusal may come before the start is done; it is told all the same.
    }
    ASSERT_TRUE(waitFor([this] { return !tx().streamRefusal.isEmpty() && !tx().isListening; }));
    EXPECT_EQ(
        tx().streamRefusal, QString::fromUtf8(service::LocalSttServer::kUserStreamLimitReason));
    EXPECT_TRUE(waitFor(
        [this] { return sessionsEnded(localService().store()) == QStringList {"manual"}; }));
    // No reconnect knocks again.
    clock.advance(SpeechStream::kSilenceCheckInterval);
    EXPECT_EQ(handshakes.size(), 2);

    // Once the other device is done, a new start clears the message and runs.
    elsewhere.close();
    ASSERT_TRUE(waitFor([this] { return stt().openStreams() == 0; }));
    startListening();
    EXPECT_TRUE(tx().streamRefusal.isEmpty());
    runTask(controller().stop());
}

TEST_F(TranscriptionControllerTest, AnotherMicrophoneSwapsTheInputAndKeepsTheSocket)
{
    ready();
    // While idle a change does nothing.
    runTask(container.read(micSelectorProvider).select(mic.devices[1]));
    EXPECT_TRUE(mic.startedDevices.isEmpty());

    startListening();
    EXPECT_EQ(mic.startedDevices, QStringList {"builtin"});
    runTask(container.read(micSelectorProvider).select(mic.devices[0]));
    ASSERT_TRUE(waitFor([this] { return mic.startedDevices.size() == 2; }));
    EXPECT_EQ(mic.startedDevices.last(), "usb-1");
    EXPECT_EQ(handshakes.size(), 1);
    EXPECT_TRUE(controller().hasOpenSocket());
    ASSERT_TRUE(mic.feed());
    EXPECT_TRUE(waitFor([this] { return stt().audioBytes() > 0; }));

    // An input that cannot start: reported, and the pipeline is opened afresh.
    mic.failStart = true;
    runTask(container.read(micSelectorProvider).selectDefault());
    ASSERT_TRUE(waitFor([this] { return reportCodes().contains("stt-004"); }));
    ASSERT_TRUE(waitFor([this] { return !tx().isListening; }));
    EXPECT_TRUE(reportCodes().contains("stt-003"));
}

TEST_F(TranscriptionControllerTest, SilenceRaisesTheIdleWarningAtACheckAndQuotaStops)
{
    stt().setScript({.connections = {{SttScriptStep::say(100, "amen", true)}}});
    ready();
    startListening();
    clock.advance(170'000);
    EXPECT_FALSE(tx().idleWarning);
    clock.advance(9'999);
    EXPECT_FALSE(tx().idleWarning) << "raised only by the check, 180 s after the pipeline opened";
    clock.advance(1);
    EXPECT_TRUE(tx().idleWarning);
    ASSERT_TRUE(speakUntil([this] { return !tx().transcriptLines.isEmpty(); }));
    EXPECT_FALSE(tx().idleWarning);
    controller().dismissIdleWarning();

    // The quota: 15 s left.
    const SessionUsageState usage = sessionUsage();
    runTask(notifier().hydrateFromStart(usage.sessionStartUsedSeconds + 15, *usage.sessionId,
        QDateTime::fromMSecsSinceEpoch(clock.wallMs()), usage.sessionStartUsedSeconds));
    QStringList stops;
    QObject::connect(&controller(), &TranscriptionController::stopped,
        [&](const QString& reason) { stops.append(reason); });
    clock.advance(10'000);
    EXPECT_TRUE(tx().isListening);
    clock.advance(10'000);
    ASSERT_TRUE(waitFor([&] { return !stops.isEmpty(); }));
    EXPECT_EQ(stops, QStringList {"quota_exhausted"});
    EXPECT_TRUE(waitFor([this] {
        return sessionsEnded(localService().store()) == QStringList {"quota_exhausted"};
    }));
}

TEST_F(TranscriptionControllerTest, AKickStopsAListeningDeviceAndFlagsTheSession)
{
    ready();
    // Not listening: nothing is ended, the flag still goes up.
    runTask(controller().handleKickedFromElsewhere());
    EXPECT_TRUE(sessionUsage().sessionEndedElsewhere);
    notifier().acknowledgeKick();

    startListening();
    runTask(controller().handleKickedFromElsewhere());
    EXPECT_FALSE(tx().isListening);
    EXPECT_TRUE(sessionUsage().sessionEndedElsewhere);
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"kicked"});
}

TEST_F(TranscriptionControllerTest, ARelaunchResumesWithTheOldStartUnderANewSession)
{
    ready();
    startListening();
    const QString firstSession = *sessionUsage().sessionId;
    const QDateTime startedAt = *container.read(transcriptionTimerProvider).state();

    // Sign-out or quit: the controller goes, the session is not ended here.
    clock.advance(60'000);
    container.invalidate(transcriptionControllerProvider);
    EXPECT_EQ(sessionsEnded(localService().store()), QStringList {"open"});

    controller();
    ASSERT_TRUE(waitFor([this] { return tx().isListening && controller().hasOpenSocket(); }));
    EXPECT_EQ(*container.read(transcriptionTimerProvider).state(), startedAt);
    ASSERT_TRUE(sessionUsage().sessionId.has_value());
    EXPECT_NE(*sessionUsage().sessionId, firstSession);
}

// The program dies mid-session and the next run signs in anew (a machine without a keyring
// keeps no sign-in), the dead run's token still valid: the service would take the session left
// open for another device's. The next start ends it first, and then resumes.
TEST_F(TranscriptionControllerTest, ASessionACrashLeftOpenIsEndedAtTheNextStart)
{
    ready();
    startListening();
    const QString leftOpen = *sessionUsage().sessionId;
    const service::IssuedToken deadRun = localService().store().issueToken(user().id);
    localService().store().database().execute(
        QStringLiteral("UPDATE transcription_sessions SET token_id = ? WHERE id = ?"), deadRun.id,
        leftOpen);
    clock.advance(60'000);
    container.invalidate(transcriptionControllerProvider);

    controller();
    ASSERT_TRUE(waitFor([this] { return tx().isListening && controller().hasOpenSocket(); }));
    EXPECT_EQ(sessionsEnded(localService().store()), (QStringList {"manual", "open"}));
    ASSERT_TRUE(sessionUsage().sessionId.has_value());
    EXPECT_NE(*sessionUsage().sessionId, leftOpen);
    EXPECT_TRUE(reportCodes().isEmpty()) << reportCodes().join(' ').toStdString();

    // Stopped in the ordinary way, nothing stays open on the service.
    runTask(controller().stop());
    EXPECT_EQ(sessionsEnded(localService().store()), (QStringList {"manual", "manual"}));
}

TEST_F(TranscriptionControllerTest, ReturningToTheProgramReplacesTheSocketOnlyWhileListening)
{
    ready();
    AppLifecycle& lifecycle = container.read(appLifecycleProvider);
    int shown = 0;
    int hidden = 0;
    QObject::connect(&lifecycle, &AppLifecycle::shown, [&] { ++shown; });
    QObject::connect(&lifecycle, &AppLifecycle::hidden, [&] { ++hidden; });
    // Focus going elsewhere and back is neither.
    lifecycle.setApplicationState(Qt::ApplicationInactive);
    lifecycle.setApplicationState(Qt::ApplicationActive);
    EXPECT_EQ(shown + hidden, 0);

    startListening();
    lifecycle.setWindowHidden(true);
    lifecycle.setApplicationState(Qt::ApplicationHidden);
    lifecycle.setWindowHidden(false);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(shown, 0);
    lifecycle.setApplicationState(Qt::ApplicationActive);
    EXPECT_EQ(shown, 1);
    ASSERT_TRUE(waitFor([this] { return handshakes.size() == 2 && controller().hasOpenSocket(); }));
    EXPECT_TRUE(tx().isListening);

    runTask(controller().stop());
    lifecycle.setWindowHidden(true);
    lifecycle.setWindowHidden(false);
    // A reconnect would first ask the service for a key.
    ASSERT_TRUE(waitForIdleNetwork(*container.read(apiClientProvider).network()));
    EXPECT_EQ(handshakes.size(), 2);
}

// A sentence spoken by Festival's natural voice, streamed from a WAV file through the real
// client to the stand-in listening with PocketSphinx, the audio fed as fast as it is decoded.
// The clip is the same on every run (no random dither when it is padded), and the recogniser
// hears the same audio the same way at any load, so the words cannot change from run to run.
TEST_F(TranscriptionControllerTest, ASpokenReferenceComesBackAsText)
{
    const QString festival = QStandardPaths::findExecutable(QStringLiteral("text2wave"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (!service::PocketSphinxStream::isAvailable() || festival.isEmpty() || sox.isEmpty()
        || !QFileInfo::exists(
            QStringLiteral("/usr/share/festival/voices/us/cmu_us_slt_arctic_hts")))
        GTEST_SKIP() << "needs PocketSphinx, Festival with festvox-us-slt-hts and sox "
                        "(scripts/setup installs them)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString said = dir.filePath(QStringLiteral("said.txt"));
    const QString spoken = dir.filePath(QStringLiteral("spoken.wav"));
    const QString input = dir.filePath(QStringLiteral("input.wav"));
    {
        QFile text(said);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("turn with me to john chapter three verse sixteen\n");
    }
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    ASSERT_TRUE(run(festival, {"-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", spoken, said}));
    // The voice's own rate: the recorder converts it, the same way every time.
    ASSERT_TRUE(run(sox, {"-D", spoken, input, "pad", "0.3", "1"}));

    stt().setOptions({.engine = service::SttEngine::pocketSphinx});
    wavInput = input;
    ready();
    startListening();
    // Every chunk of the file, as fast as the stand-in takes them.
    for (int i = 0; i < 200 && tx().isListening; ++i) {
        clock.advance(100);
        QCoreApplication::processEvents();
    }
    // The second of silence after the words ends the utterance: its final line comes back. The
    // recogniser really decodes the speech, which takes far longer on a busy machine: the session
    // stops only once the final is in (or the wait gives up).
    const auto heardSoFar = [this] { return tx().transcriptLines.join(' ').toLower(); };
    EXPECT_TRUE(waitFor([&] { return !heardSoFar().isEmpty(); }, 60000));
    runTask(controller().stop());
    EXPECT_EQ(heardSoFar(), "turn with me to john chapter three verse sixteen");
}

// The program talks to the service through a door the test shuts and opens again, on the same
// address, as a service that is stopped (killed or told to end) and started again would be:
// meanwhile its requests are refused, and so is the speech port.
class ServiceRestartTest : public TranscriptionControllerTest {
protected:
    ServiceRestartTest()
        : gate(localService().port())
    {
        EXPECT_TRUE(gate.open());
        useServiceAt(gate.baseUrl());
        sttPort = stt().port();
        stt().setScript(
            {.connections = {{
                 SttScriptStep::say(100, "we thank you lord for your word", true, 0, 1),
                 SttScriptStep::say(200, "let us pray together this morning", true, 1, 1),
                 SttScriptStep::say(300, "amen", true, 2, 0.5),
             }}});
    }

    void serviceGone(bool speechToo)
    {
        gate.shut();
        if (speechToo)
            stt().close();
    }
    void serviceBack()
    {
        ASSERT_TRUE(gate.open());
        if (stt().port() == 0)
            ASSERT_TRUE(stt().listen(QHostAddress::LocalHost, sttPort));
    }
    // Saving on, listening, and the first `lines` lines of the script heard.
    void hear(int lines)
    {
        ASSERT_TRUE(speakUntil([&] { return tx().transcriptLines.size() >= lines; }));
    }
    // The lines the recovery file keeps for a session.
    QStringList kept(const QString& sessionId)
    {
        QFile file(recoveryDir.filePath(QStringLiteral("transcript-recovery.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QJsonValue& session :
            QJsonDocument::fromJson(file.readAll())["sessions"].toArray()) {
            if (session["id"] != sessionId)
                continue;
            for (const QJsonValue& chunk : session["chunks"].toArray())
                lines.append(chunk["content"].toString());
        }
        return lines;
    }
    // Moves time on by the uploads' longest pause, a pause at a time, until the condition holds.
    // Time moves only while a retry waits for its turn: a request on its way (an upload, the
    // session's end after it) is given what the machine takes, since moving the clock past its
    // deadline would fail it on a slow machine.
    bool retriesUntil(const std::function<bool()>& condition)
    {
        const TranscriptSaveBuffer& buffer = container.read(transcriptSaveBufferProvider);
        for (int i = 0; i < 20 && !condition(); ++i) {
            if (!waitFor([&] { return condition() || buffer.isRetryPending(); }, 60000))
                break;
            if (!condition())
                clock.advance(TranscriptSaveBuffer::kMaxRetryDelay);
        }
        return condition();
    }

    TcpGate gate;
    quint16 sttPort = 0;
};

TEST_F(ServiceRestartTest, StopWhileTheServiceIsGoneKeepsTheLinesAndEndsTheSessionOnceTheyAreIn)
{
    ready();
    controller().setSaveTranscript(true);
    startListening();
    const QString session = *sessionUsage().sessionId;
    hear(2);

    serviceGone(false);
    runTask(controller().stop());
    EXPECT_FALSE(tx().isListening);
    // Every line heard, those a busy machine delivers after hear() returned included.
    const QStringList said = tx().transcriptLines;
    // The post failed: nothing is lost, and the session is not ended before its lines are in.
    EXPECT_EQ(kept(session), said);
    EXPECT_EQ(endOf(localService().store(), session), "open");
    EXPECT_TRUE(savedLines(localService().store(), session).isEmpty());

    serviceBack();
    ASSERT_TRUE(retriesUntil([&] { return endOf(localService().store(), session) == "manual"; }));
    EXPECT_EQ(savedLines(localService().store(), session), said);
    EXPECT_TRUE(kept(session).isEmpty());
    EXPECT_FALSE(QFile::exists(recoveryDir.filePath(QStringLiteral("transcript-recovery.json"))));
}

TEST_F(ServiceRestartTest, StopWhileAPeriodicPostIsOnItsWayLosesNothingThatCameMeanwhile)
{
    ready();
    controller().setSaveTranscript(true);
    startListening();
    const QString session = *sessionUsage().sessionId;
    hear(1);
    // A slow service: the periodic post of the first line is held on its way.
    gate.hold("transcript-batch");
    clock.advance(35'000);
    ASSERT_TRUE(waitFor([&] { return gate.heldRequests() == 1; }));
    hear(3);

    runTask(controller().stop());
    const QStringList said = tx().transcriptLines;
    ASSERT_GE(said.size(), 3);
    EXPECT_EQ(kept(session), said);
    EXPECT_EQ(endOf(localService().store(), session), "open");

    gate.release();
    ASSERT_TRUE(waitFor([&] { return endOf(localService().store(), session) == "manual"; }));
    EXPECT_EQ(savedLines(localService().store(), session), said);
    EXPECT_TRUE(kept(session).isEmpty());
}

TEST_F(ServiceRestartTest, ALostReplyIsSentAgainAndTheLineSavedOnce)
{
    ready();
    controller().setSaveTranscript(true);
    startListening();
    const QString session = *sessionUsage().sessionId;
    hear(2);
    // The service stores the batch; its reply never comes back.
    gate.setDroppingReplies(true);
    clock.advance(35'000);
    ASSERT_TRUE(waitFor([&] { return savedLines(localService().store(), session).size() >= 2; }));
    // Stored, but not known to be: still kept.
    const QStringList stored = savedLines(localService().store(), session);
    EXPECT_TRUE(waitFor([&] { return kept(session).mid(0, stored.size()) == stored; }));
    gate.setDroppingReplies(false);
    hear(int(stored.size()) + 1);
    runTask(controller().stop());
    ASSERT_TRUE(retriesUntil([&] { return endOf(localService().store(), session) == "manual"; }));
    EXPECT_EQ(savedLines(localService().store(), session), tx().transcriptLines);
}

// The service restarts mid-session: the session goes on, hearing again once it answers, what was
// said before and after is saved once, in order, in the session, and the console said it was
// not hearing meanwhile.
TEST_F(ServiceRestartTest, ASessionOutlivesARestartOfTheService)
{
    ready();
    controller().setSaveTranscript(true);
    startListening();
    const QString session = *sessionUsage().sessionId;
    hear(2);
    QList<bool> notHearing;
    const ProviderSubscription watching = container.listen(transcriptionControllerProvider,
        &handshakeContext, [&](const TranscriptionState& previous, const TranscriptionState& next) {
            if (previous.reconnecting != next.reconnecting)
                notHearing.append(next.reconnecting);
        });

    serviceGone(true);
    ASSERT_TRUE(waitFor([&] { return tx().reconnecting; }));
    EXPECT_TRUE(tx().isListening);
    EXPECT_FALSE(controller().hasOpenSocket());
    // Spoken while the service is away: held for it.
    const qint64 audioBefore = stt().audioBytes();
    mic.feed(100);
    clock.advance(35'000); // a periodic post fails meanwhile, and so do reconnects
    ASSERT_TRUE(waitFor([&] { return kept(session) == tx().transcriptLines; }));
    EXPECT_TRUE(tx().isListening);
    EXPECT_TRUE(tx().reconnecting);

    serviceBack();
    clock.advance(SpeechStream::kReconnectMaxDelay);
    ASSERT_TRUE(waitFor([&] { return controller().hasOpenSocket() && !tx().reconnecting; }));
    EXPECT_TRUE(tx().isListening);
    EXPECT_EQ(session, *sessionUsage().sessionId);
    EXPECT_EQ(notHearing, (QList<bool> {true, false}));
    // What was held went out first on the new stream.
    EXPECT_TRUE(waitFor([&] { return stt().audioBytes() >= audioBefore + 100 * 32; }));
    // The new stream hears again: its first line is saved after those before.
    const qsizetype before = tx().transcriptLines.size();
    hear(int(before) + 1);
    runTask(controller().stop());
    ASSERT_TRUE(retriesUntil([&] { return endOf(localService().store(), session) == "manual"; }));
    const QStringList saved = savedLines(localService().store(), session);
    EXPECT_EQ(saved, tx().transcriptLines);
    EXPECT_EQ(saved.mid(0, 2),
        (QStringList {"we thank you lord for your word", "let us pray together this morning"}));
    EXPECT_GT(saved.size(), before);
}

TEST_F(ServiceRestartTest, AServiceAwayPastTheBoundEndsTheSessionAndSaysTheLinesAreKept)
{
    ready();
    controller().setSaveTranscript(true);
    startListening();
    const QString session = *sessionUsage().sessionId;
    hear(1);
    serviceGone(true);
    ASSERT_TRUE(waitFor([&] { return tx().reconnecting; }));
    for (int i = 0; i < 100 && tx().isListening; ++i) {
        clock.advance(SpeechStream::kReconnectMaxDelay);
        waitFor([&] { return !tx().isListening; }, 100);
    }
    ASSERT_TRUE(waitFor([&] { return !tx().isListening && !tx().isStopping; }));
    EXPECT_EQ(tx().streamRefusal, QString::fromUtf8(SpeechStream::kGaveUpNotice));
    EXPECT_FALSE(tx().reconnecting);
    EXPECT_EQ(kept(session), tx().transcriptLines);

    serviceBack();
    ASSERT_TRUE(retriesUntil([&] { return endOf(localService().store(), session) == "manual"; }));
    EXPECT_EQ(savedLines(localService().store(), session), tx().transcriptLines);
}

// The program is killed while the service is away (its holders go without a chance to send)
// and started again before the service is back: the lines of the killed run go to their own
// session once it answers, once each, and that session is ended.
TEST_F(ServiceRestartTest, LinesOfAKilledRunGoToTheirSessionWhenTheServiceIsBack)
{
    ready();
    controller().setSaveTranscript(true);
    startListening();
    const QString session = *sessionUsage().sessionId;
    hear(2);
    serviceGone(true);
    // No event is handled between here and the kill: these are every line it had.
    const QStringList said = tx().transcriptLines;
    container.invalidate(transcriptionControllerProvider);
    container.invalidate(transcriptSaveBufferProvider);
    EXPECT_EQ(kept(session), said);

    // The next run, the service still away.
    controller();
    ASSERT_TRUE(waitFor([this] { return tx().permissionsReady; }));
    EXPECT_TRUE(waitFor(
        [&] { return container.read(transcriptSaveBufferProvider).unsentCount() == said.size(); }));
    EXPECT_EQ(kept(session), said);

    serviceBack();
    ASSERT_TRUE(retriesUntil([&] { return endOf(localService().store(), session) != "open"; }));
    EXPECT_EQ(savedLines(localService().store(), session), said);
    EXPECT_TRUE(kept(session).isEmpty());
}
