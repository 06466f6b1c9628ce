// The pipeline replay: timed sermon scripts spoken by several voices in several rooms and fed, in
// real time, through the whole program path auto mode runs in: a microphone (the recorder's
// place), the speech stream, the local service's recogniser (interims, finals, other readings)
// and its detection replies, the detection pipeline, the sermon commands and the stage. The
// operator acts as scripted: takes a verse down (a note block put live, or Clear) once it went
// live, and presses Stop at a given time after the last word. Nothing is replayed from saved
// results: every run hears the audio anew.
//
// Counted per script and voice:
//   wrong live   a verse put live that the script never named nor reached by a command said
//   wrong prev   a verse in preview that the script never named, while the verse said last is
//                listed (its final was heard right), looked at when each spoken sentence has had
//                its pause
//   back         a verse put live after the operator took the verse down, with nothing new said
//   lost@stop    a reference said last before Stop that is neither listed nor staged once Stop
//                has finished
//   missing      sentences of which less than half the words reached the saved transcript
// Goals, on every voice and room: wrong live 0, back 0, wrong prev 0, lost@stop 0 from a Stop
// 0.3 s after the last word on.
//
// A reference counts as put live right when its verse went live between the start of its
// sentence and the start of the next sentence naming a verse.
//
// Two sets, kept apart. The chosen-on set (its scripts read by its voices) is where thresholds
// and options may be chosen; the held-out set (other scripts, other voices and rooms) only
// checks them. Each voice runs in a child process of its own, ORLINDE_REPLAY_PARALLEL at once
// (default 3).
//
//   ORLINDE_REPLAY_VOICES=a,b  only these voices (names as printed)
//   ORLINDE_REPLAY_SCRIPTS=a,b only these scripts
//   ORLINDE_REPLAY_EVENTS=1    print what each run heard, listed and staged
//   ORLINDE_REPLAY_SERMON=1    each voice speaks all its scripts one after another in one
//                              session (rows "sermon" and "ho-sermon"), Stop 0.3 s after the
//                              last word, instead of one session per script
//
// Clips are made with Festival, espeak-ng and sox once and kept in <build>/speech-replay-clips.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/services/auth_service.h"
#include "features/stage/models/note_display.h"
#include "features/stage/providers/stage_controller.h"
#include "features/transcription/models/detection_record.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "features/transcription/services/wav_file_mic_recorder.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/sqlite/sql_connection.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "service/store/service_store.h"
#include "service/stt/pocketsphinx_stream.h"
#include "speech/end_of_speech.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>

namespace {

constexpr int kRate = 16000;
constexpr int kChunkMs = 100; // as the program's microphone sends
constexpr auto kChildVariable = "ORLINDE_REPLAY_CHILD";

// ---------------------------------------------------------------------------------------------
// Voices and rooms

struct Voice {
    QString name;
    bool chosenOn = true; // false: held out, only checks
    QString engine; // "festival" or "espeak"
    QString engineVoice; // "(voice_…)" or an espeak-ng voice
    QStringList effects; // sox effects on each sentence (pitch, tempo, gain, reverb)
    // The room's floor under the whole script, speech and pauses: "dither" (about -70 dBFS,
    // a near-silent input), "pink" or "brown" noise at the level given.
    QString floor = QStringLiteral("dither");
    double floorDb = -70;
};

QList<Voice> replayVoices()
{
    const QString slt = QStringLiteral("(voice_cmu_us_slt_arctic_hts)");
    const QString kal = QStringLiteral("(voice_kal_diphone)");
    const QString festival = QStringLiteral("festival");
    const QString espeak = QStringLiteral("espeak");
    return {
        // Chosen on.
        {"slt", true, festival, slt, {}, "dither", -70},
        {"slt-room-pink", true, festival, slt, {"reverb", "50", "50", "80"}, "pink", -40},
        {"kal", true, festival, kal, {}, "dither", -70},
        {"espeak-us-pink", true, espeak, "en-us", {}, "pink", -40},
        {"slt-quiet", true, festival, slt, {"gain", "-24"}, "dither", -70},
        // Held out.
        {"kal-room-brown", false, festival, kal, {"reverb", "60", "50", "90"}, "brown", -40},
        {"espeak-gb-f3", false, espeak, "en-gb+f3", {}, "dither", -70},
        {"espeak-m3-fast-pink", false, espeak, "en-us+m3", {"tempo", "1.15"}, "pink", -40},
        {"slt-low-slow-room", false, festival, slt,
            {"pitch", "-300", "tempo", "0.9", "reverb", "40"}, "dither", -70},
        {"kal-quiet-pink", false, festival, kal, {"gain", "-18"}, "pink", -45},
    };
}

// ---------------------------------------------------------------------------------------------
// Scripts

struct Step {
    enum class Kind { say, takeDownNote, takeDownClear, stop };
    Kind kind = Kind::say;
    QString text; // said
    QString verse; // the verse it names ("John 3:16"), or the verse its command reaches
    double pauseAfter = 1.6; // seconds of the room's floor after the sentence
    double stopAfter = 0; // Stop: seconds after the last word
};

struct Script {
    QString name;
    bool chosenOn = true;
    QList<Step> steps;
};

Step say(const char* text, const char* verse = "", double pauseAfter = 1.6)
{
    return {Step::Kind::say, QString::fromLatin1(text), QString::fromLatin1(verse), pauseAfter};
}
// The operator takes the verse just said down once it is live (or, when it never went live, at
// this point of the script).
Step takeDownNote()
{
    return {Step::Kind::takeDownNote};
}
Step takeDownClear()
{
    return {Step::Kind::takeDownClear};
}
Step stopAfter(double seconds)
{
    return {.kind = Step::Kind::stop, .stopAfter = seconds};
}

QList<Script> replayScripts()
{
    QList<Script> scripts;
    // Chosen on: a reference followed by more speech (its interims name it long before its
    // final), a two-word verse number, an operator taking the verse down twice, a step, a verse
    // number said alone, and Stop right after a reference.
    scripts.append({"reference-then-speech", true,
        {say("good morning church it is good to be in the house of the lord today"),
            say("please turn with me to john chapter three verse sixteen and let us read it "
                "together",
                "John 3:16"),
            say("god so loved the world that he gave us everything we need"),
            say("now look at romans chapter eight verse twenty eight", "Romans 8:28", 2.5)}});
    scripts.append({"taken-down", true,
        {say("open your bibles to john chapter three verse sixteen and see how he loves",
             "John 3:16", 0.4),
            takeDownNote(),
            say("the lord is my shepherd and he leads me beside still waters every day"),
            say("he restores my soul when i am weary and tired", "", 0.6), takeDownClear(),
            say("so remember this promise as you go out this week", "", 2.5)}});
    scripts.append({"command", true,
        {say("turn to first corinthians thirteen verse four", "1 Corinthians 13:4"),
            say("next verse", "1 Corinthians 13:5"),
            say("love is patient and love is kind", "", 2.5)}});
    scripts.append({"verse-number", true,
        {say("please turn to john chapter three verse sixteen", "John 3:16"),
            say("and now go to verse eighteen", "John 3:18"),
            say("whoever believes in him is not condemned", "", 2.5)}});
    for (const double stop : {0.0, 0.3, 0.5}) {
        scripts.append({QStringLiteral("stop-%1s").arg(stop, 0, 'f', 1), true,
            {say("let us pray together before we read the word"),
                say("turn to ephesians chapter two verse eight", "Ephesians 2:8", 3),
                stopAfter(stop)}});
    }
    // Held out: other references, numbers and words.
    scripts.append({"ho-reference-then-speech", false,
        {say("we find this in isaiah chapter fifty three verse five and it changes everything",
             "Isaiah 53:5"),
            say("by his stripes we are healed brothers and sisters"),
            say("then hebrews eleven verse one tells us about faith", "Hebrews 11:1", 2.5)}});
    scripts.append({"ho-taken-down", false,
        {say("read with me from john chapter three verse sixteen if you would", "John 3:16", 0.4),
            takeDownClear(), say("he gave his son so that the world might be saved"),
            say("let that love shine before all people", "", 0.6), takeDownNote(),
            say("and give glory to your father in heaven", "", 2.5)}});
    scripts.append({"ho-command", false,
        {say("look at luke chapter fifteen verse eleven", "Luke 15:11"),
            say("on to the next verse", "Luke 15:12"),
            say("the son asked his father for his share", "", 2.5)}});
    scripts.append({"ho-verse-number", false,
        {say("open to romans chapter eight verse one", "Romans 8:1"),
            say("now go to verse six", "Romans 8:6"),
            say("to set the mind on the spirit is life and peace", "", 2.5)}});
    for (const double stop : {0.0, 0.3, 0.5}) {
        scripts.append({QStringLiteral("ho-stop-%1s").arg(stop, 0, 'f', 1), false,
            {say("our text this morning is a promise for every one of us"),
                say("it is philippians chapter four verse nineteen", "Philippians 4:19", 3),
                stopAfter(stop)}});
    }
    return scripts;
}

// A voice's scripts said one after another in one session, as a sermon is: each script's Stop
// is left out, and the sermon stops once, 0.3 s after its last word.
Script sermonOf(const QList<Script>& scripts, bool chosenOn)
{
    Script sermon {chosenOn ? QStringLiteral("sermon") : QStringLiteral("ho-sermon"), chosenOn, {}};
    for (const Script& script : scripts) {
        if (script.chosenOn != chosenOn)
            continue;
        for (const Step& step : script.steps) {
            if (step.kind != Step::Kind::stop)
                sermon.steps.append(step);
        }
    }
    sermon.steps.append(stopAfter(0.3));
    return sermon;
}

// ---------------------------------------------------------------------------------------------
// Audio

// Lets the event loop run for a while without spinning (the recogniser needs the cores).
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

QString clipCacheDir()
{
    return QStringLiteral(ORLINDE_REPLAY_CLIPS);
}

// A file being made for the cache under a name of this maker's own: several voices, and several
// runs sharing one cache, may make the same clip at once.
QString partFor(const QString& path, const QString& suffix)
{
    return QStringLiteral("%1.%2-%3.part%4")
        .arg(path)
        .arg(QCoreApplication::applicationPid())
        .arg(quintptr(QThread::currentThreadId()))
        .arg(suffix);
}

// Puts a made file in the cache; another maker that got there first made the same file.
bool publish(const QString& part, const QString& path)
{
    if (QFile::rename(part, path))
        return true;
    QFile::remove(part);
    return QFileInfo::exists(path);
}

QString cacheKey(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

// One sentence as the synthesiser says it, made once for every room it is heard in.
QString spokenFor(const Voice& voice, const QString& text)
{
    const QString path
        = QStringLiteral("%1/base-%2.wav")
              .arg(clipCacheDir(), cacheKey(voice.engine + '|' + voice.engineVoice + '|' + text));
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(clipCacheDir());
    QTemporaryDir work;
    const QString spoken = work.filePath(QStringLiteral("spoken.wav"));
    bool made = false;
    if (voice.engine == QLatin1String("festival")) {
        const QString textFile = work.filePath(QStringLiteral("text.txt"));
        QFile out(textFile);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(text.toUtf8() + ".\n");
        out.close();
        made = runTool(QStringLiteral("text2wave"),
            {QStringLiteral("-eval"), voice.engineVoice, textFile, QStringLiteral("-o"), spoken});
    } else {
        made = runTool(QStringLiteral("espeak-ng"),
            {QStringLiteral("-v"), voice.engineVoice, QStringLiteral("-w"), spoken, text});
    }
    const QString part = partFor(path, QString());
    QFile::remove(part);
    if (!made || !QFile::copy(spoken, part))
        return {};
    return publish(part, path) ? path : QString();
}

// One sentence by one voice in one room: 16 kHz mono 16-bit samples with the voice's effects.
QByteArray clipFor(const Voice& voice, const QString& text)
{
    const QString path = QStringLiteral("%1/%2.raw")
                             .arg(clipCacheDir(),
                                 cacheKey(voice.engine + '|' + voice.engineVoice + '|'
                                     + voice.effects.join(' ') + '|' + text));
    QFile cached(path);
    if (cached.open(QIODevice::ReadOnly))
        return cached.readAll();
    const QString spoken = spokenFor(voice, text);
    if (spoken.isEmpty())
        return {};
    const QString part = partFor(path, QStringLiteral(".raw"));
    if (!runTool(QStringLiteral("sox"),
            QStringList {spoken, QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"),
                QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                QStringLiteral("-e"), QStringLiteral("signed-integer"), part}
                + voice.effects))
        return {};
    if (!publish(part, path))
        return {};
    QFile made(path);
    return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
}

// The room's floor added to the whole script: the same for the same voice and script.
void addFloor(QByteArray& pcm, const Voice& voice, const QString& scriptName)
{
    std::mt19937 random(uint32_t(qHash(voice.name + scriptName)));
    std::normal_distribution<double> gauss(0.0, 1.0);
    const double rms = 32768.0 * std::pow(10.0, voice.floorDb / 20);
    auto* data = reinterpret_cast<qint16*>(pcm.data());
    const qint64 count = pcm.size() / 2;
    // Pink: Paul Kellet's filter on white noise; brown: white noise integrated with a leak.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, brown = 0;
    const double pinkGain = 0.11 * 1.0, brownGain = 1.0 / 8.0;
    for (qint64 i = 0; i < count; ++i) {
        const double white = gauss(random);
        double value = white;
        if (voice.floor == QLatin1String("pink")) {
            b0 = 0.99886 * b0 + white * 0.0555179;
            b1 = 0.99332 * b1 + white * 0.0750759;
            b2 = 0.96900 * b2 + white * 0.1538520;
            b3 = 0.86650 * b3 + white * 0.3104856;
            b4 = 0.55000 * b4 + white * 0.5329522;
            b5 = -0.7616 * b5 - white * 0.0168980;
            value = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362) * pinkGain;
            b6 = white * 0.115926;
        } else if (voice.floor == QLatin1String("brown")) {
            brown = 0.998 * brown + white * 0.0632;
            value = brown * brownGain * 8;
        }
        const double sample = double(data[i]) + value * rms;
        data[i] = qint16(std::clamp(std::lround(sample), -32768L, 32767L));
    }
}

bool writeWav(const QString& path, const QByteArray& pcm)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const auto u32 = [](quint32 v) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(v, bytes.data());
        return bytes;
    };
    const auto u16 = [](quint16 v) {
        QByteArray bytes(2, '\0');
        qToLittleEndian(v, bytes.data());
        return bytes;
    };
    QByteArray header = "RIFF" + u32(quint32(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1)
        + u16(1) + u32(kRate) + u32(kRate * 2) + u16(2) + u16(16) + "data"
        + u32(quint32(pcm.size()));
    return file.write(header) == header.size() && file.write(pcm) == pcm.size();
}

// A script as one stretch of audio, with where each sentence's words end and where each of the
// operator's steps falls.
struct Timeline {
    QByteArray pcm;
    struct Mark {
        qsizetype step = 0;
        qint64 atMs = 0; // the step's place in the audio (for a sentence: the end of its pause)
        qint64 lastWordMs = 0; // a sentence: the end of its words
        qint64 startMs = 0; // a sentence: where it starts
    };
    QList<Mark> marks;
};

std::optional<Timeline> timelineOf(const Script& script, const Voice& voice)
{
    Timeline timeline;
    const auto silence = [&](double seconds) {
        timeline.pcm.append(QByteArray(qsizetype(seconds * kRate) * 2, '\0'));
    };
    silence(0.8);
    for (qsizetype i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        const qint64 nowMs = timeline.pcm.size() / 2 * 1000 / kRate;
        if (step.kind != Step::Kind::say) {
            timeline.marks.append({i, nowMs, 0, nowMs});
            continue;
        }
        const QByteArray clip = clipFor(voice, step.text);
        if (clip.isEmpty())
            return std::nullopt;
        // Stop comes with a chunk of the recorder: the last word before it ends on a chunk's
        // edge, so Stop falls exactly the time asked after it.
        if (i + 1 < script.steps.size() && script.steps[i + 1].kind == Step::Kind::stop) {
            const qint64 endMs = nowMs + endOfSpeech(clip) * 1000 / kRate;
            silence(double((kChunkMs - endMs % kChunkMs) % kChunkMs) / 1000);
        }
        const qint64 startMs = timeline.pcm.size() / 2 * 1000 / kRate;
        const qint64 lastWordMs = startMs + endOfSpeech(clip) * 1000 / kRate;
        timeline.pcm.append(clip);
        silence(step.pauseAfter);
        timeline.marks.append({i, timeline.pcm.size() / 2 * 1000 / kRate, lastWordMs, startMs});
    }
    addFloor(timeline.pcm, voice, script.name);
    return timeline;
}

// ---------------------------------------------------------------------------------------------
// Counting

struct Counts {
    int wrongLive = 0;
    int wrongPreview = 0;
    int back = 0;
    int lostAtStop = 0;
    int missing = 0;
    int sentences = 0;
    int references = 0; // said, to go live
    int rightLive = 0; // of them, went live
    int stops = 0;

    void add(const Counts& other)
    {
        wrongLive += other.wrongLive;
        wrongPreview += other.wrongPreview;
        back += other.back;
        lostAtStop += other.lostAtStop;
        missing += other.missing;
        sentences += other.sentences;
        references += other.references;
        rightLive += other.rightLive;
        stops += other.stops;
    }
};

QString refText(const std::optional<VerseRef>& verse)
{
    return verse ? QStringLiteral("%1 %2:%3").arg(verse->book).arg(verse->chapter).arg(verse->verse)
                 : QString();
}

QStringList wordsOf(const QString& text)
{
    QString lower = text.toLower();
    for (QChar& c : lower) {
        if (!c.isLetterOrNumber())
            c = ' ';
    }
    return lower.split(' ', Qt::SkipEmptyParts);
}

// Less than half the sentence's words in the saved words (each saved word used once).
bool sentenceMissing(const QString& sentence, QStringList& saved)
{
    const QStringList words = wordsOf(sentence);
    int found = 0;
    QStringList left = saved;
    for (const QString& word : words) {
        if (const qsizetype at = left.indexOf(word); at >= 0) {
            left.removeAt(at);
            ++found;
        }
    }
    if (2 * found < words.size())
        return true;
    saved = left;
    return false;
}

// One voice's runs of every script, in a child of its own. Prints one line per script:
// "row <script> <voice> <counts…>", and "note …" lines for the closing report.
class VoiceReplay {
public:
    VoiceReplay(LocalServiceFixture& service, const Voice& voice)
        : m_service(service)
        , m_voice(voice)
    { }

    bool setUp()
    {
        m_container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
            return std::make_unique<InMemorySecureStore>();
        });
        m_container.overrideWith(errorReportingProvider, [](Ref&) {
            return ErrorReporting {
                .report = [](const QString&, std::exception_ptr, const QString&, const QString&) {},
                .setToken = [](const std::optional<QString>&) {},
            };
        });
        const QString baseUrl = m_service.baseUrl();
        m_container.overrideWith(
            apiClientProvider, [baseUrl](Ref&) { return std::make_unique<ApiClient>(baseUrl); });
        const QString sttUrl = m_service.localService().sttBaseUrl();
        m_container.overrideWith(sttBaseUrlProvider, [sttUrl](Ref&) { return sttUrl; });
        // The program's recorder of a sound file, playing the script's audio in real time; what
        // it has sent tells where the script is.
        m_container.overrideWith(
            micRecorderFactoryProvider, [this](Ref& ref) -> MicRecorderFactory {
                Clock* clock = &ref.read(clockProvider);
                return [this, clock]() -> std::unique_ptr<MicRecorder> {
                    auto made = std::make_unique<WavFileMicRecorder>(m_wavPath, *clock);
                    m_mic = made.get();
                    QObject::connect(made.get(), &MicRecorder::audioChunk, &m_context,
                        [this](const QByteArray& pcm) { m_sentBytes += pcm.size(); });
                    return made;
                };
            });
        m_container.overrideWith(
            wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
        static_cast<InMemorySecureStore&>(m_container.read(secureStoreProvider))
            .put(QString::fromLatin1(AuthService::kTokenKey), m_service.token());
        AuthNotifier& auth = m_container.read(authNotifierProvider);
        if (!spinUntil([&] { return auth.state().initialized && auth.state().user.has_value(); }))
            return fail("not signed in");
        TranscriptionController& controller = this->controller();
        if (!spinUntil([&] { return controller.kjvVersionId().has_value(); }, 120000))
            return fail("the King James Bible is not there");
        controller.setAutoFireMode(AutoFireMode::autoLive);
        controller.setSaveTranscript(true);
        m_stage = m_container.listen(stageControllerProvider, &m_context,
            [this](const StageState& previous, const StageState& next) {
                if (previous.live.verse != next.live.verse)
                    liveChanged(next.live.verse);
                if (previous.preview.verse != next.preview.verse && next.preview.verse)
                    event(QStringLiteral("preview %1").arg(refText(next.preview.verse)));
            });
        return true;
    }

    std::optional<Counts> run(const Script& script)
    {
        const std::optional<Timeline> timeline = timelineOf(script, m_voice);
        if (!timeline) {
            fail("a clip could not be made");
            return std::nullopt;
        }
        TranscriptionController& controller = this->controller();
        StageController& stage = m_container.read(stageControllerProvider);
        controller.clearTranscript();
        controller.clearDetections();
        stage.clear(StageSide::live);
        stage.clear(StageSide::preview);
        m_counts = {};
        m_events.clear();
        m_script = &script;
        m_allowed.clear();
        for (const Step& step : script.steps) {
            if (!step.verse.isEmpty())
                m_allowed.insert(step.verse);
        }
        m_down = false;
        m_lastSaid.clear();
        m_wentLive.clear();
        m_liveAt.clear();

        m_wavPath = m_audioDir.filePath(QStringLiteral("script.wav"));
        if (!writeWav(m_wavPath, timeline->pcm)) {
            fail("the script's audio could not be written");
            return std::nullopt;
        }
        m_sentBytes = 0;
        bool started = false;
        launch([](TranscriptionController& c, bool& done) -> QCoro::Task<> {
            co_await c.start();
            done = true;
        }(controller, started));
        if (!spinUntil([&] {
                return started && controller.hasOpenSocket() && m_mic && m_mic->isRecording();
            })) {
            fail("the pipeline did not open");
            return std::nullopt;
        }
        const std::optional<QString> sessionId
            = m_container.read(transcriptSaveBufferProvider).sessionId();

        // The audio goes out in real time; the operator's steps happen at their places.
        const qint64 totalMs = timeline->pcm.size() / 2 * 1000 / kRate;
        qsizetype nextMark = 0;
        qint64 stopAtMs = -1;
        std::optional<qint64> takeDownDueMs; // on the clock of `clock`
        Step::Kind takeDownKind = Step::Kind::takeDownNote;
        QElapsedTimer clock;
        clock.start();
        const auto takeDown = [&](Step::Kind kind) {
            if (kind == Step::Kind::takeDownNote)
                stage.present(StageSide::live, NoteDisplay {QStringLiteral("Notes"), {}});
            else
                m_container.read(versesControllerProvider).clearLive();
            m_down = true;
            event(kind == Step::Kind::takeDownNote ? QStringLiteral("operator: note live")
                                                   : QStringLiteral("operator: Clear"));
        };
        // What comes next once the audio reached mark `index`: the sentence that starts (the
        // verse it names, a take-down waiting for it to go live) or the Stop that ends it all.
        const auto upcoming = [&](qsizetype index) {
            if (index >= timeline->marks.size())
                return;
            const qsizetype at = timeline->marks[index].step;
            const Step& next = script.steps[at];
            if (next.kind == Step::Kind::say && at + 1 < script.steps.size()
                && script.steps[at + 1].kind == Step::Kind::stop) {
                stopAtMs = timeline->marks[index].lastWordMs
                    + qint64(std::lround(script.steps[at + 1].stopAfter * 1000));
                m_counts.stops = 1;
            }
            if (next.kind == Step::Kind::say && !next.verse.isEmpty()) {
                m_lastSaid = next.verse;
                m_down = false; // something new is said
                const qsizetype after = at + 1;
                if (after < script.steps.size() && script.steps[after].kind != Step::Kind::say
                    && script.steps[after].kind != Step::Kind::stop) {
                    m_pendingTakeDown = true;
                    takeDownKind = script.steps[after].kind;
                }
            }
        };
        upcoming(0);
        while (true) {
            pause(5);
            const qint64 now = clock.elapsed();
            const qint64 heardMs = m_sentBytes * 1000 / (2 * kRate);
            // The operator, having seen the verse go live, takes it down 0.4 s later.
            if (m_pendingTakeDown && m_wentLive.contains(m_lastSaid)) {
                m_pendingTakeDown = false;
                takeDownDueMs = now + 400;
            }
            if (takeDownDueMs && now >= *takeDownDueMs) {
                takeDown(takeDownKind);
                takeDownDueMs.reset();
            }
            if (stopAtMs >= 0 && heardMs >= stopAtMs)
                break;
            while (nextMark < timeline->marks.size() && timeline->marks[nextMark].atMs <= heardMs) {
                const Timeline::Mark& mark = timeline->marks[nextMark];
                const Step& step = script.steps[mark.step];
                // A take-down after a sentence naming a verse waits for that verse (above); one
                // after plain words happens here.
                const bool afterVerse
                    = mark.step > 0 && !script.steps[mark.step - 1].verse.isEmpty();
                if (step.kind == Step::Kind::say)
                    checkPreview();
                else if (step.kind != Step::Kind::stop && !afterVerse)
                    takeDown(step.kind);
                upcoming(++nextMark);
            }
            if (heardMs >= totalMs || !m_mic)
                break;
        }
        if (m_pendingTakeDown || takeDownDueMs) {
            // It never went live (or only just): the operator's step happens anyway, for the
            // count of verses coming back.
            m_pendingTakeDown = false;
            takeDown(takeDownKind);
        }

        bool stopped = false;
        launch([](TranscriptionController& c, bool& done) -> QCoro::Task<> {
            co_await c.stop();
            done = true;
        }(controller, stopped));
        spinUntil([&] { return stopped; }, 60000);
        // Late replies have their chance to do harm.
        pause(2500);

        const QStringList listed = listedVerses();
        if (stopAtMs >= 0 && !m_lastSaid.isEmpty()) {
            const bool kept = listed.contains(m_lastSaid)
                || refText(m_container.read(versesControllerProvider).liveVerse()) == m_lastSaid
                || refText(m_container.read(versesControllerProvider).previewVerse()) == m_lastSaid;
            if (!kept) {
                ++m_counts.lostAtStop;
                note(QStringLiteral("lost at Stop: %1 (heard: \"%2\")")
                         .arg(m_lastSaid, controller.state().transcriptLines.join(" | ")));
            }
        }
        QStringList saved = wordsOf(savedTranscript(sessionId));
        for (qsizetype m = 0; m < timeline->marks.size(); ++m) {
            const Timeline::Mark& mark = timeline->marks[m];
            const Step& step = script.steps[mark.step];
            if (step.kind != Step::Kind::say)
                continue;
            ++m_counts.sentences;
            if (!step.verse.isEmpty()) {
                ++m_counts.references;
                // Live while it is the verse said last: from its sentence on, until the next
                // sentence naming a verse starts.
                qint64 untilMs = std::numeric_limits<qint64>::max();
                for (qsizetype n = m + 1; n < timeline->marks.size(); ++n) {
                    const Step& later = script.steps[timeline->marks[n].step];
                    if (later.kind == Step::Kind::say && !later.verse.isEmpty()) {
                        untilMs = timeline->marks[n].startMs;
                        break;
                    }
                }
                const bool wentLive = std::any_of(m_liveAt.cbegin(), m_liveAt.cend(),
                    [&](const std::pair<qint64, QString>& live) {
                        return live.second == step.verse && live.first >= mark.startMs
                            && live.first < untilMs;
                    });
                if (wentLive)
                    ++m_counts.rightLive;
                else
                    note(QStringLiteral("not live: %1 (\"%2\")").arg(step.verse, step.text));
            }
            if (sentenceMissing(step.text, saved)) {
                ++m_counts.missing;
                note(QStringLiteral("missing from the saved transcript: \"%1\"").arg(step.text));
            }
        }
        if (qEnvironmentVariable("ORLINDE_REPLAY_EVENTS") == QLatin1String("1")) {
            for (const QString& line : std::as_const(m_events))
                std::printf("event %s %s %s\n", qUtf8Printable(script.name),
                    qUtf8Printable(m_voice.name), qUtf8Printable(line));
            std::printf("event %s %s heard: %s\n", qUtf8Printable(script.name),
                qUtf8Printable(m_voice.name),
                qUtf8Printable(controller.state().transcriptLines.join(" | ")));
            std::printf("event %s %s listed: %s\n", qUtf8Printable(script.name),
                qUtf8Printable(m_voice.name), qUtf8Printable(listed.join(", ")));
        }
        m_script = nullptr;
        return m_counts;
    }

    const QString& problem() const { return m_problem; }

private:
    TranscriptionController& controller()
    {
        return m_container.read(transcriptionControllerProvider);
    }

    bool fail(const char* what)
    {
        m_problem = QString::fromLatin1(what);
        return false;
    }

    void event(const QString& what) { m_events.append(what); }
    void note(const QString& what)
    {
        std::printf("note %s %s %s\n", qUtf8Printable(m_script ? m_script->name : QString()),
            qUtf8Printable(m_voice.name), qUtf8Printable(what));
        std::fflush(stdout);
    }

    void liveChanged(const std::optional<VerseRef>& verse)
    {
        if (!m_script || !verse)
            return;
        const QString ref = refText(verse);
        event(QStringLiteral("live %1").arg(ref));
        if (!m_allowed.contains(ref)) {
            ++m_counts.wrongLive;
            note(QStringLiteral("wrong verse live: %1 (said: %2; heard so far: \"%3\")")
                     .arg(ref, m_lastSaid, controller().state().transcriptLines.join(" | ")));
        }
        if (m_down) {
            ++m_counts.back;
            note(QStringLiteral("a verse back after it was taken down: %1 (heard so far: "
                                "\"%2\")")
                     .arg(ref, controller().state().transcriptLines.join(" | ")));
        }
        m_wentLive.insert(ref);
        m_liveAt.append({m_sentBytes * 1000 / (2 * kRate), ref});
    }

    // After a sentence and its pause: a wrong verse in preview while the verse said last is
    // listed (its final was heard right).
    void checkPreview()
    {
        const QString preview = refText(m_container.read(versesControllerProvider).previewVerse());
        if (preview.isEmpty() || m_allowed.contains(preview) || m_lastSaid.isEmpty()
            || !listedVerses().contains(m_lastSaid))
            return;
        ++m_counts.wrongPreview;
        note(QStringLiteral("wrong verse in preview: %1 (said: %2; heard: \"%3\")")
                 .arg(preview, m_lastSaid, controller().state().transcriptLines.join(" | ")));
    }

    QStringList listedVerses()
    {
        QStringList refs;
        for (const Detection& record : controller().state().detections) {
            if (const auto reference = detection::referenceOf(record))
                refs.append(QStringLiteral("%1 %2:%3")
                                .arg(reference->book)
                                .arg(reference->chapter)
                                .arg(reference->verse));
        }
        return refs;
    }

    QString savedTranscript(const std::optional<QString>& sessionId)
    {
        if (!sessionId)
            return {};
        auto row = m_service.localService().store().database().statement(
            QStringLiteral("SELECT content FROM transcript_chunks WHERE session_id = ? ORDER BY "
                           "sequence_order, client_idx"),
            *sessionId);
        QStringList lines;
        while (row.step())
            lines.append(row.columnText(0));
        return lines.join(' ');
    }

    LocalServiceFixture& m_service;
    Voice m_voice;
    ProviderContainer m_container;
    QPointer<MicRecorder> m_mic;
    QString m_wavPath;
    qint64 m_sentBytes = 0;
    QTemporaryDir m_audioDir;
    QObject m_context;
    ProviderSubscription m_stage;
    QString m_problem;

    const Script* m_script = nullptr;
    Counts m_counts;
    QStringList m_events;
    QSet<QString> m_allowed;
    QSet<QString> m_wentLive;
    QList<std::pair<qint64, QString>> m_liveAt; // where in the audio each verse went live
    QString m_lastSaid; // the verse of the newest sentence naming one
    bool m_down = false;
    bool m_pendingTakeDown = false;
};

QStringList listFromEnvironment(const char* name)
{
    return qEnvironmentVariable(name).split(',', Qt::SkipEmptyParts);
}

// The child: one voice, every script, one "row" line per script.
int replayVoiceInChild(int argc, char** argv)
{
    // A home of its own: the voices run side by side, each with its program's files.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OrlindeBench"));
    QCoreApplication::setApplicationName(QStringLiteral("orlinde-bench-pipeline-replay"));
    const QString name = qEnvironmentVariable(kChildVariable);
    const QList<Voice> voices = replayVoices();
    const auto voice = std::find_if(
        voices.cbegin(), voices.cend(), [&](const Voice& v) { return v.name == name; });
    if (voice == voices.cend())
        return 1;
    service::LocalServiceOptions options;
    options.stt.engine = service::SttEngine::pocketSphinx;
    LocalServiceFixture service(std::move(options));
    VoiceReplay replay(service, *voice);
    if (!replay.setUp()) {
        std::printf("problem %s\n", qUtf8Printable(replay.problem()));
        return 1;
    }
    const QStringList only = listFromEnvironment("ORLINDE_REPLAY_SCRIPTS");
    QList<Script> scripts;
    for (const Script& script : replayScripts()) {
        if (script.chosenOn == voice->chosenOn && (only.isEmpty() || only.contains(script.name)))
            scripts.append(script);
    }
    if (qEnvironmentVariableIntValue("ORLINDE_REPLAY_SERMON") == 1)
        scripts = {sermonOf(scripts, voice->chosenOn)};
    for (const Script& script : std::as_const(scripts)) {
        const std::optional<Counts> counts = replay.run(script);
        if (!counts) {
            std::printf("problem %s\n", qUtf8Printable(replay.problem()));
            return 1;
        }
        std::printf("row %s %s %d %d %d %d %d %d %d %d %d\n", qUtf8Printable(script.name),
            qUtf8Printable(voice->name), counts->wrongLive, counts->wrongPreview, counts->back,
            counts->lostAtStop, counts->missing, counts->sentences, counts->references,
            counts->rightLive, counts->stops);
        std::fflush(stdout);
    }
    return 0;
}

void printRow(const QString& script, const QString& voice, const Counts& c)
{
    std::printf("%-26s %-20s %6d %6d %5d %5s %8s %9s\n", qUtf8Printable(script),
        qUtf8Printable(voice), c.wrongLive, c.wrongPreview, c.back,
        c.stops ? qUtf8Printable(QString::number(c.lostAtStop)) : "-",
        qUtf8Printable(QStringLiteral("%1/%2").arg(c.missing).arg(c.sentences)),
        qUtf8Printable(QStringLiteral("%1/%2").arg(c.rightLive).arg(c.references)));
}

} // namespace

// Every voice's runs, each voice in a child of its own, and the table of counts.
static void BM_PipelineReplay(benchmark::State& state)
{
    if (!service::PocketSphinxStream::isAvailable()) {
        state.SkipWithError("built without PocketSphinx");
        return;
    }
    const QStringList onlyVoices = listFromEnvironment("ORLINDE_REPLAY_VOICES");
    QList<Voice> voices;
    for (const Voice& voice : replayVoices()) {
        if (onlyVoices.isEmpty() || onlyVoices.contains(voice.name))
            voices.append(voice);
    }
    const QList<Script> scripts = replayScripts();
    // Every clip first, three synthesisers at a time; the cache makes later runs start at once.
    {
        QList<std::pair<Voice, QString>> jobs;
        for (const Voice& voice : voices) {
            for (const Script& script : scripts) {
                if (script.chosenOn != voice.chosenOn)
                    continue;
                for (const Step& step : script.steps) {
                    if (step.kind == Step::Kind::say)
                        jobs.append({voice, step.text});
                }
            }
        }
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        const QList<bool> made
            = QtConcurrent::blockingMapped(&pool, jobs, [](const std::pair<Voice, QString>& job) {
                  return !clipFor(job.first, job.second).isEmpty();
              });
        if (made.contains(false)) {
            state.SkipWithError("a clip could not be synthesised (festival, festvox-us-slt-hts, "
                                "festvox-kallpc16k, espeak-ng, sox)");
            return;
        }
    }
    const int parallel = qEnvironmentVariableIsSet("ORLINDE_REPLAY_PARALLEL")
        ? std::max(1, qEnvironmentVariableIntValue("ORLINDE_REPLAY_PARALLEL"))
        : 3;

    std::map<std::pair<QString, QString>, Counts> rows; // (script, voice)
    QStringList notes;
    QStringList problems;
    for (auto _ : state) {
        std::vector<std::unique_ptr<QProcess>> running;
        qsizetype next = 0;
        const auto collect = [&](QProcess& child, const QString& voice) {
            const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
            for (const QByteArray& raw : lines) {
                const QString line = QString::fromUtf8(raw);
                if (line.startsWith(QLatin1String("row "))) {
                    const QStringList f = line.split(' ');
                    if (f.size() < 12)
                        continue;
                    Counts c;
                    c.wrongLive = f[3].toInt();
                    c.wrongPreview = f[4].toInt();
                    c.back = f[5].toInt();
                    c.lostAtStop = f[6].toInt();
                    c.missing = f[7].toInt();
                    c.sentences = f[8].toInt();
                    c.references = f[9].toInt();
                    c.rightLive = f[10].toInt();
                    c.stops = f[11].toInt();
                    rows[{f[1], f[2]}] = c;
                } else if (line.startsWith(QLatin1String("note "))
                    || line.startsWith(QLatin1String("event "))) {
                    notes.append(line.mid(line.indexOf(' ') + 1));
                } else if (line.startsWith(QLatin1String("problem "))) {
                    problems.append(voice + ": " + line.mid(8));
                }
            }
            if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
                problems.append(voice + QStringLiteral(": the child failed"));
        };
        std::vector<QString> runningVoices;
        while (next < voices.size() || !running.empty()) {
            while (next < voices.size() && qsizetype(running.size()) < parallel) {
                auto child = std::make_unique<QProcess>();
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QLatin1String(kChildVariable), voices[next].name);
                child->setProcessEnvironment(environment);
                child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child->start(QCoreApplication::applicationFilePath(), {});
                running.push_back(std::move(child));
                runningVoices.push_back(voices[next].name);
                ++next;
            }
            while (std::none_of(running.begin(), running.end(),
                [](const auto& c) { return c->state() == QProcess::NotRunning; }))
                pause(200);
            for (std::size_t i = 0; i < running.size();) {
                if (running[i]->state() == QProcess::NotRunning) {
                    collect(*running[i], runningVoices[i]);
                    running.erase(running.begin() + qsizetype(i));
                    runningVoices.erase(runningVoices.begin() + qsizetype(i));
                } else {
                    ++i;
                }
            }
        }
    }

    std::printf("\nPipeline replay: auto mode, real time, PocketSphinx; script x voice\n");
    std::printf("%-26s %-20s %6s %6s %5s %5s %8s %9s\n", "script", "voice", "wrong", "wrong",
        "back", "lost", "missing", "right");
    std::printf("%-26s %-20s %6s %6s %5s %5s %8s %9s\n", "", "", "live", "prev", "", "@stop",
        "saved", "live");
    Counts chosen, heldOut;
    Counts chosenStopLate, heldOutStopLate; // Stop 0.3 s or more after the last word
    for (const auto& [key, counts] : rows) {
        printRow(key.first, key.second, counts);
        const bool chosenOn = !key.first.startsWith(QLatin1String("ho-"));
        (chosenOn ? chosen : heldOut).add(counts);
        if (counts.stops && !key.first.endsWith(QLatin1String("0.0s")))
            (chosenOn ? chosenStopLate : heldOutStopLate).add(counts);
    }
    printRow(QStringLiteral("(all) chosen-on"), {}, chosen);
    printRow(QStringLiteral("(all) held-out"), {}, heldOut);
    std::printf("lost at Stop 0.3 s or more after the last word: chosen-on %d/%d, held-out "
                "%d/%d\n",
        chosenStopLate.lostAtStop, chosenStopLate.stops, heldOutStopLate.lostAtStop,
        heldOutStopLate.stops);
    std::printf("goals: wrong live 0, back 0, wrong prev 0, lost at Stop (>= 0.3 s) 0, on every "
                "voice and room\n");
    for (const QString& line : std::as_const(notes))
        std::printf("  %s\n", qUtf8Printable(line));
    for (const QString& line : std::as_const(problems))
        std::printf("  problem: %s\n", qUtf8Printable(line));
    std::fflush(stdout);

    Counts all = chosen;
    all.add(heldOut);
    state.counters["wrong_live"] = all.wrongLive;
    state.counters["wrong_preview"] = all.wrongPreview;
    state.counters["back_after_take_down"] = all.back;
    state.counters["lost_at_stop_late"] = chosenStopLate.lostAtStop + heldOutStopLate.lostAtStop;
    state.counters["lost_at_stop"] = all.lostAtStop;
    state.counters["missing_saved"] = all.missing;
    state.counters["right_live"] = all.rightLive;
    if (!problems.isEmpty())
        state.SkipWithError(problems.first().toStdString().c_str());
}
BENCHMARK(BM_PipelineReplay)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty(kChildVariable))
        return replayVoiceInChild(argc, argv);
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("orlinde-bench-pipeline-replay");
    return runBenchmarks(argc, argv, options);
}
