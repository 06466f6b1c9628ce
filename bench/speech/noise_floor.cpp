// The recogniser's front end against the noise floor of its input. Sermon sentences, read by
// several voices at a speaking level (RMS -20 dBFS), each laid on four floors: digital silence
// (a gated desk feed), sox's dither (about -90 dBFS), white noise at -70 dBFS (a near-silent
// feed) and white noise at -40 dBFS (a noisy room), one second of the floor before the words and
// one and a half after. Each clip is streamed in 100 ms pieces through the service's own
// recogniser stream under several front-end settings, and its finals are compared with the
// sentence. Prints per floor and voice set how many clips were heard word for word and how many
// words were lost, for each setting.
//
// The setting is chosen on the espeak-ng voices ("choose") and only checked on Festival's slt and
// kal ("check"), which never move it.
//
//   ORLINDE_NOISE_STREAMS=N   clips decoded at once (default 6)

#include "service/stt/pocketsphinx_stream.h"
#include "support/bench_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace {

// Work runs in two stages. First speak() turns each sentence into samples and onFloor() mixes them
// with every floor, so all clips sit in memory before the timed loop starts and the reported time
// covers decoding and scoring rather than synthesis. Then each setting decodes the same clips in
// batches through Decode, and wordsLost() and an exact comparison feed a Tally per floor, voice
// set and setting. The static voice and floor tables must outlive the clips, which point into
// them, and the order of settings() ties each tally to its printed column.
constexpr int kRate = 16000;
// 1600 samples at 16000 per second make 100 ms, or 3200 bytes of 16-bit audio.
constexpr int kChunkSamples = 1600;

// Decode lower-cases what it heard but these are compared as they stand, so a capital letter here
// would keep a clip from ever counting as whole.
const char* const kSentences[] = {
    "turn with me to john chapter three verse sixteen",
    "open your bibles to jeremiah twenty nine eleven",
    "lets read from philippians four thirteen",
};

struct Voice {
    const char* name;
    // Also the key of the result table: the report asks for exactly these two strings, so a third
    // set would be tallied but not printed.
    const char* set; // "choose" or "check"
    // Exactly one of espeak and festival is set; speak() tests this one first and otherwise relies
    // on the other being non-null.
    const char* espeak; // espeak-ng voice, or none
    const char* festival; // Festival voice, or none
};

const Voice kVoices[] = {
    {"espeak-us", "choose", "en-us", nullptr},
    {"espeak-us-f3", "choose", "en-us+f3", nullptr},
    {"espeak-us-m3", "choose", "en-us+m3", nullptr},
    {"slt", "check", nullptr, "(voice_cmu_us_slt_arctic_hts)"},
    {"kal", "check", nullptr, "(voice_kal_diphone)"},
};

struct Floor {
    const char* name;
    // Looked at only when dither is false. With neither given the noise is zero and the samples
    // stay as they are.
    std::optional<double> dbfs; // white noise; none: dither or silence
    bool dither = false;
};

const Floor kFloors[] = {
    {"gated (digital silence)", std::nullopt, false},
    {"dither (~-90 dBFS)", std::nullopt, true},
    {"-70 dBFS white", -70.0, false},
    {"-40 dBFS white", -40.0, false},
};

struct Setting {
    const char* name;
    service::PocketSphinxStream::Options options;
};

// A setting's place in this list is its index in every table row and its column in the report, so
// both follow when an entry is added or moved.
QList<Setting> settings()
{
    using Options = service::PocketSphinxStream::Options;
    return {
        {"remove noise, no floor", Options {.removeNoise = true, .noiseFloorDbfs = std::nullopt}},
        {"no removal", Options {.removeNoise = false, .noiseFloorDbfs = std::nullopt}},
        {"remove, floor -70", Options {.removeNoise = true, .noiseFloorDbfs = -70.0}},
        {"remove, floor -60", Options {.removeNoise = true, .noiseFloorDbfs = -60.0}},
    };
}

// Blocks for up to two minutes. A program that cannot start, runs out of time, crashes or exits
// with a non-zero code gives false, while its error output still reaches the console.
bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// The sentence as the voice reads it: 16 kHz mono samples, scaled to RMS -20 dBFS.
std::optional<QList<qint16>> speak(const Voice& voice, const QString& text, const QDir& work)
{
    // These names are reused for every sentence, so calls sharing a work directory must not
    // overlap. The samples are read into memory before returning, which lets the next call
    // overwrite the files.
    const QString wav = work.filePath(QStringLiteral("said.wav"));
    const QString raw = work.filePath(QStringLiteral("said.raw"));
    bool made = false;
    if (voice.espeak) {
        made = runTool(QStringLiteral("espeak-ng"),
            {QStringLiteral("-v"), QLatin1String(voice.espeak), QStringLiteral("-w"), wav, text});
    } else {
        const QString said = work.filePath(QStringLiteral("said.txt"));
        QFile file(said);
        if (!file.open(QIODevice::WriteOnly))
            return std::nullopt;
        file.write(text.toUtf8() + '\n');
        // Closing flushes the buffered text to disk; text2wave is another process and could
        // otherwise read an empty file.
        file.close();
        made = runTool(QStringLiteral("text2wave"),
            {QStringLiteral("-eval"), QLatin1String(voice.festival), QStringLiteral("-o"), wav,
                said});
    }
    // With -D sox adds no dither of its own, so the only floor noise mixed in is the one onFloor()
    // chooses. Raw output has no header, so the bytes can be copied straight into samples.
    if (!made
        || !runTool(QStringLiteral("sox"),
            {QStringLiteral("-D"), wav, QStringLiteral("-r"), QString::number(kRate),
                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                QStringLiteral("-t"), QStringLiteral("raw"), raw}))
        return std::nullopt;
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QList<qint16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    double power = 0;
    for (const qint16 sample : samples)
        power += double(sample) * sample;
    // The divisor is at least 1, so an empty file gives an RMS of 0 rather than a division by
    // zero, and the gain then stays at 1.
    const double rms = std::sqrt(power / double(std::max<qsizetype>(1, samples.size())));
    // -20 dBFS is a tenth of full scale, 3276.8. A reading with an RMS of 1638.4 therefore gets a
    // gain of 2.
    const double gain = rms > 0 ? 32768.0 * std::pow(10.0, -20.0 / 20.0) / rms : 1.0;
    // Clamped before narrowing, because a loud peak may pass the 16-bit range: 20000 at a gain of
    // 2 becomes 32767 instead of wrapping to a negative value.
    for (qint16& sample : samples)
        sample = qint16(std::clamp(std::lround(sample * gain), -32768L, 32767L));
    return samples;
}

// The words on the floor, the same every run (a fixed seed per clip).
QByteArray onFloor(const QList<qint16>& speech, const Floor& floor, quint32 seed)
{
    // The padding starts as zeros and gets its noise in the same pass as the speech, so the floor
    // runs unbroken. Two seconds of speech, 32000 samples, become 16000 + 32000 + 24000 = 72000.
    const qsizetype lead = kRate;
    const qsizetype tail = kRate * 3 / 2;
    QList<qint16> clip(lead + speech.size() + tail, 0);
    std::copy(speech.begin(), speech.end(), clip.begin() + lead);
    // A xorshift generator started at zero would yield zero forever; setting the lowest bit rules
    // that out.
    quint32 state = seed | 1u;
    // Each call advances the shared state and maps it to a value between -0.5 and 0.5, so
    // successive samples get different noise from one seed.
    const auto uniform = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / double(std::numeric_limits<quint32>::max()) - 0.5;
    };
    for (qint16& sample : clip) {
        double noise = 0;
        if (floor.dither) {
            noise = uniform() + uniform(); // triangular, one step either way
        } else if (floor.dbfs) {
            // Each uniform value has a variance of 1/12, so four sum to 1/3 and the factor sqrt(3)
            // brings the spread to 1. The rest sets the RMS: 327.68 for -40 dBFS, about 10.4 for
            // -70.
            noise = (uniform() + uniform() + uniform() + uniform()) * std::sqrt(3.0) * 32768.0
                * std::pow(10.0, *floor.dbfs / 20.0);
        }
        sample = qint16(std::clamp(std::lround(sample + noise), -32768L, 32767L));
    }
    // The constructor copies the bytes, which it must, since clip ends with this function.
    return QByteArray(reinterpret_cast<const char*>(clip.constData()), clip.size() * 2);
}

// One clip through a recogniser stream: its finals joined.
class Decode {
public:
    // Feeds the whole clip and closes the stream before returning, without pacing it to real time.
    // The callbacks hold this object's address, so it must stay where it was built; the caller
    // keeps it behind a unique_ptr.
    Decode(const service::PocketSphinxStream::Options& options, QByteArray audio)
        : m_audio(std::move(audio))
    {
        service::SttStream::Outlet outlet {
            .sendJson =
                [this](const QJsonObject& frame) {
                    // Interim frames are dropped, and of a final only the first alternative is
                    // kept.
                    if (frame.value(QStringLiteral("is_final")).toBool())
                        m_finals.append(frame.value(QStringLiteral("channel"))
                                            .toObject()
                                            .value(QStringLiteral("alternatives"))
                                            .toArray()
                                            .first()
                                            .toObject()
                                            .value(QStringLiteral("transcript"))
                                            .toString());
                },
            .sendText = [](const QString&) {},
            .close = [this](int, const QString&) { m_done = true; },
            .abort = [this] { m_done = true; },
        };
        m_stream = std::make_unique<service::PocketSphinxStream>(options, std::move(outlet));
        // The last piece may be shorter, as mid() stops at the end of the audio. A clip of 72000
        // samples, 144000 bytes, goes out in 45 pieces.
        for (qsizetype at = 0; at < m_audio.size(); at += kChunkSamples * 2)
            m_stream->audio(m_audio.mid(at, kChunkSamples * 2));
        m_stream->closeStream();
    }
    bool done() const { return m_done; }
    QString heard() const { return m_finals.join(QLatin1Char(' ')).simplified().toLower(); }

private:
    QByteArray m_audio;
    QStringList m_finals;
    bool m_done = false;
    // Declared last so that it is destroyed first, while the members its callbacks write to still
    // exist.
    std::unique_ptr<service::PocketSphinxStream> m_stream;
};

// Words of the sentence not heard, in order (a longest common subsequence).
int wordsLost(const QString& said, const QString& heard)
{
    const QStringList a = said.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList b = heard.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // common[i][j] is the longest run of matching words, gaps allowed, between the first i said
    // and the first j heard. Row and column 0 stay 0 for an empty side.
    std::vector<std::vector<int>> common(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (qsizetype i = 1; i <= a.size(); ++i)
        for (qsizetype j = 1; j <= b.size(); ++j)
            common[i][j] = a[i - 1] == b[j - 1] ? common[i - 1][j - 1] + 1
                                                : std::max(common[i - 1][j], common[i][j - 1]);
    // "john chapter three" heard as "john three sixteen" shares two words, so one is lost. Extra
    // words cost nothing here, so a clip can lose none and still not be whole.
    return int(a.size()) - common[a.size()][b.size()];
}

// Sums for one setting on one floor and voice set. With three sentences, the three "choose" voices
// give 9 clips and the two "check" voices 6.
struct Tally {
    int clips = 0;
    int whole = 0;
    int lost = 0;
};

} // namespace

static void BM_NoiseFloorFrontEnd(benchmark::State& state)
{
    if (!service::PocketSphinxStream::isAvailable()
        || !service::PocketSphinxStream::modelProblem({}).isEmpty()) {
        state.SkipWithError("built without PocketSphinx or its model");
        return;
    }
    // Only the programs are looked for here; a clip that cannot be made is caught when speak()
    // returns nothing.
    for (const char* program : {"espeak-ng", "text2wave", "sox"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            state.SkipWithError("espeak-ng, festival (slt, kal) or sox is missing");
            return;
        }
    }
    QTemporaryDir work;
    struct Clip {
        // Points into kVoices, as floor does into kFloors. The loops below must go on iterating by
        // reference, or these would point at a dead loop variable.
        const Voice* voice;
        const Floor* floor;
        QString said;
        QByteArray audio;
    };
    QList<Clip> clips;
    quint32 seed = 1;
    for (const Voice& voice : kVoices) {
        for (const char* sentence : kSentences) {
            // Spoken once and shared by all four floors, so clips of one sentence and voice differ
            // only in their noise.
            const auto speech = speak(voice, QLatin1String(sentence), QDir(work.path()));
            if (!speech) {
                state.SkipWithError("a clip could not be made (espeak-ng, festival, sox)");
                return;
            }
            // The counter follows the fixed order of the loops, so each clip gets the same seed on
            // every run. The unsigned product wraps, which is harmless here.
            for (const Floor& floor : kFloors)
                clips.append({&voice, &floor, QLatin1String(sentence),
                    onFloor(*speech, floor, seed++ * 2654435761u)});
        }
    }
    // Zero, a negative number or text that is no number ends up as 1, so the batch loop always
    // moves forward.
    const int streams = qEnvironmentVariableIsSet("ORLINDE_NOISE_STREAMS")
        ? std::max(1, qEnvironmentVariableIntValue("ORLINDE_NOISE_STREAMS"))
        : 6;
    const QList<Setting> all = settings();
    // floor -> set -> setting -> tally
    std::map<QString, std::map<QString, std::vector<Tally>>> table;
    for (auto _ : state) {
        for (qsizetype s = 0; s < all.size(); ++s) {
            // The 60 clips at six streams make ten batches per setting. The next batch starts only
            // after the current one has been scored and its streams destroyed.
            for (qsizetype first = 0; first < clips.size(); first += streams) {
                std::vector<std::unique_ptr<Decode>> running;
                const qsizetype last = std::min(clips.size(), first + streams);
                for (qsizetype i = first; i < last; ++i)
                    running.push_back(std::make_unique<Decode>(all[s].options, clips[i].audio));
                // Finals are complete only once the stream has reported close or abort, so nothing
                // is scored before this wait.
                spinUntil(
                    [&] {
                        return std::all_of(running.begin(), running.end(),
                            [](const auto& decode) { return decode->done(); });
                    },
                    120000);
                for (qsizetype i = first; i < last; ++i) {
                    const Clip& clip = clips[i];
                    // running starts again at 0 in each batch: clip 8 of the batch that begins at
                    // 6 is entry 2.
                    const QString heard = running[size_t(i - first)]->heard();
                    std::vector<Tally>& row
                        = table[QLatin1String(clip.floor->name)][QLatin1String(clip.voice->set)];
                    // The row is empty when its floor and set first come up, so it needs its
                    // zeroed tallies before being indexed; later calls change nothing.
                    row.resize(size_t(all.size()));
                    Tally& tally = row[size_t(s)];
                    ++tally.clips;
                    tally.whole += heard == clip.said ? 1 : 0;
                    tally.lost += wordsLost(clip.said, heard);
                    if (heard != clip.said)
                        std::printf("[%s] %s, %s: %s\n", all[s].name, clip.voice->name,
                            clip.floor->name, qPrintable(heard));
                    std::fflush(stdout);
                }
            }
        }
    }
    std::printf("\nheard word for word / clips (words lost), per floor and voice set\n");
    std::printf("%-26s %-7s", "floor", "set");
    for (const Setting& setting : all)
        std::printf(" | %-22s", setting.name);
    std::printf("\n");
    // Walks kFloors rather than the map, whose keys are sorted by name, to keep the floors in
    // their declared order.
    for (const Floor& floor : kFloors) {
        for (const char* set : {"choose", "check"}) {
            const auto& row = table[QLatin1String(floor.name)][QLatin1String(set)];
            std::printf("%-26s %-7s", floor.name, set);
            for (const Tally& tally : row)
                std::printf(" | %2d/%-2d (%3d lost)       ", tally.whole, tally.clips, tally.lost);
            std::printf("\n");
        }
    }
}
// The tallies live outside the timed loop and would add up over iterations; a single one keeps the
// printed clip counts equal to the clips made.
BENCHMARK(BM_NoiseFloorFrontEnd)->Unit(benchmark::kSecond)->Iterations(1);

ORLINDE_BENCHMARK_MAIN()
