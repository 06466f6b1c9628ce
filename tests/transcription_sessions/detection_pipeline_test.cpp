#include "core/providers/bottom_tabs_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/time/iso8601.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "features/stage/providers/stage_controller.h"
#include "features/transcription/models/detection_record.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/scripture_detection_enabled.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/services/auto_live_rule.h"
#include "features/transcription/services/detect_metrics_buffer.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/transcription/services/wav_file_mic_recorder.h"
#include "features/verses/providers/verses_controller.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/fake_clock_provider.h"
#include "support/scripted_http_server.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

using service::SttScriptStep;

namespace {

// Stands between the program and the local service: every request is passed on, except
// detection requests while they are held, which the test answers (or passes on) when it likes.
class ServiceRelay : public QObject {
public:
    explicit ServiceRelay(QString target)
        : m_target(std::move(target))
    {
        server.setScript(
            [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::stall(); });
        connect(&m_poll, &QTimer::timeout, this, [this] { pump(); });
        m_poll.start(1);
    }

    bool holdDetections = false;
    ScriptedHttpServer server;
    QList<qsizetype> held; // detection requests waiting, in arrival order

    qsizetype detectRequests() const { return server.countPath("/api/v1/detect-gemini"); }
    QString detectText(qsizetype heldIndex) const
    {
        return QJsonDocument::fromJson(server.requests()[held[heldIndex]].body)
            .object()
            .value("text")
            .toString();
    }
    void answer(qsizetype heldIndex, const QJsonObject& reply, int status = 200)
    {
        if (!QTest::qWaitFor([&] { return held.size() > heldIndex; }, 5000)) {
            ADD_FAILURE() << "detection request " << heldIndex << " never came";
            return;
        }
        server.respond(held[heldIndex], status, QJsonDocument(reply).toJson());
    }
    void pass(qsizetype heldIndex) { forward(held[heldIndex]); }

private:
    void pump()
    {
        while (m_next < server.requests().size()) {
            const qsizetype index = m_next++;
            if (holdDetections && server.requests()[index].path.startsWith("/api/v1/detect-gemini"))
                held.append(index);
            else
                forward(index);
        }
    }
    void forward(qsizetype index)
    {
        const ScriptedHttpServer::Request& request = server.requests()[index];
        QNetworkRequest out(QUrl(m_target + QString::fromUtf8(request.path)));
        for (const auto& [name, value] : request.headers) {
            const QByteArray lower = name.toLower();
            if (lower != "host" && lower != "content-length" && lower != "connection")
                out.setRawHeader(name, value);
        }
        QNetworkReply* reply = m_network.sendCustomRequest(out, request.method, request.body);
        connect(reply, &QNetworkReply::finished, this, [this, reply, index] {
            reply->deleteLater();
            server.respond(index,
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        });
    }

    QString m_target;
    QNetworkAccessManager m_network;
    QTimer m_poll;
    qsizetype m_next = 0;
};

// A microphone that delivers silence when told; the speech stand-in plays its script by the
// amount of audio it has received.
class SilentMic : public MicRecorder {
public:
    QCoro::Task<QList<InputDevice>> listInputDevices() override { co_return QList<InputDevice> {}; }
    QCoro::Task<> start(std::optional<QString>) override
    {
        recording = true;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        recording = false;
        co_return;
    }
    bool isRecording() const override { return recording; }
    void dispose() override { recording = false; }
    bool recording = false;
};

QJsonObject record(
    const char* book, int chapter, int verse, double confidence, bool verified = true)
{
    return QJsonObject {{"book", book}, {"chapter", chapter}, {"verse_start", verse},
        {"verse_end", verse}, {"confidence", confidence}, {"verified", verified},
        {"text", QString("%1 %2:%3 text").arg(book).arg(chapter).arg(verse)}, {"version", "KJV"},
        {"source", "fts"}};
}

QJsonObject reply(QList<QJsonObject> records)
{
    QJsonArray list;
    for (const QJsonObject& r : records)
        list.append(r);
    return QJsonObject {{"detections", list}};
}

using Words = QList<std::pair<QString, double>>;

// Each word of the text heard as surely as `confidence`.
Words heardAs(const char* text, double confidence)
{
    Words result;
    for (const QString& word : QString::fromLatin1(text).split(' '))
        result.append({word, confidence});
    return result;
}

QString refOf(const QJsonObject& r)
{
    return r["book"].toString() + ' ' + QString::number(r["chapter"].toInt()) + ':'
        + QString::number(r["verse_start"].toInt());
}

QString refOf(const std::optional<VerseRef>& verse)
{
    return verse
        ? verse->book + ' ' + QString::number(verse->chapter) + ':' + QString::number(verse->verse)
        : QString("none");
}

} // namespace

class DetectionPipelineTest : public SessionUsageFixture {
protected:
    DetectionPipelineTest()
        : relay(baseUrl())
    {
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
        useServiceAt(relay.server.baseUrl());
        container.overrideWith(
            sttBaseUrlProvider, [this](Ref&) { return localService().sttBaseUrl(); });
        container.overrideWith(micRecorderFactoryProvider, [this](Ref&) -> MicRecorderFactory {
            return [this]() -> std::unique_ptr<MicRecorder> {
                auto recorder = std::make_unique<SilentMic>();
                mic = recorder.get();
                return recorder;
            };
        });
        container.overrideWith(
            wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
        waitForBibleIndex();
    }
    ~DetectionPipelineTest() override
    {
        container.invalidate(transcriptionControllerProvider);
        QSettings().remove(QLatin1String(TranscriptionTimer::kStartedAtKey));
        QSettings().remove(QLatin1String(MicSelector::kSelectedLabelKey));
    }

    TranscriptionController& controller()
    {
        return container.read(transcriptionControllerProvider);
    }
    const TranscriptionState& tx() { return controller().state(); }
    // What the tests look at: the verses and words on screen (the stage's) and the chapter
    // the reader shows.
    struct Shown {
        std::optional<VerseRef> previewVerse;
        std::optional<VerseRef> liveVerse;
        std::optional<WordEntry> previewWord;
        std::optional<WordEntry> liveWord;
        QList<VerseEntry> verses;
    };
    Shown verses()
    {
        const VersesController& reader = container.read(versesControllerProvider);
        return {reader.previewVerse(), reader.liveVerse(), reader.previewWord(), reader.liveWord(),
            reader.state().verses};
    }
    QStringList listed()
    {
        QStringList refs;
        for (const QJsonObject& r : detection::toJsonList(tx().detections))
            refs.append(refOf(r));
        return refs;
    }

    // Signed in, the King James Bible found, listening in the mode, with one final line spoken
    // for each 100 ms of audio.
    void listen(AutoFireMode mode, const QStringList& lines)
    {
        QList<SttScriptStep> steps;
        for (qsizetype i = 0; i < lines.size(); ++i)
            steps.append(SttScriptStep::say(100 * (i + 1), lines[i], true));
        listenTo(mode, steps);
    }
    // The same with results of the test's own, one for each 100 ms of audio.
    void listenTo(AutoFireMode mode, const QList<SttScriptStep>& steps)
    {
        listenTo(mode, QList<QList<SttScriptStep>> {steps});
    }
    // One script for each connection: a Start after a Stop plays the next one.
    void listenTo(AutoFireMode mode, const QList<QList<SttScriptStep>>& connections)
    {
        localService().stt().setScript({.connections = connections});
        ASSERT_TRUE(signIn());
        controller();
        ASSERT_TRUE(waitFor([this] { return controller().kjvVersionId().has_value(); }));
        clock.flush();
        controller().setAutoFireMode(mode);
        runTask(controller().start());
        ASSERT_TRUE(tx().isListening);
    }
    // The next scripted result, interim or final.
    bool hear()
    {
        const QStringList lines = tx().transcriptLines;
        const QString partial = tx().currentPartial;
        if (!mic || !mic->recording)
            return false;
        emit mic->audioChunk(QByteArray(100 * 32, '\0'));
        return waitFor(
            [&] { return tx().transcriptLines != lines || tx().currentPartial != partial; });
    }
    // Every verse preview and live showed from now on, in turn ("none" when empty).
    void watchStage()
    {
        const auto note = [this] {
            const Shown now = verses();
            for (auto [seen, verse] : {std::pair {&previewSeen, now.previewVerse},
                     std::pair {&liveSeen, now.liveVerse}}) {
                if (seen->isEmpty() || seen->last() != refOf(verse))
                    seen->append(refOf(verse));
            }
        };
        note();
        QObject::connect(
            &container.read(stageControllerProvider), &NotifierBase::stateChanged, &watcher, note);
    }
    QStringList previewSeen;
    QStringList liveSeen;
    QObject watcher;

    // The next scripted line.
    bool say()
    {
        const qsizetype before = tx().transcriptLines.size();
        if (!mic || !mic->recording)
            return false;
        emit mic->audioChunk(QByteArray(100 * 32, '\0'));
        return waitFor([&] { return tx().transcriptLines.size() > before; });
    }
    // No pass still running: the service's answered, the local ones' verses looked up.
    bool settled()
    {
        return waitFor([this] {
            return controller().inFlightDetections() == 0
                && controller().localDetectionsInFlight() == 0;
        });
    }
    // With every detection held: each pass the program has started has its request at the relay
    // (a pass starts, or is refused, while the line that asks for it is taken in).
    bool passesArrived()
    {
        return waitFor([this] { return relay.held.size() == tx().detectCallCount; });
    }

    ServiceRelay relay;
    FakeClock& clock = useFakeClock(container);
    SilentMic* mic = nullptr;
};

TEST_F(DetectionPipelineTest, ASpokenReferenceGoesToPreviewInHybridAndLiveInAuto)
{
    listen(AutoFireMode::hybrid, {"turn with me to john three sixteen", "and romans eight 28"});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "John 3:16"; }));
    EXPECT_FALSE(verses().liveVerse);
    ASSERT_TRUE(settled());
    // Heard by both readers: one record, marked as such.
    ASSERT_EQ(listed(), QStringList {"John 3:16"});
    const QJsonObject john = detection::toJsonList(tx().detections).first();
    EXPECT_EQ(john["source"].toString(), "both");
    EXPECT_EQ(john["verified"], QJsonValue(true));
    EXPECT_TRUE(john["text"].toString().contains("only begotten Son"));
    EXPECT_TRUE(john.contains("first_detected_at"));
    EXPECT_EQ(verses().previewVerse->version, "KJV");
    EXPECT_EQ(tx().detectCallCount, 1);
    for (const auto& request : relay.server.requests()) {
        if (request.path == "/api/v1/detect-gemini") {
            EXPECT_EQ(QJsonDocument::fromJson(request.body).object()["text"].toString(),
                "<latest>turn with me to john three sixteen</latest>");
        }
    }

    controller().setAutoFireMode(AutoFireMode::autoLive);
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Romans 8:28"; }));
    EXPECT_EQ(refOf(verses().previewVerse), "Romans 8:28");
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed(), QStringList({"Romans 8:28", "John 3:16"}));
}

// A reference is only as sure as the words it was heard in: its confidence is weighed by the
// recogniser's, from the local reader and the service alike. Auto mode puts a verse live only
// from confident words; one from doubted words, or a chapter named alone, is staged to preview as
// hybrid would, and an interim guess goes live once its final confirms the words.
TEST_F(DetectionPipelineTest, AutoModeSendsLiveOnlyReferencesFromConfidentWords)
{
    using Words = QList<std::pair<QString, double>>;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(100,
                Words {{"turn", 0.9}, {"to", 0.95}, {"luke", 0.3}, {"six", 0.9}, {"one", 0.97},
                    {"amen", 0.6}},
                true),
            SttScriptStep::sayWords(
                200, Words {{"romans", 0.99}, {"chapter", 0.99}, {"eight", 0.98}}, true),
            SttScriptStep::sayWords(
                300, Words {{"philippians", 0.0}, {"four", 0.0}, {"thirteen", 0.0}}, false),
            SttScriptStep::sayWords(
                400, Words {{"philippians", 0.99}, {"four", 0.98}, {"thirteen", 0.99}}, true),
        });
    const auto confidence = [this](const QString& reference) {
        for (const QJsonObject& r : detection::toJsonList(tx().detections))
            if (refOf(r) == reference)
                return r["confidence"].toDouble(-1);
        return -1.0;
    };

    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Luke 6:1"; }));
    ASSERT_TRUE(settled());
    // The service's reading of the same words is weighed alike, so the merge keeps the doubt.
    EXPECT_EQ(detection::toJsonList(tx().detections).first()["source"].toString(), "both");
    EXPECT_NEAR(confidence("Luke 6:1"), 0.3, 1e-9);
    EXPECT_FALSE(verses().liveVerse);

    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Romans 8:1"; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(verses().liveVerse);

    emit mic->audioChunk(QByteArray(100 * 32, '\0'));
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Philippians 4:13"; }));
    EXPECT_EQ(confidence("Philippians 4:13"), 0.0);
    EXPECT_FALSE(verses().liveVerse);
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Philippians 4:13"; }));
    ASSERT_TRUE(settled());
    EXPECT_NEAR(confidence("Philippians 4:13"), 0.98, 1e-9);
    EXPECT_EQ(listed().count("Philippians 4:13"), 1);
}

// A preacher who does not pause: the reference is read from an interim (no weight yet, so it
// waits in preview), and the final that weighs its words ends many words later, when the
// reference has left the recent words the detector reads. The final still confirms it; a final
// that doubts the words keeps it off the wall.
static QList<SttScriptStep> referenceThenLongFinal(double referenceConfidence)
{
    using Words = QList<std::pair<QString, double>>;
    const auto weighed = [](const char* text, double confidence) {
        Words result;
        for (const QString& word : QString::fromLatin1(text).split(' '))
            result.append({word, confidence});
        return result;
    };
    // The quoted verse is doubted, so that only the reference's own words can put it live.
    const double doubted = auto_live::kConfidentWords / 2;
    const char* reference = "turn with me to john chapter three verse sixteen";
    const char* quoted = "for god so loved the world that he gave his only begotten son that "
                         "whosoever believeth in him should not perish";
    return {SttScriptStep::sayWords(100, weighed(reference, 0.0), false),
        SttScriptStep::sayWords(
            200, weighed(reference, referenceConfidence) + weighed(quoted, doubted), true)};
}

TEST_F(DetectionPipelineTest, AFinalEndingLongAfterTheReferenceStillConfirmsIt)
{
    listenTo(AutoFireMode::autoLive, referenceThenLongFinal(0.99));
    emit mic->audioChunk(QByteArray(100 * 32, '\0'));
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "John 3:16"; }));
    EXPECT_FALSE(verses().liveVerse);
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
}

TEST_F(DetectionPipelineTest, AFinalDoubtingTheReferenceLongAfterItKeepsItInPreview)
{
    listenTo(AutoFireMode::autoLive, referenceThenLongFinal(auto_live::kConfidentWords / 2));
    emit mic->audioChunk(QByteArray(100 * 32, '\0'));
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "John 3:16"; }));
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(verses().liveVerse);
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:16");
}

// The preacher of the sermon that once put a wrong verse on the wall, heard by the real
// recogniser in auto mode: what is listed carries the recogniser's doubt, and nothing but the
// verse that was said may go live.
TEST_F(DetectionPipelineTest, TheRealRecogniserPutsNoOtherVerseLive)
{
    const QString festival = QStandardPaths::findExecutable(QStringLiteral("text2wave"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (!service::PocketSphinxStream::isAvailable() || festival.isEmpty() || sox.isEmpty())
        GTEST_SKIP() << "needs PocketSphinx, Festival and sox (scripts/setup installs them)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile text(dir.filePath("said.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("turn with me to john chapter three verse sixteen\n");
    }
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    const QString spoken = dir.filePath("said.wav");
    if (!run(festival,
            {"-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", spoken, dir.filePath("said.txt")}))
        ASSERT_TRUE(run(festival, {"-o", spoken, dir.filePath("said.txt")}));
    const QString input = dir.filePath("input.wav");
    ASSERT_TRUE(
        run(sox, {"-D", spoken, "-r", "16000", "-c", "1", "-b", "16", input, "pad", "0.3", "1"}));
    const QByteArray audio = WavFileMicRecorder::readAsTargetPcm(input);

    localService().stt().setOptions({.engine = service::SttEngine::pocketSphinx});
    listen(AutoFireMode::autoLive, QStringList {});
    for (qsizetype at = 0; at < audio.size(); at += 3200)
        emit mic->audioChunk(audio.mid(at, 3200));
    // The recogniser really decodes the speech, which takes long on a busy machine.
    ASSERT_TRUE(waitFor([this] { return !tx().transcriptLines.isEmpty(); }, 60000));
    ASSERT_TRUE(waitFor([this] { return !detection::toJsonList(tx().detections).isEmpty(); }));
    ASSERT_TRUE(settled());
    for (const QJsonObject& detection : detection::toJsonList(tx().detections)) {
        SCOPED_TRACE(refOf(detection).toStdString());
        EXPECT_EQ(detection["book"].toString(), "John");
        EXPECT_GE(detection["confidence"].toDouble(-1), 0.0);
        EXPECT_LE(detection["confidence"].toDouble(2), 1.0);
    }
    if (verses().liveVerse)
        EXPECT_EQ(refOf(verses().liveVerse), "John 3:16")
            << tx().transcriptLines.join(" | ").toStdString();
}

TEST_F(DetectionPipelineTest, AQuotedVerseIsListedFromTheServiceAndTheMarkGoesOnTime)
{
    listen(AutoFireMode::autoLive,
        {"for god so loved the world that he gave his only begotten son", "proverbs three five"});
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitFor([this] { return listed().contains("John 3:16"); }));
    const QJsonObject quoted = detection::toJsonList(tx().detections).first();
    EXPECT_EQ(quoted["source"].toString(), "fts");
    EXPECT_TRUE(quoted["matched_phrase"].toString().startsWith("for god so loved"));
    // Not certain enough to go live on its own.
    EXPECT_LT(quoted["confidence"].toDouble(), 1.0);
    EXPECT_FALSE(verses().liveVerse);
    EXPECT_FALSE(quoted.contains("auto_fired_at"));

    // The local path alone from here, so no reply merges over the mark.
    container.read(scriptureDetectionEnabledProvider).set(false);
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Proverbs 3:5"; }));
    const auto mark = [this] {
        for (const QJsonObject& r : detection::toJsonList(tx().detections))
            if (refOf(r) == "Proverbs 3:5")
                return r["auto_fired_at"].toString();
        return QString();
    };
    ASSERT_FALSE(mark().isEmpty());
    EXPECT_TRUE(iso8601::parse(mark()).has_value());
    clock.advance(1099);
    EXPECT_FALSE(mark().isEmpty());
    clock.advance(1);
    EXPECT_TRUE(mark().isEmpty());
}

// A quote is not a reference: the whole of Philippians 4:13 said without its reference, each
// word heard well, is listed and staged to preview, and never goes live by itself.
TEST_F(DetectionPipelineTest, AQuotedVerseNeverGoesLiveByItself)
{
    using Words = QList<std::pair<QString, double>>;
    Words quote;
    for (const QString& word :
        QString("i can do all things through christ which strengtheneth me").split(' '))
        quote.append({word, 0.95});
    listenTo(AutoFireMode::autoLive, {SttScriptStep::sayWords(100, quote, true)});
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitFor([this] { return listed().contains("Philippians 4:13"); }));
    EXPECT_EQ(detection::toJsonList(tx().detections).first()["source"].toString(), "fts");
    EXPECT_EQ(refOf(verses().previewVerse), "Philippians 4:13");
    EXPECT_FALSE(verses().liveVerse);
}

// The recogniser's other readings of the same audio: a verse it also heard as another stays in
// preview, from the local reader and the service alike; one its other readings agree on goes
// live.
TEST_F(DetectionPipelineTest, AVerseTheRecogniserAlsoHeardOtherwiseStaysInPreview)
{
    using Words = QList<std::pair<QString, double>>;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(100,
                Words {{"please", 0.84}, {"read", 0.39}, {"isaiah", 1.0}, {"thirty", 0.6},
                    {"three", 1.0}, {"verse", 1.0}, {"five", 0.83}},
                true)
                .orElse({"please read isaiah fifty three verse five"}),
            SttScriptStep::sayWords(200,
                Words {{"turn", 0.9}, {"to", 0.95}, {"john", 0.99}, {"three", 0.98},
                    {"sixteen", 0.97}},
                true)
                .orElse({"burn to john three sixteen", "turn to john three sixteen"}),
        });
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Isaiah 33:5"; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(verses().liveVerse);

    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
}

TEST_F(DetectionPipelineTest, ThresholdsOrderAndBadRecordsOfServiceReplies)
{
    relay.holdDetections = true;
    listen(AutoFireMode::hybrid,
        {"brothers and sisters", "let us read together", "the word of the lord", "amen and amen",
            "please be seated now", "we give thanks today"});
    // In auto mode a record the words do not read as (as here: none names Jude) is no heard
    // reference and previews at most, however sure the service is.
    const struct {
        AutoFireMode mode;
        double confidence;
        bool fires;
    } cases[] {
        {AutoFireMode::hybrid, 0.79, false},
        {AutoFireMode::hybrid, 0.8, true},
        {AutoFireMode::autoLive, 0.99, false},
        {AutoFireMode::autoLive, 1.0, true},
    };
    int verse = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.confidence);
        controller().setAutoFireMode(c.mode);
        const QString before = refOf(verses().previewVerse);
        ASSERT_TRUE(say());
        ASSERT_TRUE(waitFor([&] { return relay.held.size() == verse + 1; }));
        ++verse;
        relay.answer(verse - 1, reply({record("Jude", 1, verse, c.confidence)}));
        ASSERT_TRUE(settled());
        ASSERT_EQ(listed().first(), QString("Jude 1:%1").arg(verse));
        EXPECT_EQ(refOf(verses().previewVerse), c.fires ? QString("Jude 1:%1").arg(verse) : before);
        EXPECT_FALSE(verses().liveVerse);
    }

    // Three records stand on top in the reply's order and only the first may fire; a record
    // without a book is dropped, one with a text chapter is listed but never fired.
    QJsonObject noBook = record("Jude", 1, 20, 1.0);
    noBook.remove("book");
    QJsonObject textChapter = record("Jude", 1, 21, 1.0);
    textChapter["chapter"] = "1";
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 5; }));
    relay.answer(4,
        reply({textChapter, record("Jude", 1, 10, 0.5), noBook, record("Jude", 1, 11, 1.0),
            QJsonObject {{"detection", "not a record"}}}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed().mid(0, 3), QStringList({"Jude 0:21", "Jude 1:10", "Jude 1:11"}));
    EXPECT_EQ(detection::toJsonList(tx().detections).first()["chapter"], QJsonValue("1"));
    EXPECT_EQ(refOf(verses().previewVerse), "Jude 1:4");

    // A failed request is tried once more, then reported; its metrics are kept all the same.
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 6; }));
    relay.answer(5, QJsonObject {{"message", "down"}}, 500);
    // The failure has come back: a retry that did not wait would be out by now.
    ASSERT_TRUE(waitForIdleNetwork(*container.read(apiClientProvider).network()));
    EXPECT_EQ(relay.held.size(), 6) << "the retry waits 400 ms";
    clock.advance(400);
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 7; }));
    relay.answer(6, QJsonObject {{"message", "down"}}, 500);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(reportCodes().contains("det-001"));
    EXPECT_EQ(reports.back().context, "/detect-gemini after 2 attempts");
    const auto& metrics = container.read(detectMetricsBufferProvider).entries();
    ASSERT_EQ(metrics.size(), 6u);
    const QJsonObject last = metrics.back().toJsonValue().toObject();
    EXPECT_EQ(last["matches"].toArray().size(), 0);
    EXPECT_EQ(metrics[4].toJsonValue().toObject()["matches"].toArray().size(), 5);
}

TEST_F(DetectionPipelineTest, APassWaitsWhileTwoAreOutAndALateReplyNeverFiresOverANewerOne)
{
    relay.holdDetections = true;
    listen(AutoFireMode::autoLive,
        {"brothers and sisters", "let us read together", "the word of the lord"});
    ASSERT_TRUE(say());
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 2; }));
    ASSERT_TRUE(say());
    ASSERT_TRUE(passesArrived());
    EXPECT_EQ(relay.held.size(), 2) << "never more than two at once";
    EXPECT_TRUE(controller().detectPending());
    EXPECT_EQ(tx().detectCallCount, 2);

    // The first reply lets exactly one waiting pass go, with the words of now.
    relay.answer(0, reply({}));
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 3; }));
    ASSERT_TRUE(passesArrived());
    EXPECT_EQ(relay.held.size(), 3);
    EXPECT_FALSE(controller().detectPending());
    // Nothing new since the refused pass: the newest three words.
    EXPECT_TRUE(relay.detectText(2).endsWith("the word <latest>of the lord</latest>"))
        << relay.detectText(2).toStdString();

    // The newest pass fires (to preview: the words name no Jude); the older one, answered after
    // it, is only listed.
    relay.answer(2, reply({record("Jude", 1, 3, 1.0)}));
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Jude 1:3"; }));
    relay.answer(1, reply({record("Jude", 1, 2, 1.0)}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed(), QStringList({"Jude 1:2", "Jude 1:3"}));
    EXPECT_EQ(refOf(verses().previewVerse), "Jude 1:3");
    EXPECT_FALSE(verses().liveVerse);
}

TEST_F(DetectionPipelineTest, SongModeAsksNothingButLocalDetectionsStillFire)
{
    listen(AutoFireMode::hybrid, {"open your bibles to john three", "verse sixteen"});
    container.read(scriptureDetectionEnabledProvider).set(false);
    ASSERT_TRUE(say());
    // A chapter alone lists its first verse, and the precise reference replaces it.
    ASSERT_TRUE(waitFor([this] { return listed() == QStringList {"John 3:1"}; }));
    EXPECT_EQ(detection::toJsonList(tx().detections).first()["verse_named"], QJsonValue(false));
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return listed() == QStringList {"John 3:16"}; }));
    EXPECT_EQ(detection::toJsonList(tx().detections).first()["source"].toString(), "local");
    EXPECT_FALSE(detection::toJsonList(tx().detections).first().contains("verse_named"));
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:16");
    EXPECT_EQ(relay.detectRequests(), 0);
    EXPECT_EQ(tx().detectCallCount, 0);
}

// A preacher who does not pause: each interim of the line finds its reference in the newest words
// again. Heard no surer than when it was told, it adds nothing; heard surer, the list takes the
// surer reading, however doubted the words around it are. Song mode: only the local reader
// weighs it.
TEST_F(DetectionPipelineTest, AnInterimHearingItsReferenceAgainTellsItOnlyWhenSurer)
{
    const auto line = [](double reference, const char* after, double afterHeard) {
        return heardAs("turn to romans eight twenty eight", reference) + heardAs(after, afterHeard);
    };
    listenTo(AutoFireMode::hybrid,
        QList<SttScriptStep> {SttScriptStep::sayWords(100, line(0.4, "and so", 0.4), false),
            SttScriptStep::sayWords(200, line(0.3, "and so church", 0.3), false),
            SttScriptStep::sayWords(300, line(0.8, "and so church we", 0.1), false),
            SttScriptStep::sayWords(400, line(0.6, "and so church we see", 0.6), false)});
    container.read(scriptureDetectionEnabledProvider).set(false);
    const auto confidence = [this] {
        const QList<QJsonObject> records = detection::toJsonList(tx().detections);
        return records.size() == 1 && refOf(records.first()) == "Romans 8:28"
            ? records.first()["confidence"].toDouble(-1)
            : -1.0;
    };
    const double expected[] = {0.4, 0.4, 0.8, 0.8};
    for (const double heard : expected) {
        ASSERT_TRUE(hear());
        ASSERT_TRUE(settled());
        EXPECT_NEAR(confidence(), heard, 1e-9) << tx().currentPartial.toStdString();
    }
}

TEST_F(DetectionPipelineTest, NextPreviousAndGoToMoveThePreviewInHybrid)
{
    relay.holdDetections = true;
    listen(AutoFireMode::hybrid,
        {"john three sixteen", "next verse", "next verse please", "previous verse", "go to verse 5",
            "go to verse 99", "and so we see", "god so loved the world today",
            "that is the gospel my friends", "so let us hold on to that truth together",
            "and rejoice in it every single day of our lives amen"});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "John 3:16"; }));
    relay.answer(0, reply({}));
    ASSERT_TRUE(settled());

    ASSERT_TRUE(say()); // next verse
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "John 3:17"; }));
    EXPECT_FALSE(verses().liveVerse);
    ASSERT_TRUE(say()); // next verse please: within a second, not obeyed
    ASSERT_TRUE(say()); // previous verse
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "John 3:16"; }));
    ASSERT_TRUE(say()); // go to verse 5
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:5");
    ASSERT_TRUE(say()); // go to verse 99: outside the chapter
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:5");
    EXPECT_EQ(relay.held.size(), 1) << "no detection is asked while the last line is a command";

    // Verse 16, which the command moved away from, does not come straight back.
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 2; }));
    relay.answer(1, reply({record("John", 3, 16, 1.0)}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:5");
    // 25 words later it does.
    int passes = 2;
    while (controller().totalWords() < 35 && say()) {
        ASSERT_TRUE(waitFor([&] { return relay.held.size() == passes + 1; }));
        relay.answer(passes++, reply({record("John", 3, 16, 1.0)}));
        ASSERT_TRUE(settled());
    }
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:16");
}

TEST_F(DetectionPipelineTest, AutoModeMovesLiveAndManualModeIgnoresCommands)
{
    relay.holdDetections = true;
    listen(AutoFireMode::autoLive, {"john three sixteen", "go to verse 5", "next verse"});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    ASSERT_TRUE(waitFor([this] { return !verses().verses.isEmpty(); }));
    relay.answer(0, reply({}));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(say());
    EXPECT_EQ(refOf(verses().liveVerse), "John 3:5");
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:5");

    controller().setAutoFireMode(AutoFireMode::manual);
    ASSERT_TRUE(say());
    ASSERT_TRUE(passesArrived());
    EXPECT_EQ(refOf(verses().liveVerse), "John 3:5");
    EXPECT_EQ(relay.held.size(), 1);
}

TEST_F(DetectionPipelineTest, ATranslationCommandReStagesTheVerseInThatVersion)
{
    relay.holdDetections = true;
    listen(AutoFireMode::autoLive,
        {"john three sixteen", "read it in the english standard version",
            "now in the world english bible"});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    ASSERT_TRUE(waitFor([this] { return !verses().verses.isEmpty(); }));
    runTask(container.read(mergedBibleVersionsProvider).result());

    ASSERT_TRUE(say()); // not installed: nothing changes
    ASSERT_TRUE(passesArrived());
    EXPECT_EQ(container.read(selectedBibleVersionProvider).state(), "KJV");
    EXPECT_EQ(verses().liveVerse->version, "KJV");

    ASSERT_TRUE(say());
    ASSERT_TRUE(
        waitFor([this] { return verses().liveVerse && verses().liveVerse->version == "WEB"; }));
    EXPECT_EQ(container.read(selectedBibleVersionProvider).state(), "WEB");
    EXPECT_EQ(refOf(verses().liveVerse), "John 3:16");
    EXPECT_EQ(verses().previewVerse->version, "WEB");
    EXPECT_FALSE(verses().liveVerse->text.contains("begotten"));
}

// The reader has moved to the chapter the preacher turned to since the verse went live: the
// new version shows the verse that was live, not the verse of its number in that chapter, and
// the verse in preview stays in preview.
TEST_F(DetectionPipelineTest, ATranslationChangeAfterTheReaderMovedKeepsTheLiveReference)
{
    relay.holdDetections = true;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {SttScriptStep::sayWords(100, heardAs("james one five", 0.97), true),
            SttScriptStep::sayWords(200, heardAs("lets look at daniel chapter three", 0.95), true),
            SttScriptStep::sayWords(300, heardAs("next verse", 0.95), true),
            SttScriptStep::sayWords(400, heardAs("now in the world english bible", 0.95), true)});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "James 1:5"; }));
    runTask(container.read(mergedBibleVersionsProvider).result());
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Daniel 3:1"; }));
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Daniel 3:2"; }));
    ASSERT_EQ(container.read(versesControllerProvider).state().loadedBook, "Daniel");

    ASSERT_TRUE(say());
    ASSERT_TRUE(
        waitFor([this] { return verses().liveVerse && verses().liveVerse->version == "WEB"; }));
    EXPECT_EQ(refOf(verses().liveVerse), "James 1:5");
    // The verse waiting in preview waits there still, in the new version.
    ASSERT_TRUE(waitFor(
        [this] { return verses().previewVerse && verses().previewVerse->version == "WEB"; }));
    EXPECT_EQ(refOf(verses().previewVerse), "Daniel 3:2");
    // The reader stays where it was, in the new version.
    ASSERT_TRUE(waitFor([this] {
        return container.read(versesControllerProvider).state().loadedVersion == "WEB";
    }));
    EXPECT_EQ(container.read(versesControllerProvider).state().loadedBook, "Daniel");
}

// A verse auto mode kept in preview (a doubted number) stays there through changes of
// translation, in each new one; nothing goes live.
TEST_F(DetectionPipelineTest, ATranslationChangeLeavesAVerseKeptInPreviewThere)
{
    Words romans = heardAs("lets read romans eight twenty", 0.95);
    romans.last().second = 0.3;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {SttScriptStep::sayWords(100, romans, true),
            SttScriptStep::sayWords(200, heardAs("now in the world english bible", 0.95), true),
            SttScriptStep::sayWords(300, heardAs("switch to the king james version", 0.95), true)});
    watchStage();
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Romans 8:20"; }));
    ASSERT_TRUE(settled());
    runTask(container.read(mergedBibleVersionsProvider).result());
    for (const char* version : {"WEB", "KJV"}) {
        ASSERT_TRUE(say());
        ASSERT_TRUE(waitFor([&] {
            return verses().previewVerse && verses().previewVerse->version == version;
        })) << version;
        ASSERT_TRUE(settled());
        EXPECT_EQ(refOf(verses().previewVerse), "Romans 8:20") << version;
        EXPECT_EQ(container.read(selectedBibleVersionProvider).state(), version);
    }
    EXPECT_EQ(liveSeen, QStringList {"none"});
}

TEST_F(DetectionPipelineTest, ASpokenDefineStagesTheFirstLoadedEntry)
{
    relay.holdDetections = true;
    listen(AutoFireMode::hybrid, {"let me define grace for you"});
    ASSERT_TRUE(say());
    EXPECT_EQ(container.read(bottomTabsProvider).state(), BottomTab::dictionary);
    EXPECT_EQ(container.read(dictionarySearchProvider).state().query, "grace");
    ASSERT_TRUE(waitFor([this] { return verses().previewWord.has_value(); }));
    EXPECT_EQ(verses().previewWord->word, "grace");
    EXPECT_FALSE(verses().liveWord);
    EXPECT_EQ(relay.held.size(), 0);
}

// The service reads all the words it is sent, the older ones too: a reference said once is
// staged once, from the words it was said in. Taken down, it stays down while the preacher goes
// on, through Clear detections and across Stop and Start.
TEST_F(DetectionPipelineTest, AVerseTakenDownStaysDownWhileThePreacherGoesOn)
{
    const auto lines = [](const QStringList& said) {
        QList<SttScriptStep> steps;
        for (qsizetype i = 0; i < said.size(); ++i)
            steps.append(SttScriptStep::say(100 * (i + 1), said[i], true));
        return steps;
    };
    listenTo(AutoFireMode::autoLive,
        QList<QList<SttScriptStep>> {
            lines({"turn with me to john chapter three verse sixteen",
                "let us pray together this morning", "father we thank you for your word"}),
            lines({"and for the love you have shown us", "help us to hear it and to live it",
                "in jesus name we pray amen"})});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    ASSERT_TRUE(settled());
    container.read(versesControllerProvider).clearLive();
    watchStage();

    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    controller().clearDetections();
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    runTask(controller().stop());
    ASSERT_TRUE(settled());
    runTask(controller().start());
    ASSERT_TRUE(tx().isListening);
    for (int line = 0; line < 3; ++line) {
        ASSERT_TRUE(say());
        ASSERT_TRUE(settled());
    }
    EXPECT_GE(controller().totalWords(), 9 + 30);
    EXPECT_EQ(liveSeen, QStringList {"none"});
    EXPECT_EQ(previewSeen.mid(1), QStringList {});
}

// A reference is not read across a Stop: the chapter named at the end of one session and the
// verse said at the start of the next are no reference said, and nothing goes live by them.
TEST_F(DetectionPipelineTest, AReferenceIsNotReadAcrossAStop)
{
    listenTo(AutoFireMode::autoLive,
        QList<QList<SttScriptStep>> {
            {SttScriptStep::sayWords(
                100, heardAs("please turn with me to john chapter three", 0.95), true)},
            {SttScriptStep::sayWords(100, heardAs("verse sixteen", 0.95), true)}});
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    runTask(controller().stop());
    ASSERT_TRUE(settled());
    runTask(controller().start());
    ASSERT_TRUE(tx().isListening);
    watchStage();
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    EXPECT_EQ(liveSeen, QStringList {"none"});
    EXPECT_FALSE(listed().contains("John 3:16")) << listed().join(", ").toStdString();
}

// What an interim guessed is replaced by what its final reads; a final never confirms a verse
// read from only the first words of a number, and an interim whose number may still go on
// stages nothing.
struct GuessAndFinal {
    const char* name;
    AutoFireMode mode;
    SttScriptStep interim;
    SttScriptStep final;
    const char* preview;
    const char* live;
    const char* never = nullptr; // seen neither in preview nor live
};

void PrintTo(const GuessAndFinal& c, std::ostream* os)
{
    *os << c.name;
}

class AFinalsReadingReplacesItsInterimsGuess : public DetectionPipelineTest,
                                               public testing::WithParamInterface<GuessAndFinal> {
};

TEST_P(AFinalsReadingReplacesItsInterimsGuess, OnScreen)
{
    const GuessAndFinal& c = GetParam();
    listenTo(c.mode, QList<SttScriptStep> {c.interim, c.final});
    watchStage();
    ASSERT_TRUE(hear());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([&] { return refOf(verses().previewVerse) == c.preview; }))
        << refOf(verses().previewVerse).toStdString();
    ASSERT_TRUE(settled());
    EXPECT_EQ(refOf(verses().previewVerse), c.preview);
    EXPECT_EQ(refOf(verses().liveVerse), c.live);
    if (c.never) {
        EXPECT_FALSE(previewSeen.contains(c.never)) << previewSeen.join(", ").toStdString();
        EXPECT_FALSE(liveSeen.contains(c.never)) << liveSeen.join(", ").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(DetectionPipeline, AFinalsReadingReplacesItsInterimsGuess,
    testing::Values(
        GuessAndFinal {"NumberStillGoingOn", AutoFireMode::autoLive,
            SttScriptStep::sayWords(
                100, heardAs("let us read romans chapter eight verse twenty", 0.3), false),
            SttScriptStep::sayWords(
                200, heardAs("let us read romans chapter eight verse twenty eight", 0.95), true),
            "Romans 8:28", "Romans 8:28", "Romans 8:20"},
        GuessAndFinal {"GuessNamedInAPrefixOfTheFinal", AutoFireMode::autoLive,
            SttScriptStep::sayWords(
                100, heardAs("let us read romans chapter eight verse twenty and", 0.3), false),
            SttScriptStep::sayWords(200,
                heardAs("let us read romans chapter eight verse twenty eight and we know", 0.95),
                true),
            "Romans 8:28", "Romans 8:28"},
        GuessAndFinal {"HundredAndFive", AutoFireMode::autoLive,
            SttScriptStep::sayWords(100,
                heardAs("turn to psalm one hundred and nineteen verse one hundred and", 0.3),
                false),
            SttScriptStep::sayWords(200,
                heardAs("turn to psalm one hundred and nineteen verse one hundred and five", 0.92),
                true),
            "Psalms 119:105", "Psalms 119:105", "Psalms 119:100"},
        GuessAndFinal {"InterimOfMoreWordsThanItsFinal", AutoFireMode::hybrid,
            SttScriptStep::say(100, "now let us all read to romans chapter eight verse", false),
            SttScriptStep::say(200, "let us read romans chapter eight verse twenty eight", true),
            "Romans 8:28", "none"},
        GuessAndFinal {"FinalNamesAnotherVerse", AutoFireMode::hybrid,
            SttScriptStep::say(100, "psalm twenty three verse two and he", false),
            SttScriptStep::say(200, "psalm twenty three verse one", true), "Psalms 23:1", "none"}),
    [](const testing::TestParamInfo<GuessAndFinal>& info) { return info.param.name; });

// The service's answer about the interim and the local reading of the final may come in either
// order; the verse on screen is the same.
class TheVerseShownDoesNotDependOnWhichReaderAnswersFirst
    : public DetectionPipelineTest,
      public testing::WithParamInterface<bool> { };

TEST_P(TheVerseShownDoesNotDependOnWhichReaderAnswersFirst, InterimAnswerFirst)
{
    const bool interimAnswerFirst = GetParam();
    relay.holdDetections = true;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(
                100, heardAs("let us read romans chapter eight verse twenty", 1.0), false),
            SttScriptStep::sayWords(
                200, heardAs("let us read romans chapter eight verse twenty eight", 0.95), true)});
    watchStage();
    ASSERT_TRUE(hear());
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 1; }));
    if (interimAnswerFirst) {
        relay.pass(0);
        ASSERT_TRUE(waitFor([this] { return listed().contains("Romans 8:20"); }));
    }
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Romans 8:28"; }));
    ASSERT_TRUE(waitFor([&] { return relay.held.size() == 2; }));
    if (!interimAnswerFirst)
        relay.pass(0);
    relay.pass(1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(refOf(verses().liveVerse), "Romans 8:28");
    EXPECT_EQ(refOf(verses().previewVerse), "Romans 8:28");
    EXPECT_FALSE(liveSeen.contains("Romans 8:20")) << liveSeen.join(", ").toStdString();
    EXPECT_FALSE(previewSeen.contains("Romans 8:20")) << previewSeen.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    DetectionPipeline, TheVerseShownDoesNotDependOnWhichReaderAnswersFirst, testing::Bool());

// A command that moves what is live takes the care a verse takes: a misheard reference is not
// a bare "verse 4", and a command from doubted words moves only the preview.
TEST_F(DetectionPipelineTest, ACommandMovesLiveOnlyFromSurelyHeardWords)
{
    relay.holdDetections = true;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(100, heardAs("john three sixteen", 0.97), true),
            SttScriptStep::sayWords(200, heardAs("from drama me six verse four", 0.9), true),
            SttScriptStep::sayWords(300, heardAs("for from the ships verse four", 0.9), true),
            SttScriptStep::sayWords(400, heardAs("go to verse five", 0.3), true),
            SttScriptStep::sayWords(500, heardAs("go to verse seven", 0.95), true)});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    ASSERT_TRUE(waitFor([this] { return !verses().verses.isEmpty(); }));

    // References whose book, or book and chapter, were misheard: no verse to go to.
    for (const char* misheard : {"from drama me six verse four", "for from the ships verse four"}) {
        ASSERT_TRUE(say());
        ASSERT_TRUE(passesArrived());
        EXPECT_EQ(refOf(verses().liveVerse), "John 3:16") << misheard;
        EXPECT_EQ(refOf(verses().previewVerse), "John 3:16") << misheard;
    }

    ASSERT_TRUE(say()); // doubted
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:5");
    EXPECT_EQ(refOf(verses().liveVerse), "John 3:16");

    ASSERT_TRUE(say());
    EXPECT_EQ(refOf(verses().liveVerse), "John 3:7");
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:7");
}

// The preacher names a verse the rule keeps in preview, then steps from it: the step is taken
// from that verse, in its chapter, and never moves the older live verse.
TEST_F(DetectionPipelineTest, AStepFromAVerseKeptInPreviewLeavesTheLiveVerseAlone)
{
    relay.holdDetections = true;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(100, heardAs("john three sixteen", 0.97), true),
            SttScriptStep::sayWords(
                200, heardAs("turn to first corinthians thirteen verse four", 0.3), true),
            SttScriptStep::sayWords(300, heardAs("next verse", 0.95), true),
            SttScriptStep::sayWords(400, heardAs("go to verse seven", 0.95), true),
            SttScriptStep::sayWords(500, heardAs("previous verse", 0.95), true)});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    ASSERT_TRUE(waitFor([this] { return !verses().verses.isEmpty(); }));
    relay.answer(0, reply({}));
    ASSERT_TRUE(settled());

    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "1 Corinthians 13:4"; }));
    relay.answer(1, reply({}));
    ASSERT_TRUE(settled());

    const struct {
        const char* said;
        const char* preview;
    } steps[] = {{"next verse", "1 Corinthians 13:5"}, {"go to verse seven", "1 Corinthians 13:7"},
        {"previous verse", "1 Corinthians 13:6"}};
    for (const auto& step : steps) {
        ASSERT_TRUE(say());
        ASSERT_TRUE(waitFor([&] { return refOf(verses().previewVerse) == step.preview; }))
            << step.said << ": preview " << refOf(verses().previewVerse).toStdString();
        EXPECT_EQ(refOf(verses().liveVerse), "John 3:16") << step.said;
    }
}

// A verse the operator puts live is where the preacher is, as surely as if it were heard: the
// next step goes on from there, not from the verse the program last heard and held.
TEST_F(DetectionPipelineTest, AStepAfterTheOperatorPutAVerseLiveGoesOnFromIt)
{
    relay.holdDetections = true;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(100, heardAs("john three sixteen", 0.97), true),
            SttScriptStep::sayWords(200, heardAs("now romans eight twenty eight", 0.3), true),
            SttScriptStep::sayWords(300, heardAs("next verse", 0.95), true)});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    relay.answer(0, reply({}));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Romans 8:28"; }));
    relay.answer(1, reply({}));
    ASSERT_TRUE(settled());
    EXPECT_EQ(refOf(verses().liveVerse), "John 3:16");

    // Enter.
    runTask(container.read(versesControllerProvider).sendPreviewToLive());
    ASSERT_EQ(refOf(verses().liveVerse), "Romans 8:28");
    ASSERT_TRUE(waitFor([this] { return !verses().verses.isEmpty(); }));
    ASSERT_TRUE(say());
    EXPECT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Romans 8:29"; }))
        << refOf(verses().liveVerse).toStdString() << " / "
        << refOf(verses().previewVerse).toStdString();
}

// Numbers misheard into another verse, with the verse said after them left unread, wait in
// preview however sure the recogniser was of each word.
TEST_F(DetectionPipelineTest, AReadingThatLeavesASpokenVerseUnreadStaysInPreview)
{
    relay.holdDetections = true;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {SttScriptStep::sayWords(
            100, heardAs("isaiah chapter fifteen three verse five", 0.95), true)});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Isaiah 15:3"; }));
    relay.answer(0, reply({}));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(verses().liveVerse);
}

// The recogniser's other readings weigh as likely as it found them: "sixteen" heard at 0.84,
// whose lattice also held "thirteen" and "seventeen" found far less likely, goes live; a
// neighbour it found about as likely as the limit, at a word it was less sure of, keeps the
// verse in preview.
TEST_F(DetectionPipelineTest, AVerseHeardClearlyGoesLiveOverUnlikelyOtherReadings)
{
    const char* said = "turn with me to john chapter three verse sixteen";
    Words john = heardAs(said, 0.9);
    john.last().second = 0.84;
    Words eighteen = heardAs("now read romans chapter eight verse eighteen", 0.9);
    eighteen.last().second = 0.7;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {SttScriptStep::sayWords(100, john, true)
                                  .orElseWeighed({{"turn with me to john chapter three verse "
                                                   "thirteen",
                                                      0.05},
                                      {"turn with me to john chapter three verse seventeen", 0.03},
                                      {"turn with me to join chapter three verse sixteen", 0.02}}),
            SttScriptStep::sayWords(200, eighteen, true)
                .orElseWeighed(
                    {{"now read romans chapter eight verse nineteen", auto_live::kContestLimit}})});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    ASSERT_TRUE(settled());

    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Romans 8:18"; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(refOf(verses().liveVerse), "John 3:16");
}

// How sure the recogniser was of each word of another reading, as the service sends it, reaches
// the words the rule weighs one for one with that reading's words; interims carry none.
TEST_F(DetectionPipelineTest, OtherReadingsArriveWithTheirWordsPosteriors)
{
    Words said = heardAs("turn to john chapter three verse sixteen", 0.95);
    said[1].second = 0.73;
    listenTo(AutoFireMode::hybrid,
        QList<SttScriptStep> {SttScriptStep::say(100, "turn two john", false, 0, 0.8),
            SttScriptStep::sayWords(200, said, true, 0, 2.1)
                .orElseScored(
                    {{{{"turn", 0.95}, {"two", 0.27}, {"john", 0.95}, {"chapter", 0.95},
                          {"three", 0.95}, {"verse", 0.9}, {"two", 0.04}, {"sixteen", 0.93}},
                         0.1},
                        {{{"turn", 0.95}, {"to", 0.73}, {"john", 0.95}, {"chapter", 0.95},
                            {"three", 0.95}, {"verse", 0.9}, {"sixteen", 0.93}}}})});
    ASSERT_TRUE(hear());
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    const heard_words::HeardWords heard = controller().newestLineHeard();
    ASSERT_EQ(heard.words.join(' '), "turn to john chapter three verse sixteen");
    QList<heard_reference::OtherReading> finals;
    for (const heard_reference::OtherReading& other : heard.others) {
        if (other.interim)
            EXPECT_TRUE(other.posteriors.isEmpty()) << other.words.join(' ').toStdString();
        else
            finals.append(other);
    }
    // The reading the same as the final's words is no other reading.
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].words.join(' '), "turn two john chapter three verse two sixteen");
    EXPECT_DOUBLE_EQ(finals[0].likely, 0.1);
    EXPECT_EQ(
        finals[0].posteriors, (QList<double> {0.95, 0.27, 0.95, 0.95, 0.95, 0.9, 0.04, 0.93}));
}

// The lattice's paths split nearly evenly among a "-teen" number's neighbours, so together they
// weigh much however clearly the number was heard; they can be no likelier than the word's own
// posterior leaves room for. "Sixteen" heard at 0.6 leaves room for them; at 0.84 it does not.
TEST_F(DetectionPipelineTest, NearEvenNeighboursOfANumberHeardClearlyDoNotHoldIt)
{
    const char* said = "turn with me to john chapter three verse sixteen";
    const QList<std::pair<QString, double>> neighbours {
        {"turn with me to john chapter three verse thirteen", 0.11},
        {"turn with me to john chapter three verse seventeen", 0.1},
        {"turn with me to john chapter three verse eighteen", 0.09}};
    Words unsure = heardAs(said, 1.0);
    unsure.last().second = 0.6;
    Words clear = heardAs(said, 1.0);
    clear.last().second = 0.84;
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {SttScriptStep::sayWords(100, unsure, true).orElseWeighed(neighbours),
            SttScriptStep::sayWords(
                200, heardAs("now read romans chapter eight verse twenty eight", 1.0), true),
            SttScriptStep::sayWords(300, clear, true).orElseWeighed(neighbours)});
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "John 3:16"; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(verses().liveVerse);

    // Another verse in between, so that the same one said again is a new finding.
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Romans 8:28"; }));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(say());
    EXPECT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
}

// Whether a number the recogniser doubted holds its verse in preview: it does where another
// verse is named for it, by another reading of the same audio or by the interims heard before
// the final (their newest words too), however unlikely each reading was found; so does a word
// the best reading left out that another reading or an interim adds ("isaiah fifty three" for
// "isaiah three"); the neighbours of a number heard clearly, which every lattice holds, do not,
// nor does a word a reading changes that the other verse does not need ("verses" beside
// "eighteen"). A spoken command moves the live verse by the same rule, and a step is taken from
// the live verse only where no other verse waits in preview.
struct DoubtedNumber {
    const char* name;
    QList<SttScriptStep> steps; // lines before, interims, then the last final
    const char* preview;
    const char* live;
    const char* before = "none"; // live once the lines before the last were heard
    // The operator clears the preview before the last line.
    bool clearPreviewBeforeLast = false;
    // How long each line before the last takes to say.
    qint64 msBetweenLines = 0;
    // Live before `before`, on the way to it.
    const char* earlier = nullptr;
};

void PrintTo(const DoubtedNumber& c, std::ostream* os)
{
    *os << c.name;
}

class ADoubtedNumberWithAnotherVerseNamedForIt : public DetectionPipelineTest,
                                                 public testing::WithParamInterface<DoubtedNumber> {
};

TEST_P(ADoubtedNumberWithAnotherVerseNamedForIt, OnScreen)
{
    const DoubtedNumber& c = GetParam();
    listenTo(AutoFireMode::autoLive, c.steps);
    watchStage();
    for (qsizetype step = 0; step + 1 < c.steps.size(); ++step) {
        ASSERT_TRUE(hear()) << step;
        ASSERT_TRUE(settled()) << step;
        // A verse put live opens its chapter, from which the commands after it act.
        ASSERT_TRUE(waitFor([this] {
            const Shown now = verses();
            const VersesState& reader = container.read(versesControllerProvider).state();
            return !now.liveVerse
                || (reader.loadedBook == now.liveVerse->book
                    && reader.loadedChapter == now.liveVerse->chapter && !now.verses.isEmpty());
        })) << step;
        clock.advance(c.msBetweenLines);
    }
    ASSERT_EQ(refOf(verses().liveVerse), c.before);
    if (c.clearPreviewBeforeLast) {
        container.read(versesControllerProvider).clearPreview();
        ASSERT_FALSE(verses().previewVerse);
    }
    clock.advance(c.msBetweenLines);
    ASSERT_TRUE(say());
    // An interim may have staged the verse in preview already; the final's own reading may come
    // after the service's (whose words the interim's pass already sent).
    ASSERT_TRUE(waitFor([&] {
        return refOf(verses().previewVerse) == c.preview && refOf(verses().liveVerse) == c.live;
    })) << refOf(verses().previewVerse).toStdString()
        << " / " << refOf(verses().liveVerse).toStdString();
    ASSERT_TRUE(settled());
    EXPECT_EQ(refOf(verses().previewVerse), c.preview);
    EXPECT_EQ(refOf(verses().liveVerse), c.live) << liveSeen.join(", ").toStdString();
    // Nothing else was live on the way.
    QStringList expected {"none"};
    for (const char* verse : {c.earlier, c.before, c.live}) {
        if (verse && expected.last() != verse)
            expected.append(verse);
    }
    EXPECT_EQ(liveSeen, expected);
}

namespace {

// "please read isaiah thirty three verse five" as the recogniser heard it, "thirty" and the
// words after it as sure as given.
Words isaiahHeard(double thirty, double verse, double five)
{
    return {{"please", 0.67}, {"read", 0.32}, {"isaiah", 1.0}, {"thirty", thirty}, {"three", 1.0},
        {"verse", verse}, {"five", five}};
}

// The five interims heard before the second Isaiah final: all said "isaiah fifty three".
QList<SttScriptStep> fiftyThreeInterims()
{
    QList<SttScriptStep> steps;
    for (const char* interim : {"please read isaiah fifty three",
             "please read isaiah fifty three verse", "please read isaiah fifty three verse five",
             "please read isaiah fifty three verse fine",
             "please read isaiah fifty three verse five"})
        steps.append(
            SttScriptStep::sayWords(100 * (steps.size() + 1), heardAs(interim, 0.6), false));
    return steps;
}

QList<SttScriptStep> withFinal(QList<SttScriptStep> steps, SttScriptStep final)
{
    final.atAudioMs = 100 * (steps.size() + 1);
    steps.append(std::move(final));
    return steps;
}

Words johnHeard(double verse, double sixteen)
{
    Words john = heardAs("turn with me to john chapter three verse sixteen", 1.0);
    john[john.size() - 2].second = verse;
    john.last().second = sixteen;
    return john;
}

// The text heard as surely as `confidence`, its last word as surely as `last`.
Words lastWordAt(const char* text, double confidence, double last)
{
    Words words = heardAs(text, confidence);
    words.last().second = last;
    return words;
}

// Every word of the text heard surely but `word`, heard as surely as `confidence`.
Words sureBut(const char* text, const char* word, double confidence)
{
    Words words = heardAs(text, 1.0);
    for (auto& [heard, sure] : words) {
        if (heard == QLatin1String(word))
            sure = confidence;
    }
    return words;
}

// Lines heard one after another, 100 ms of audio apart, each as `steps` made it (the time is set
// here).
QList<SttScriptStep> inTurn(QList<SttScriptStep> steps)
{
    for (qsizetype i = 0; i < steps.size(); ++i)
        steps[i].atAudioMs = 100 * (i + 1);
    return steps;
}

SttScriptStep interimLine(const char* text, double confidence = 0.6)
{
    return SttScriptStep::sayWords(0, heardAs(text, confidence), false);
}

SttScriptStep finalLine(const Words& words)
{
    return SttScriptStep::sayWords(0, words, true);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(DetectionPipeline, ADoubtedNumberWithAnotherVerseNamedForIt,
    testing::Values(
        // Three of ten near-even readings name Isaiah 53:5; "thirty" heard at 0.78.
        DoubtedNumber {"ThreeOfTenReadings",
            {SttScriptStep::sayWords(100, isaiahHeard(0.78, 1.0, 0.71), true)
                    .orElseWeighed({{"please read isaiah fifty three verse five", 0.0834},
                        {"please read isaiah fifty three verse five", 0.0833},
                        {"please read isaiah fifty three verse five", 0.0833},
                        {"police read isaiah thirty three verse five", 0.08},
                        {"please lead isaiah thirty three verse five", 0.08},
                        {"please reed isaiah thirty three verse five", 0.08},
                        {"please read the isaiah thirty three verse five", 0.08},
                        {"please read isaiah thirty three verses five", 0.08},
                        {"police lead isaiah thirty three verse five", 0.08},
                        {"please three isaiah thirty three verse five", 0.08}})},
            "Isaiah 33:5", "none"},
        // "Thirty" heard at 0.51, two readings at 0.07 each, and five interims that heard "fifty".
        DoubtedNumber {"TwoReadingsAndTheInterims",
            withFinal(fiftyThreeInterims(),
                SttScriptStep::sayWords(0, isaiahHeard(0.51, 0.77, 0.9), true)
                    .orElseWeighed({{"please read isaiah fifty three verse five", 0.07},
                        {"police read isaiah fifty three verse five", 0.07},
                        {"please lead isaiah thirty three verse five", 0.07}})),
            "Isaiah 33:5", "none"},
        DoubtedNumber {"TheInterimsAlone",
            withFinal(fiftyThreeInterims(),
                SttScriptStep::sayWords(0, isaiahHeard(0.51, 0.77, 0.9), true)),
            "Isaiah 33:5", "none"},
        // The final heard its number surely: what the interims heard on the way does not hold it.
        DoubtedNumber {"InterimsBeforeANumberHeardSurely",
            withFinal(fiftyThreeInterims(),
                SttScriptStep::sayWords(0, isaiahHeard(0.95, 0.95, 0.95), true)),
            "Isaiah 33:5", "Isaiah 33:5"},
        // An interim placed by time: its "eight", heard while the final's "two" (0.9 sure) was
        // being said, is its reading of that word; heard in the pause before "two" began, it is a
        // number the final has nowhere, and the verse waits.
        DoubtedNumber {"AnInterimHeardWhileTheNumberWasSaid",
            {SttScriptStep::sayWords(
                 100, heardAs("turn to ephesians chapter five", 0.6), false, 0, 2.2),
                SttScriptStep::sayWords(200,
                    sureBut("turn to ephesians chapter two verse eight", "two", 0.9), true, 0,
                    3.5)},
            "Ephesians 2:8", "Ephesians 2:8"},
        DoubtedNumber {"AnInterimHeardInThePauseBeforeTheNumber",
            {SttScriptStep::sayWords(
                 100, heardAs("turn to ephesians chapter five", 0.6), false, 0, 2.0),
                SttScriptStep::sayWords(200,
                    sureBut("turn to ephesians chapter two verse eight", "two", 0.9), true, 0,
                    3.5)},
            "Ephesians 2:8", "none"},
        // The same interim hearing a chapter Ephesians does not have (it has six): no second
        // candidate.
        DoubtedNumber {"AnInterimHeardInThePauseNamingNoChapterThereIs",
            {SttScriptStep::sayWords(
                 100, heardAs("turn to ephesians chapter eight", 0.6), false, 0, 2.0),
                SttScriptStep::sayWords(200,
                    sureBut("turn to ephesians chapter two verse eight", "two", 0.9), true, 0,
                    3.5)},
            "Ephesians 2:8", "Ephesians 2:8"},
        DoubtedNumber {"TeenNeighboursOfASixteenHeardAt084",
            {SttScriptStep::sayWords(100, johnHeard(1.0, 0.84), true)
                    .orElseWeighed({{"turn with me to john chapter three verse thirteen", 0.1},
                        {"turn with me to john chapter three verse seventeen", 0.1},
                        {"turn with me to john chapter three verse eighteen", 0.1}})},
            "John 3:16", "John 3:16"},
        // "verse" at 0.74, "sixteen" at 0.87: "verses eighteen" names John 3:18 only through
        // "eighteen".
        DoubtedNumber {"AWordTheOtherVerseDoesNotNeed",
            {SttScriptStep::sayWords(100, johnHeard(0.74, 0.87), true)
                    .orElseWeighed({{"turn with me to john chapter three verses eighteen", 0.3}})},
            "John 3:16", "John 3:16"},
        // "Eight" at 0.76 read as "eighty": the number decides, though Ephesians 2 has 22 verses.
        DoubtedNumber {"AVerseTheChapterDoesNotHave",
            {SttScriptStep::sayWords(100,
                {{"turn", 1.0}, {"to", 0.5}, {"ephesians", 1.0}, {"chapter", 1.0}, {"two", 0.91},
                    {"verse", 1.0}, {"eight", 0.76}},
                true)
                    .orElseWeighed({{"turn to ephesians chapter two verse eighty", 0.1},
                        {"turn to ephesians chapter two verse a", 0.1}})},
            "Ephesians 2:8", "none"},
        // "Fifty three" heard as "fifteen three", and the verse said after it as "by" at 0.25:
        // the other readings hear "verse five", so the reference goes on past what was read.
        DoubtedNumber {"ANumberHeardOtherwiseRightAfterTheReference",
            {SttScriptStep::sayWords(100,
                {{"turn", 1.0}, {"to", 0.9}, {"isaiah", 1.0}, {"chapter", 1.0}, {"fifteen", 0.9},
                    {"three", 0.95}, {"verse", 0.9}, {"by", 0.25}},
                true)
                    .orElseWeighed({{"turn to isaiah chapter fifteen three verse five", 0.1},
                        {"turn to isaiah chapter fifteen three verse fine", 0.1}})},
            "Isaiah 15:3", "none"},
        // The words after the reference heard otherwise as a bare number, as the recogniser
        // often hears "for" after a verse: "sixteen four" names no other verse.
        DoubtedNumber {"ABareNumberHeardForADoubtedWordAfterIt",
            {SttScriptStep::sayWords(100,
                {{"turn", 0.9}, {"to", 0.9}, {"john", 1.0}, {"chapter", 1.0}, {"three", 1.0},
                    {"verse", 1.0}, {"sixteen", 0.95}, {"for", 0.55}, {"god", 0.9}},
                true)
                    .orElseWeighed({{"turn to john chapter three verse sixteen four god", 0.3}})},
            "John 3:16", "John 3:16"},
        DoubtedNumber {"ANumberThatWouldJoinTheVerseHeardForADoubtedWordAfterIt",
            {SttScriptStep::sayWords(100,
                {{"turn", 0.9}, {"to", 0.9}, {"john", 1.0}, {"chapter", 1.0}, {"three", 1.0},
                    {"verse", 1.0}, {"twenty", 0.95}, {"for", 0.55}, {"god", 0.9}},
                true)
                    .orElseWeighed({{"turn to john chapter three verse twenty four god", 0.3}})},
            "John 3:20", "none"},
        // A spoken verse number is a reference too: "thirty" heard at 0.6, and at 0.79, where
        // another reading hears "thirteen".
        DoubtedNumber {"AVerseNumberCommandWithAnotherVerseNamedForIt",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(lastWordAt("go to verse thirty", 0.95, 0.6))
                    .orElseWeighed({{"go to verse thirteen", 0.3}})}),
            "John 3:30", "John 3:16", "John 3:16"},
        DoubtedNumber {"AVerseNumberCommandHeardAt079",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(lastWordAt("go to verse thirty", 0.95, 0.79))
                    .orElseWeighed({{"go to verse thirteen", 0.1}})}),
            "John 3:30", "John 3:16", "John 3:16"},
        DoubtedNumber {"AVerseNumberCommandOfALongChapter",
            inTurn({finalLine(
                        heardAs("psalm one hundred and nineteen verse one hundred and five", 0.97)),
                finalLine(lastWordAt("go to verse sixty", 0.95, 0.58))
                    .orElseWeighed({{"go to verse sixteen", 0.2}})}),
            "Psalms 119:60", "Psalms 119:105", "Psalms 119:105"},
        // The interim's newest word, "fifty", is no reading of the final's words up to the
        // last word the two share; it is one of "thirty", heard at 0.78.
        DoubtedNumber {"TheInterimsNewestWord",
            inTurn({interimLine("please read isaiah"), interimLine("please read isaiah fifty"),
                finalLine(isaiahHeard(0.78, 0.95, 0.95))}),
            "Isaiah 33:5", "none"},
        // The final dropped the interim's last word, "eight".
        DoubtedNumber {"AWordTheFinalDroppedFromItsInterim",
            inTurn({interimLine("lets read romans eight twenty"),
                interimLine("lets read romans eight twenty eight"),
                finalLine(heardAs("lets read romans eight twenty", 0.9))}),
            "Romans 8:20", "none"},
        // Every word heard surely: the other reading adds "fifty", which the best reading left
        // out, so no word's confidence says how likely it was said.
        DoubtedNumber {"AReadingThatAddsTheDecidingWord",
            inTurn({finalLine(heardAs("please read isaiah three verse five", 0.95))
                        .orElseWeighed({{"please read isaiah fifty three verse five", 0.1}})}),
            "Isaiah 3:5", "none"},
        DoubtedNumber {"AnInterimThatAddsTheDecidingWord",
            inTurn({interimLine("please read isaiah fifty three"),
                finalLine(heardAs("please read isaiah three verse five", 0.95))}),
            "Isaiah 3:5", "none"},
        DoubtedNumber {"AnInterimThatAddsTheBooksNumber",
            inTurn(
                {interimLine("first john three"), finalLine(heardAs("john three sixteen", 0.95))}),
            "John 3:16", "none"},
        // A step from a verse of the live chapter held in preview: the preacher is talking
        // about that one, which was never live.
        DoubtedNumber {"AStepAfterADoubtedVerseNumber",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("go to verse thirty", 0.4)),
                finalLine(heardAs("next verse", 0.95))}),
            "John 3:31", "John 3:16", "John 3:16"},
        DoubtedNumber {"AStepAfterADoubtedReferenceOfTheLiveChapter",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("now john three thirteen", 0.4)),
                finalLine(heardAs("next verse", 0.95))}),
            "John 3:14", "John 3:16", "John 3:16"},
        // Another reading or interim that differs in one more word than the deciding one: what
        // it says at the deciding word counts, the stray word beside it set aside.
        DoubtedNumber {"AVerseNumberWithAStrayWordAfterItInTheOtherReading",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(lastWordAt("go to verse thirty", 0.95, 0.6))
                    .orElseWeighed({{"go to verse thirteen if", 0.3}})}),
            "John 3:30", "John 3:16", "John 3:16"},
        DoubtedNumber {"AVerseNumberWithAStrayWordBeforeItInTheOtherReading",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(lastWordAt("go to verse thirty", 0.95, 0.79))
                    .orElseWeighed({{"but go to verse thirteen", 0.1}})}),
            "John 3:30", "John 3:16", "John 3:16"},
        DoubtedNumber {"AnInterimWithAStrayWordAfterTheVerseNumber",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                interimLine("go to verse thirteen a"),
                finalLine(lastWordAt("go to verse thirty", 0.95, 0.6))}),
            "John 3:30", "John 3:16", "John 3:16"},
        DoubtedNumber {"AVerseNumberOfALongChapterWithAStrayWord",
            inTurn({finalLine(
                        heardAs("psalm one hundred and nineteen verse one hundred and five", 0.97)),
                finalLine(lastWordAt("go to verse sixty", 0.95, 0.58))
                    .orElseWeighed({{"go to verse sixteen if", 0.2}})}),
            "Psalms 119:60", "Psalms 119:105", "Psalms 119:105"},
        DoubtedNumber {"InterimsThatMisheardTheCommandsFirstWordToo",
            inTurn({finalLine(
                        heardAs("psalm one hundred and nineteen verse one hundred and five", 0.97)),
                interimLine("them to verse seventy"),
                finalLine({{"jump", 0.6}, {"to", 0.95}, {"verse", 0.95}, {"seventeen", 0.72}})}),
            "Psalms 119:17", "Psalms 119:105", "Psalms 119:105"},
        // Interims that share no word with their final are readings of it too, word by word.
        DoubtedNumber {"AnInterimThatSharesNoWordWithItsFinal",
            inTurn({finalLine(heardAs("please turn to isaiah", 0.95)), interimLine("fifty"),
                finalLine({{"thirty", 0.7}, {"three", 0.95}, {"verse", 0.95}, {"five", 0.95}})}),
            "Isaiah 33:5", "none"},
        DoubtedNumber {"AnInterimThatHeardTheBookAsTwoWords",
            inTurn({interimLine("is a fifty"),
                finalLine({{"isaiah", 0.95}, {"thirty", 0.7}, {"three", 0.95}, {"verse", 0.95},
                    {"five", 0.95}})}),
            "Isaiah 33:5", "none"},
        // A step or verse number is taken from the place last named, heard surely or not, staged
        // or not.
        DoubtedNumber {"AVerseNumberAfterAChapterNamedInDoubt",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("now john chapter three", 0.95))
                    .orElseWeighed({{"now first john chapter three", 0.2}}),
                finalLine(heardAs("go to verse nine", 0.95))}),
            "John 3:9", "John 3:16", "John 3:16"},
        DoubtedNumber {"AStepAfterAVerseTheChapterDoesNotHave",
            inTurn({finalLine(heardAs("romans eight twenty eight", 0.97)),
                finalLine(lastWordAt("now turn to john three sixty", 0.95, 0.58))
                    .orElseWeighed({{"now turn to john three sixteen", 0.3}}),
                finalLine(heardAs("next verse", 0.95))}),
            "Romans 8:28", "Romans 8:28", "Romans 8:28"},
        DoubtedNumber {"AStepAfterAReferenceOnlyAnotherReadingHeard",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("now we come to join three eighteen", 0.9))
                    .orElseWeighed({{"now we come to john three eighteen", 0.2}}),
                finalLine(heardAs("next verse", 0.95))}),
            "John 3:19", "John 3:16", "John 3:16"},
        DoubtedNumber {"AStepAfterTheOperatorClearedADoubtedVerse",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(isaiahHeard(0.7, 0.95, 0.95))
                    .orElseWeighed({{"please read isaiah fifty three verse five", 0.2}}),
                finalLine(heardAs("next verse", 0.95))}),
            "Isaiah 33:6", "John 3:16", "John 3:16", true},
        // A line that names a reference is that reference, not a step from the verse before it.
        DoubtedNumber {"AReferenceAndAStepInOneLine",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("romans eight twenty eight and the next verse", 0.95))}),
            "Romans 8:28", "Romans 8:28", "John 3:16"},
        DoubtedNumber {"ADoubtedReferenceAndAStepInOneLine",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("romans eight twenty eight and the next verse", 0.4))}),
            "Romans 8:28", "John 3:16", "John 3:16"},
        // Another hearing that hears a number or a book otherwise holds the verse, whatever else
        // it says: a filler beside its number, a book's number it adds.
        DoubtedNumber {"AFillerBeforeTheVerseNumberInAnotherReading",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(sureBut("go to verse thirty", "thirty", 0.79))
                    .orElseWeighed({{"go to verse and thirteen", 0.2}})}),
            "John 3:30", "John 3:16", "John 3:16"},
        DoubtedNumber {"AFillerBeforeTheChaptersTensInAnotherReading",
            inTurn({finalLine(sureBut("turn to psalm thirty one verse ten", "thirty", 0.6))
                        .orElseWeighed({{"turn to psalm and fifty one verse ten", 0.2}})}),
            "Psalms 31:10", "none"},
        DoubtedNumber {"AnInterimWithAFillerBeforeItsNumber",
            inTurn({interimLine("please read isaiah"), interimLine("please read isaiah a fifty"),
                finalLine(sureBut("please read isaiah thirty three verse five", "thirty", 0.7))}),
            "Isaiah 33:5", "none"},
        DoubtedNumber {"AFillerBeforeTheVerseOfANumberedBook",
            inTurn({finalLine(sureBut("turn to first john four two", "two", 0.6))
                        .orElseWeighed({{"turn to first john four a eight", 0.2}})}),
            "1 John 4:2", "none"},
        DoubtedNumber {"AnInterimThatHeardTheBooksNumberTheFinalLeftOut",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)), interimLine("first"),
                finalLine(heardAs("john chapter three verse nine", 1.0))}),
            "John 3:9", "John 3:16", "John 3:16"},
        // A line that names a verse or chapter by its number, or another book, is a place: a step
        // in it, or a verse number after it, is not taken from the place before.
        DoubtedNumber {"AVerseNumberAndAStepInOneLine",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("we will read verse twenty next", 1.0))}),
            "John 3:20", "John 3:16", "John 3:16"},
        DoubtedNumber {"AVerseNumberAndTheNextVerseInOneLine",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("verse twenty and the next verse", 1.0))}),
            "John 3:20", "John 3:16", "John 3:16"},
        DoubtedNumber {"AChapterAndVerseAndTheNextVerseInOneLine",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("chapter four verse one and the next verse", 1.0))}),
            "John 4:1", "John 3:16", "John 3:16"},
        DoubtedNumber {"AVerseNumberAfterAnotherBookNamedAlone",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("now turn with me to romans", 1.0)),
                finalLine(heardAs("go to verse twenty eight", 1.0))}),
            "John 3:16", "John 3:16", "John 3:16"},
        // Guards: these go live.
        DoubtedNumber {"TwoStepsInARowEightSecondsApart",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("now the next verse", 0.95)),
                finalLine(heardAs("now the next verse", 0.95))}),
            "John 3:18", "John 3:18", "John 3:17", false, 8000, "John 3:16"},
        DoubtedNumber {"ASureVerseNumberWithNothingNamedSince",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("for god so loved the world", 0.95)),
                finalLine(heardAs("go to verse seventeen", 0.95))}),
            "John 3:17", "John 3:17", "John 3:16"},
        DoubtedNumber {"AVerseNumberHeardSurelyWhoseReadingsAddAStrayWord",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("go to verse thirteen", 0.95))
                    .orElseWeighed({{"go to verse thirty it", 0.3}, {"go to verse thirty you", 0.2},
                        {"go to verse thirty a", 0.1}})}),
            "John 3:13", "John 3:13", "John 3:16"},
        DoubtedNumber {"TwoStepsWithASentenceBetween",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("next verse", 0.95)),
                finalLine(heardAs("and so we read on", 0.95)),
                finalLine(heardAs("next verse", 0.95))}),
            "John 3:18", "John 3:18", "John 3:17", false, 1500, "John 3:16"},
        DoubtedNumber {"TeenNeighboursAndAnInterimOnItsWay",
            inTurn({interimLine("turn with me to john chapter three verse six"),
                finalLine(johnHeard(1.0, 0.84))
                    .orElseWeighed({{"turn with me to john chapter three verse thirteen", 0.1},
                        {"turn with me to john chapter three verse seventeen", 0.1},
                        {"turn with me to john chapter three verse eighteen", 0.1}})}),
            "John 3:16", "John 3:16"},
        // "Sixty" is no verse of John 3, and "seventeen" is named for a number heard at 0.9.
        DoubtedNumber {"AVerseNumberCommandHeardSurely",
            inTurn({finalLine(heardAs("john three ten", 0.97)),
                finalLine(lastWordAt("go to verse sixteen", 0.95, 0.9))
                    .orElseWeighed({{"go to verse sixty", 0.3}, {"go to verse seventeen", 0.1}})}),
            "John 3:16", "John 3:16", "John 3:10"},
        DoubtedNumber {"ASureStepWithNothingElseInPreview",
            inTurn({finalLine(heardAs("john three sixteen", 0.97)),
                finalLine(heardAs("next verse", 0.95))}),
            "John 3:17", "John 3:17", "John 3:16"},
        // The interim's last word is the start of the final's number, still being said; another
        // reading hears "ninety" for a "nineteen" heard at 0.63, but Philippians 4 has no verse 90:
        // no second candidate.
        DoubtedNumber {"AnInterimsNumberStillBeingSaid",
            inTurn({interimLine("it is philippians chapter four verse nine"),
                finalLine(lastWordAt("it is philippians chapter four verse nineteen", 0.9, 0.63))
                    .orElseWeighed({{"it is philippians chapter four verse ninety", 0.2}})}),
            "Philippians 4:19", "Philippians 4:19"},
        DoubtedNumber {"AnInterimsNumberStillBeingSaidAlone",
            inTurn({interimLine("it is philippians chapter four verse nine"),
                finalLine(lastWordAt("it is philippians chapter four verse nineteen", 0.9, 0.63))}),
            "Philippians 4:19", "Philippians 4:19"},
        DoubtedNumber {"InterimsThatSaidTheSame",
            inTurn({interimLine("john three"), interimLine("john three thirteen"),
                finalLine(heardAs("john three thirteen", 0.95))}),
            "John 3:13", "John 3:13"}),
    [](const testing::TestParamInfo<DoubtedNumber>& info) { return info.param.name; });

// A number or book heard otherwise holds a reference as much as its confidence says: a book word
// dropped from a reference said a few words after another, where the recogniser was sure of the
// word, holds nothing, and so do two numbers heard for one it was sure of ("ten four" for
// "fourteen"); a number more than the final heard beside the words it shares ("verse two
// sixteen"), one it may have left out, which no confidence weighs, holds it in preview.
TEST_F(DetectionPipelineTest, ANumberOrBookHeardOtherwiseHoldsAsItsConfidenceSays)
{
    const struct {
        const char* said;
        const char* otherwise;
        const char* live;
        const char* preview;
    } cases[] {
        // Ten words after "john chapter three verse sixteen".
        {"for god so loved the world so now look at romans chapter eight verse twenty eight",
            "for god so loved the world so now look at chapter eight verse twenty eight",
            "Romans 8:28", "Romans 8:28"},
        {"read romans chapter six verse fourteen", "read romans chapter six verse ten four",
            "Romans 6:14", "Romans 6:14"},
        {"turn to john chapter three verse sixteen", "turn to john chapter three verse two sixteen",
            "Romans 6:14", "John 3:16"},
    };
    QList<SttScriptStep> steps;
    for (const auto& c : cases)
        steps.append(SttScriptStep::sayWords(100 * (steps.size() + 1), heardAs(c.said, 0.95), true)
                         .orElse({c.otherwise}));
    listenTo(AutoFireMode::autoLive, steps);
    for (const auto& c : cases) {
        ASSERT_TRUE(say()) << c.said;
        EXPECT_TRUE(waitFor([&] {
            return refOf(verses().liveVerse) == c.live && refOf(verses().previewVerse) == c.preview;
        })) << c.said
            << ": live " << refOf(verses().liveVerse).toStdString() << ", preview "
            << refOf(verses().previewVerse).toStdString();
        ASSERT_TRUE(settled());
    }
}

// An interim that ends in a stray word right after a number that goes on ("twenty a", "one
// hundred and thigh"), or ends in "one" before "hundred", has not said its verse yet: nothing of
// it reaches the preview, where Enter would put it live.
TEST_F(DetectionPipelineTest, AnInterimStillSayingItsNumberStagesNothing)
{
    listenTo(AutoFireMode::hybrid,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(
                100, heardAs("turn to romans chapter eight verse twenty a", 0.9), false),
            SttScriptStep::sayWords(
                200, heardAs("turn to romans chapter eight verse twenty eight", 0.95), true),
            SttScriptStep::sayWords(
                300, heardAs("and psalm one hundred nineteen verse one", 0.9), false),
            SttScriptStep::sayWords(400,
                heardAs("and psalm one hundred nineteen verse one hundred and thigh", 0.9), false),
            SttScriptStep::sayWords(500,
                heardAs("and psalm one hundred nineteen verse one hundred and five", 0.95), true)});
    watchStage();
    for (int step = 0; step < 5; ++step) {
        ASSERT_TRUE(hear()) << step;
        ASSERT_TRUE(settled()) << step;
    }
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Psalms 119:105"; }));
    EXPECT_EQ(previewSeen, QStringList({"none", "Romans 8:28", "Psalms 119:105"}));
}

// An interim's guess that its final does not read leaves the preview; what the operator staged
// in its place stays.
TEST_F(DetectionPipelineTest, AnInterimGuessNoFinalReadsLeavesThePreview)
{
    relay.holdDetections = true;
    listenTo(AutoFireMode::hybrid,
        QList<SttScriptStep> {
            SttScriptStep::sayWords(100, heardAs("please turn with me to ruth two", 0.9), false),
            SttScriptStep::sayWords(
                200, heardAs("please turn with me to ruth chapter on", 0.9), true),
            SttScriptStep::sayWords(300, heardAs("and then to ruth three", 0.9), false),
            SttScriptStep::sayWords(400, heardAs("and then to ruth chapter tree", 0.9), true)});
    ASSERT_TRUE(hear());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Ruth 2:1"; }));
    ASSERT_TRUE(say());
    EXPECT_TRUE(waitFor([this] { return !verses().previewVerse; }))
        << refOf(verses().previewVerse).toStdString();

    ASSERT_TRUE(hear());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Ruth 3:1"; }));
    runTask(container.read(versesControllerProvider).previewRef("John", 3, 16));
    ASSERT_EQ(refOf(verses().previewVerse), "John 3:16");
    ASSERT_TRUE(say());
    ASSERT_TRUE(passesArrived());
    EXPECT_EQ(refOf(verses().previewVerse), "John 3:16");
}

// A verse said again while it is live: the chapter its interim guessed on the way ("ephesians
// chapter two") leaves the preview once the final names the verse, as it did the first time.
TEST_F(DetectionPipelineTest, AVerseSaidAgainWhileLiveLeavesNoGuessOfItsChapterInPreview)
{
    const QList<SttScriptStep> sayingIt {
        SttScriptStep::sayWords(0, heardAs("turn to ephesians chapter two", 0.95), false),
        SttScriptStep::sayWords(
            0, heardAs("turn to ephesians chapter two verse eight", 0.95), true),
        SttScriptStep::sayWords(0, heardAs("let us pray together", 0.95), true)};
    listenTo(AutoFireMode::autoLive, inTurn(sayingIt + sayingIt));
    for (int step = 0; step < 6; ++step) {
        ASSERT_TRUE(hear()) << step;
        ASSERT_TRUE(settled()) << step;
        if (step == 2)
            ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Ephesians 2:8"; }));
    }
    EXPECT_EQ(refOf(verses().liveVerse), "Ephesians 2:8");
    EXPECT_NE(refOf(verses().previewVerse), "Ephesians 2:1");
}

// An interim placed by when it was heard against the final's word times: a number it heard that
// the final heard otherwise, or left out, holds the final's verse in preview wherever the interim
// stopped; only a word it was still saying when it was heard is no reading of that word. Each
// line is heard after another verse went live, so that a hold shows as that verse staying live.
TEST_F(DetectionPipelineTest, AnInterimPlacedByTimeHoldsTheVerseItHeardOtherwise)
{
    struct TimedWord {
        const char* word;
        double confidence;
        double start;
        double end;
    };
    const auto timedFinal = [](qint64 atMs, const QList<TimedWord>& words) {
        service::SttResult result;
        result.isFinal = true;
        QStringList transcript;
        double lowest = 1.0;
        for (const TimedWord& word : words) {
            transcript << word.word;
            lowest = std::min(lowest, word.confidence);
            result.words.append({word.word, word.start, word.end, word.confidence});
        }
        result.transcript = transcript.join(' ');
        result.confidence = lowest;
        result.start = words.first().start;
        result.duration = words.last().end - words.first().start;
        return SttScriptStep {
            .kind = SttScriptStep::Kind::result, .atAudioMs = atMs, .result = result};
    };
    const struct {
        const char* name;
        const char* interim;
        double heardUntil;
        QList<TimedWord> final;
        const char* wrong; // the verse the final reads, which was not said
    } rows[] {
        // "twenty eight" heard as "twenty" and then "and"; the interim heard "eight" by the time
        // "and" was being said.
        {"a number the final left out, heard while a word that decides nothing was said",
            "romans eight twenty eight", 1.9,
            {{"romans", 0.95, 0.0, 0.4}, {"eight", 0.95, 0.4, 0.8}, {"twenty", 0.9, 0.8, 1.6},
                {"and", 0.95, 1.6, 2.0}, {"we", 0.95, 2.0, 2.2}, {"know", 0.95, 2.2, 2.5}},
            "Romans 8:20"},
        // "three" heard as "thirty" at 0.6; the interim heard "three" after the word had ended.
        {"a number heard whole in the pause after it, the final unsure of it",
            "romans eleven verse three", 2.3,
            {{"romans", 0.95, 0.0, 0.4}, {"eleven", 0.95, 0.4, 0.9}, {"verse", 0.95, 0.9, 1.3},
                {"thirty", 0.6, 1.3, 2.0}},
            "Romans 11:30"},
        // "seventeen" heard as "sixteen" at 0.6; the interim's time lies before the final's first
        // word, which it revised.
        {"an interim heard before the final began, its first word revised",
            "amen please read john three seventeen", 0.5,
            {{"please", 0.95, 1.0, 1.3}, {"read", 0.95, 1.3, 1.6}, {"john", 0.95, 1.6, 2.0},
                {"three", 0.95, 2.0, 2.4}, {"sixteen", 0.6, 2.4, 3.0}},
            "John 3:16"},
    };
    QList<SttScriptStep> steps;
    qint64 at = 0;
    for (const auto& row : rows) {
        steps.append(SttScriptStep::sayWords(
            at += 100, heardAs("now psalm twenty three verse one amen", 0.99), true));
        steps.append(SttScriptStep::say(at += 100, row.interim, false, 0, row.heardUntil));
        steps.append(timedFinal(at += 100, row.final));
    }
    listenTo(AutoFireMode::autoLive, steps);
    watchStage();
    for (const auto& row : rows) {
        ASSERT_TRUE(say()) << row.name;
        ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Psalms 23:1"; }))
            << row.name;
        ASSERT_TRUE(settled());
        ASSERT_TRUE(hear()) << row.name;
        ASSERT_TRUE(settled());
        ASSERT_TRUE(say()) << row.name;
        ASSERT_TRUE(waitFor([&] { return refOf(verses().previewVerse) == row.wrong; })) << row.name;
        ASSERT_TRUE(settled());
        EXPECT_EQ(refOf(verses().liveVerse).toStdString(), "Psalms 23:1")
            << row.name << "; preview " << previewSeen.join(", ").toStdString() << "; live "
            << liveSeen.join(", ").toStdString();
    }
}

// The recogniser sends its last final again (a reconnect overlapping the stream) while the next
// line is being heard: the interims heard of that next line are still hearings of it, and what
// they heard otherwise holds its verse as it does without the final sent again.
TEST_F(DetectionPipelineTest, AFinalSentAgainLeavesTheNextLinesInterimsHeard)
{
    const QString before = "now psalm twenty three verse one amen";
    const QString final = "romans eight twenty and we know";
    // The interim heard "eight" by the end of "twenty", the final's third word.
    const auto interim = [](qint64 atMs, double lineStart) {
        return SttScriptStep::say(atMs, "romans eight twenty eight", false, lineStart, 1.0);
    };
    listenTo(AutoFireMode::autoLive,
        QList<SttScriptStep> {SttScriptStep::say(100, before, true, 0, 2), interim(200, 2),
            SttScriptStep::say(300, final, true, 2, 2), SttScriptStep::say(400, before, true, 4, 2),
            interim(500, 6), SttScriptStep::say(600, before, true, 4, 2),
            SttScriptStep::say(700, final, true, 6, 2)});
    for (const bool sentAgain : {false, true}) {
        ASSERT_TRUE(say()) << sentAgain;
        ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Psalms 23:1"; }))
            << sentAgain;
        ASSERT_TRUE(settled());
        ASSERT_TRUE(hear()) << sentAgain;
        ASSERT_TRUE(settled());
        if (sentAgain) {
            ASSERT_TRUE(hear());
            ASSERT_TRUE(settled());
        }
        ASSERT_TRUE(say()) << sentAgain;
        ASSERT_TRUE(waitFor([this] { return refOf(verses().previewVerse) == "Romans 8:20"; }))
            << sentAgain;
        ASSERT_TRUE(settled());
        EXPECT_EQ(refOf(verses().liveVerse).toStdString(), "Psalms 23:1")
            << (sentAgain ? "the final before sent again" : "no final sent again");
    }
}

// What the gate held at its final stays held: a later pass over the same words (the next line's
// final, an interim of the line after it, the service's reply to either), which no longer holds
// the hearings that held it, does not put it live. Each verse is held after another went live,
// which stays live; the verse said again in new words goes through the gate anew.
struct HeldVerse {
    const char* name;
    QList<SttScriptStep> held; // the interims and the final the verse is held at
    const char* verse;
    QList<SttScriptStep> after; // lines heard after it
    const char* namedAgain; // the verse named again, heard surely
    // Held at its final by hearings that name no other verse, which may come to hold nothing.
    bool heldByNoOtherVerse = false;
};

void PrintTo(const HeldVerse& c, std::ostream* os)
{
    *os << c.name;
}

class AVerseTheGateHeld : public DetectionPipelineTest,
                          public testing::WithParamInterface<HeldVerse> { };

TEST_P(AVerseTheGateHeld, StaysHeldWhileTheSameWordsAreReadAgain)
{
    const HeldVerse& c = GetParam();
    QList<SttScriptStep> steps {
        finalLine(heardAs("now romans chapter eight verse twenty eight amen", 0.99))};
    steps += c.held;
    steps += c.after;
    steps.append(finalLine(heardAs(c.namedAgain, 0.99)));
    listenTo(AutoFireMode::autoLive, inTurn(steps));
    watchStage();
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "Romans 8:28"; }));
    ASSERT_TRUE(settled());
    for (qsizetype i = 0; i < c.held.size(); ++i) {
        ASSERT_TRUE(hear()) << i;
        ASSERT_TRUE(settled()) << i;
    }
    ASSERT_TRUE(waitFor([&] { return refOf(verses().previewVerse) == c.verse; }))
        << refOf(verses().previewVerse).toStdString();
    if (c.heldByNoOtherVerse && refOf(verses().liveVerse) == c.verse)
        GTEST_SKIP() << "not held at its final";
    ASSERT_EQ(refOf(verses().liveVerse), "Romans 8:28");
    for (qsizetype i = 0; i < c.after.size(); ++i) {
        ASSERT_TRUE(hear()) << i;
        ASSERT_TRUE(settled()) << i;
    }
    EXPECT_EQ(liveSeen, QStringList({"none", "Romans 8:28"}));
    ASSERT_TRUE(say());
    EXPECT_TRUE(waitFor([&] { return refOf(verses().liveVerse) == c.verse; }))
        << refOf(verses().liveVerse).toStdString();
}

INSTANTIATE_TEST_SUITE_P(DetectionPipeline, AVerseTheGateHeld,
    testing::Values(
        // As the issue heard it: an interim read the verse before the final, whose first interims
        // heard a number it has nowhere; the next line's interim "let's read that" came after.
        HeldVerse {"LamentationsHeldByItsInterims",
            {interimLine("fat one"), interimLine("fat one man"),
                interimLine("read lamentations three twenty two and twenty three"),
                finalLine(heardAs("read lamentations three twenty two and twenty three", 0.9))},
            "Lamentations 3:22",
            {finalLine(heardAs("i can do all things through christ which strengtheneth me", 0.95)),
                interimLine("let's read that"),
                finalLine(heardAs("let's read that together church", 0.95))},
            "lamentations three verse twenty two", true},
        // Held by another reading naming verse 23 for "two" (0.7 sure); the next line's interim
        // is heard before its final.
        HeldVerse {"LamentationsHeldByAnotherVerseTheNextLinesInterimFirst",
            {interimLine("read lamentations three twenty two and twenty three"),
                finalLine(
                    sureBut("read lamentations three twenty two and twenty three", "two", 0.7))
                    .orElse({"read lamentations three twenty three and twenty four"})},
            "Lamentations 3:22",
            {interimLine("let's read that"),
                finalLine(
                    heardAs("i can do all things through christ which strengtheneth me", 0.95)),
                finalLine(heardAs("and the lord is good unto them that wait for him", 0.95))},
            "lamentations three verse twenty two"},
        // With word times: the final's interim read the verse, a later one heard "two" for "to"
        // (0.73 sure). Once the words sent start at "genesis", that interim is no longer in them.
        HeldVerse {"GenesisHeldByAnInterimPlacedByTime",
            {SttScriptStep::sayWords(0,
                 heardAs("open your bibles to genesis chapter one verse one", 0.6), false, 0, 4.4),
                SttScriptStep::sayWords(0,
                    heardAs("open your bibles two genesis chapter one verse one", 0.6), false, 0,
                    4.4),
                SttScriptStep::sayWords(0,
                    sureBut("open your bibles to genesis chapter one verse one", "to", 0.73), true,
                    0, 4.5)},
            "Genesis 1:1",
            {SttScriptStep::sayWords(0, heardAs("and i want", 0.9), false, 4.5, 1.5),
                SttScriptStep::sayWords(0,
                    heardAs("and i want you to notice what the bible says here about how "
                            "everything began",
                        0.9),
                    false, 4.5, 7.5),
                SttScriptStep::sayWords(0,
                    heardAs("and i want you to notice what the bible says here about how "
                            "everything began so listen",
                        0.95),
                    true, 4.5, 8.5)},
            "genesis chapter one verse one", true}));

// A version named by a name that holds a book's ("the king james version") moves the place last
// heard nowhere: the verse number said next is taken in the chapter before, as after any other
// version's name (from the verse live, heard surely, it goes live).
class AVersionsName : public DetectionPipelineTest,
                      public testing::WithParamInterface<const char*> { };

TEST_P(AVersionsName, LeavesThePlaceWhereItWas)
{
    listenTo(AutoFireMode::autoLive,
        inTurn({finalLine(heardAs("turn to john chapter three verse sixteen", 0.99)),
            finalLine(heardAs(GetParam(), 0.95)), finalLine(heardAs("go to verse thirty", 0.95))}));
    ASSERT_TRUE(say());
    ASSERT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:16"; }));
    ASSERT_TRUE(waitFor([this] { return !verses().verses.isEmpty(); }));
    ASSERT_TRUE(settled());
    runTask(container.read(mergedBibleVersionsProvider).result());
    ASSERT_TRUE(say());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(say());
    EXPECT_TRUE(waitFor([this] { return refOf(verses().liveVerse) == "John 3:30"; }))
        << refOf(verses().liveVerse).toStdString();
}

INSTANTIATE_TEST_SUITE_P(DetectionPipeline, AVersionsName,
    testing::Values("switch to the world english bible", "switch to the king james version",
        "switch back to the king james"),
    [](const testing::TestParamInfo<const char*>& info) {
        QString name = QString::fromLatin1(info.param);
        name.remove(' ');
        return name.toStdString();
    });
