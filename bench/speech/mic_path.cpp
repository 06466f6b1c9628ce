// The program's microphone path, run the way a church sets it up: a PulseAudio server of the
// benchmark's own whose default input is a remapped monitor of the sink the preacher's voice
// plays into, at the server's default format. Each run presses Start, plays a Festival clip (one
// second of silence, "turn with me to john chapter three verse sixteen", two seconds of silence)
// at once, and waits for the final of the sentence; the recorder, the converter, the speech
// stream, the session and the local service's recogniser do the rest. Prints each run's
// transcript and how many runs heard every word. The transcription runs in auto mode, as on a
// Sunday morning: each run also tells whether John 3:16 went live by voice, and any other verse
// put live.
//
// Goals: every word heard in 20 of 20 runs; John 3:16 live by voice in every run; no other verse
// live.
//
//   ORLINDE_MIC_RUNS=N   runs (default 20)

#include "core/async/async.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/follow_wakelock_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/services/auth_service.h"
#include "features/stage/providers/stage_controller.h"
#include "features/transcription/models/transcription_state.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/services/stt_endpoint.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "service/stt/pocketsphinx_stream.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>

namespace {

// Spoken by Festival and also compared with the transcript, hence lower case without punctuation.
// The waits for "sixteen" and the check for John 3:16 depend on its wording and must change with
// it.
constexpr auto kMicPathSentence = "turn with me to john chapter three verse sixteen";

// Runs a tool to its end and returns an empty string on success, otherwise a message with the
// tool's output; callers therefore test isEmpty() for success. A tool that cannot start, crashes,
// exits with a code other than 0 or takes longer than two minutes counts as failed.
QString runMicPathTool(const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(tool.readAll()));
    return {};
}

// The sound server with the pulpit's sink and its remapped monitor, the default input; its
// address goes into this process's environment before Qt Multimedia is first used.
class PulpitSoundServer {
public:
    // Starts the server in a directory of its own, waits until it takes commands, and only then
    // points this process at it. On failure it leaves a text in m_problem and the process's
    // PULSE_SERVER as it was.
    PulpitSoundServer()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path() + "/pulse");
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        // An inherited address would name some other sound server; the address of this one is put
        // in further down, for the clients.
        environment.remove(QStringLiteral("PULSE_SERVER"));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child between fork and exec: the kernel then sends SIGTERM to the server
        // when the thread that started it dies, so a crashed benchmark leaves no server behind.
        m_server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Not daemonizing keeps the server a direct child, whose state m_server can tell, and an
        // idle time of -1 keeps it up between runs. With -n no default script is loaded, so the
        // modules named here are the whole setup. The sink comes before the remapped source, which
        // needs the sink's monitor as its master.
        m_server.start(QStringLiteral("pulseaudio"),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("-n"), QStringLiteral("--use-pid-file=no"),
                QStringLiteral("-Lmodule-native-protocol-unix auth-anonymous=1"),
                QStringLiteral("-Lmodule-null-sink sink_name=pulpit"),
                QStringLiteral(
                    "-Lmodule-remap-source master=pulpit.monitor source_name=pulpit_mic")});
        // The server already has its own copy of the environment, so this reaches the client tools
        // alone. The socket lies under the PULSE_RUNTIME_PATH given above.
        environment.insert(QStringLiteral("PULSE_SERVER"),
            QStringLiteral("unix:%1/pulse/native").arg(m_dir.path()));
        m_environment = environment;
        // Setting the default source doubles as the readiness test: it succeeds once the server
        // answers and pulpit_mic exists. The wait also ends when the server has died, so that it
        // does not use up its whole time limit; that is why the state is tested again below.
        const bool up = spinUntil(
            [&] {
                return m_server.state() == QProcess::NotRunning
                    || runMicPathTool(QStringLiteral("pactl"),
                        {QStringLiteral("set-default-source"), QStringLiteral("pulpit_mic")},
                        m_environment)
                           .isEmpty();
            },
            20000);
        if (!up || m_server.state() == QProcess::NotRunning) {
            m_problem = QStringLiteral("the sound server did not start");
            return;
        }
        qputenv("PULSE_SERVER", m_environment.value(QStringLiteral("PULSE_SERVER")).toUtf8());
    }
    ~PulpitSoundServer()
    {
        // Asks first and kills after five seconds; the last wait lets the killed process end
        // before the members are destroyed.
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }

    const QString& problem() const { return m_problem; }
    const QProcessEnvironment& environment() const { return m_environment; }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    // Declared before the server and so destroyed after it: the directory with the socket and the
    // clip is there for as long as the process runs.
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcessEnvironment m_environment;
    QString m_problem;
};

// The clip at 16 kHz with its silences, made the same way every time; empty when it could not be.
QString makeMicPathClip(const PulpitSoundServer& pulse)
{
    const QString text = pulse.path(QStringLiteral("said.txt"));
    const QString voice = pulse.path(QStringLiteral("said.wav"));
    const QString clip = pulse.path(QStringLiteral("clip.wav"));
    QFile file(text);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray(kMicPathSentence) + '\n');
    // Closed before text2wave starts, so that the sentence is on disk and not still in the buffer.
    file.close();
    // A message from either tool means failure, and sox does not run when text2wave has failed. -D
    // keeps dither noise out of the clip, and pad 1 2 adds the second of silence before the voice
    // and the two seconds after it.
    if (!runMicPathTool(QStringLiteral("text2wave"),
            {QStringLiteral("-eval"), QStringLiteral("(voice_cmu_us_slt_arctic_hts)"),
                QStringLiteral("-o"), voice, text})
             .isEmpty()
        || !runMicPathTool(QStringLiteral("sox"),
            {QStringLiteral("-D"), voice, QStringLiteral("-r"), QStringLiteral("16000"),
                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                QStringLiteral("16"), clip, QStringLiteral("pad"), QStringLiteral("1"),
                QStringLiteral("2")})
                .isEmpty())
        return {};
    return clip;
}

} // namespace

// Sets up sound server, clip, local service and signed-in controllers once, then repeats the run
// on the same container. A missing tool or a part that does not get ready skips the benchmark with
// a message instead of counting as misheard words.
static void BM_MicPathSentenceEndingOnTheReference(benchmark::State& state)
{
    if (!service::PocketSphinxStream::isAvailable()) {
        state.SkipWithError("built without PocketSphinx");
        return;
    }
    for (const char* program : {"pulseaudio", "pactl", "paplay", "text2wave", "sox"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            state.SkipWithError("pulseaudio, festival with festvox-us-slt-hts or sox is missing");
            return;
        }
    }
    // Comes before the service and the container on purpose: the server's address must be in the
    // environment before the microphone is opened, and being declared first it is destroyed last,
    // after everything that may still record from it.
    PulpitSoundServer pulse;
    if (!pulse.problem().isEmpty()) {
        state.SkipWithError(pulse.problem().toStdString().c_str());
        return;
    }
    const QString clip = makeMicPathClip(pulse);
    if (clip.isEmpty()) {
        state.SkipWithError("the clip could not be made (festival, festvox-us-slt-hts, sox)");
        return;
    }
    service::LocalServiceOptions options;
    options.stt.engine = service::SttEngine::pocketSphinx;
    const auto service = startLocalService(state, std::move(options));
    if (!service)
        return;

    // The overrides all stand before the first read, so the notifier and controllers read below
    // are built on the in-memory store, the silent error reporting and the addresses of the local
    // service.
    ProviderContainer container;
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });
    container.overrideWith(errorReportingProvider, [](Ref&) {
        return ErrorReporting {
            .report = [](const QString&, std::exception_ptr, const QString&, const QString&) {},
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    const QString baseUrl = service->baseUrl();
    container.overrideWith(
        apiClientProvider, [baseUrl](Ref&) { return std::make_unique<ApiClient>(baseUrl); });
    const QString sttUrl = service->localService().sttBaseUrl();
    container.overrideWith(sttBaseUrlProvider, [sttUrl](Ref&) { return sttUrl; });
    container.overrideWith(
        wakelockManagerProvider, [](Ref&) -> WakelockManager* { return nullptr; });
    setAudioInputFile({});
    // The cast holds because the override above creates exactly this type. The token goes in
    // before the auth notifier is first read, so that it is there when the notifier looks for a
    // session.
    static_cast<InMemorySecureStore&>(container.read(secureStoreProvider))
        .put(QString::fromLatin1(AuthService::kTokenKey), service->token());
    AuthNotifier& auth = container.read(authNotifierProvider);
    // Being initialized is not enough, as that can also be true with nobody signed in; the user
    // must be there too.
    if (!spinUntil([&] { return auth.state().initialized && auth.state().user.has_value(); })) {
        state.SkipWithError("not signed in");
        return;
    }
    TranscriptionController& controller = container.read(transcriptionControllerProvider);
    if (!spinUntil([&] { return controller.state().permissionsReady; })) {
        state.SkipWithError("the transcription did not get ready");
        return;
    }
    if (!spinUntil([&] { return controller.kjvVersionId().has_value(); }, 120000)) {
        state.SkipWithError("the King James Bible is not there");
        return;
    }
    controller.setAutoFireMode(AutoFireMode::autoLive);
    VersesController& verses = container.read(versesControllerProvider);
    // Gives "John 3:16" for book John, chapter 3, verse 16, the form the run's check looks for,
    // and an empty string when there is no verse.
    const auto refText = [](const std::optional<VerseRef>& verse) {
        return verse
            ? QStringLiteral("%1 %2:%3").arg(verse->book).arg(verse->chapter).arg(verse->verse)
            : QString();
    };

    // Zero, a negative number or text that is no number gives one run, since the integer reading
    // returns 0 for what it cannot parse.
    const int runs = qEnvironmentVariableIsSet("ORLINDE_MIC_RUNS")
        ? std::max(1, qEnvironmentVariableIntValue("ORLINDE_MIC_RUNS"))
        : 20;
    const QString sentence = QLatin1String(kMicPathSentence);
    int whole = 0;
    int live = 0;
    int wrongLive = 0;
    for (auto _ : state) {
        // The runs loop inside the single benchmark iteration, so the time reported covers all of
        // them together.
        for (int run = 1; run <= runs; ++run) {
            // Leftovers would spoil the next run: an old transcript ending in "sixteen" would end
            // the wait for the words at once, and a John 3:16 still live would not show as a
            // change when it is put live again.
            controller.clearTranscript();
            controller.clearDetections();
            verses.clearLive();
            verses.clearPreview();
            QStringList wentLive;
            QObject watch;
            const ProviderSubscription stage = container.listen(stageControllerProvider, &watch,
                [&](const StageState& previous, const StageState& next) {
                    // Records changes to a verse; clearing the live verse and state changes that
                    // leave it as it is add nothing.
                    if (previous.live.verse != next.live.verse && next.live.verse)
                        wentLive.append(refText(next.live.verse));
                });
            // Both coroutine lambdas in this loop capture nothing and take what they need as
            // parameters, because the closure is gone once the statement ends. The flags are held
            // by reference and must outlive the coroutine.
            bool started = false;
            // Start is pressed, and the clip plays at once.
            launch([](TranscriptionController& c, bool& done) -> QCoro::Task<> {
                co_await c.start();
                done = true;
            }(controller, started));
            QProcess player;
            player.setProcessEnvironment(pulse.environment());
            player.start(QStringLiteral("paplay"), {QStringLiteral("--device=pulpit"), clip});
            // Playback does not wait for start() to finish, so the clip's opening second of
            // silence is what covers the start of the recording. Both must be over before the
            // transcript is looked at.
            spinUntil([&] { return started && player.state() == QProcess::NotRunning; }, 60000);
            const auto heard = [&] {
                return controller.state().transcriptLines.join(QLatin1Char(' ')).toLower();
            };
            // The sentence may arrive in several lines, so the joined text is tested. When the
            // last word is misheard this waits out the full minute, and the run goes on with what
            // there is.
            spinUntil([&] { return heard().endsWith(QLatin1String("sixteen")); }, 60000);
            const QString text = heard();
            // Only an exact match counts: a missing, wrong or additional word fails the run.
            whole += text == sentence ? 1 : 0;
            // The final's detection passes and the auto rule take a moment after its words.
            spinUntil([&] { return !wentLive.isEmpty(); }, 3000);
            const bool right = wentLive.contains(QStringLiteral("John 3:16"));
            // Everything that went live besides one John 3:16 counts as wrong: John 3:1 followed
            // by John 3:16 gives 2 - 1 = 1, and John 3:1 alone gives 1 - 0 = 1.
            const qsizetype wrong = wentLive.size() - (right ? 1 : 0);
            live += right ? 1 : 0;
            wrongLive += int(wrong);
            // How sure the recogniser was of "sixteen", the word that names the verse.
            const heard_words::HeardWords newest = controller.newestLineHeard();
            QString sixteen = QStringLiteral("-");
            // Words and confidences are parallel lists, so the last confidence belongs to the last
            // word only when their sizes agree; otherwise the dash is printed.
            if (!newest.words.isEmpty() && newest.words.last() == u"sixteen"
                && newest.confidences.size() == newest.words.size())
                sixteen = QString::number(newest.confidences.last(), 'f', 2);
            std::printf("run %2d: %s%s; \"sixteen\" %s; live: %s\n", run, qPrintable(text),
                text == sentence ? "" : "   <- words missing or wrong", qPrintable(sixteen),
                wentLive.isEmpty() ? "nothing" : qPrintable(wentLive.join(", ")));
            bool stopped = false;
            launch([](TranscriptionController& c, bool& done) -> QCoro::Task<> {
                co_await c.stop();
                done = true;
            }(controller, stopped));
            // The next run starts after this recording has stopped, so that two recordings do not
            // overlap on the one controller.
            spinUntil([&] { return stopped; }, 60000);
        }
    }
    std::printf("every word heard in %d of %d runs\n", whole, runs);
    std::printf(
        "John 3:16 live by voice in %d of %d runs; other verses live: %d\n", live, runs, wrongLive);
    state.counters["runs"] = runs;
    state.counters["every_word_runs"] = whole;
    state.counters["live_runs"] = live;
    state.counters["wrong_live"] = wrongLive;
}
BENCHMARK(BM_MicPathSentenceEndingOnTheReference)->Unit(benchmark::kSecond)->Iterations(1);

// Needs no prepare step, because the benchmark sets up its fixtures itself and can skip with a
// reason when one fails.
int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("orlinde-bench-mic-path");
    return runBenchmarks(argc, argv, options);
}
