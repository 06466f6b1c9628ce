// The speech set: sermon sentences synthesised by several voices, streamed to the local
// service's speech port as a microphone would send them, and read back with the program's own
// reference detector and command classifier. Prints per voice the word error rate, reference
// recall (book, chapter and first verse right), command accuracy, detections in plain
// sentences, the wrong verses auto mode would put live, and the time from the end of speech to
// its final result.
//
// Goals: Festival voices recall >= 90 %, commands >= 90 %, WER <= 12 %; on every voice no wrong
// verse live and no detection from plain preaching; end of speech -> final <= 500 ms (median).
//
//   ORLINDE_SPEECH_FAST=1      send audio as fast as it is taken (latency is then not measured)
//   ORLINDE_SPEECH_VOICES=a,b  only these voices (names as printed)
//   ORLINDE_SPEECH_LM, ORLINDE_SPEECH_DICT  another language model and dictionary ("general":
//                              the general English model the recogniser package ships)
//   ORLINDE_SPEECH_STREAMS=N   voices streamed at once (default 3)
//   ORLINDE_SPEECH_SAVE=file   keep what the recogniser sent (finals, word confidences, other
//                              readings with their words' posteriors, latency)
//   ORLINDE_SPEECH_REPLAY=file read that instead of streaming: the detectors and the auto rule
//                              measured again on the same words in a moment
//   ORLINDE_SPEECH_HELD=1      list the verses read right that only the contest keeps in
//                              preview, with the doubt that holds them and the words as heard
//
// "wrong live" and "right live" apply the program's own auto rule (`auto_live::autoStaging`): a
// verified verse, read without inference from words the recogniser was sure of, a verse named,
// and no other reading of the recogniser's naming another place; "then" is the rule before it
// weighed the other readings (the least sure word at 0.5 or more). The tables after it give the
// right and wrong verses live per word threshold and per contest limit (how likely, together,
// the other readings naming another place may be), to choose them by.
//
// Two sets, kept apart. BM_SpeechSet is the tuning set: sermon_sentences.tsv read by the voices
// below (Festival's slt at three rates and two pitches, kal, espeak-ng); thresholds are chosen
// on it. BM_SpeechHeldOut is the held-out set: held_out_sentences.tsv read by speakers and
// synthesisers never tuned on (flite's awb and rms, Festival's ked, espeak-ng's British female
// variant), each clean, in a reverberant room, with pink noise and faster and higher. It only
// checks: no wrong verse live on any of its voices. Its clips need flite and festvox-kdlpc16k,
// which scripts/setup does not install (the benchmark is run by hand). With
// ORLINDE_SPEECH_SAVE/REPLAY the held-out set keeps its results in "<file>.held-out".
//
// Clips are made with Festival and espeak-ng once and kept in <build>/speech-clips.

#include "features/transcription/services/auto_live_rule.h"
#include "scripture/book_tables.h"
#include "scripture/heard_reference.h"
#include "scripture/sermon_command_classifier.h"
#include "scripture/spoken_reference_detector.h"
#include "service/stt/local_stt_server.h"
#include "service/stt/pocketsphinx_stream.h"
#include "speech/end_of_speech.h"
#include "support/bench_main.h"
#include "support/bench_service.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

constexpr int kRate = 16000;
constexpr int kChunkSamples = 1600; // 100 ms, as the program's microphone sends
constexpr double kLeadSecs = 0.5;
constexpr double kTailSecs = 1.2;

struct Sentence {
    QString id;
    QString text;
    QString expected; // "ref:…", "cmd:…" or "none"
};

// Another reading of a final's audio: how likely the recogniser found it, and how sure it was of
// each of its words where they lie (one per word of its text as sent, or empty: not said).
struct OtherFinal {
    QString text;
    double likely = 1.0;
    QList<double> posteriors = {};
};

// One final result of the recogniser: its transcript, how sure it was of each word, and its other
// readings of the same audio.
struct Final {
    QString text;
    QList<double> confidences; // one per word of the normalised text, or empty
    QList<OtherFinal> others = {};
};

QList<Sentence> readSpeechSet(const QString& path)
{
    QFile file(path);
    QList<Sentence> sentences;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return sentences;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList fields = line.split('\t');
        if (fields.size() >= 3)
            sentences.append({fields[0], fields[1], fields[2]});
    }
    return sentences;
}

struct Voice {
    QString name;
    bool festival = true;
    QString festivalVoice; // "(voice_…)"
    double rate = 1.0; // HTS speaking rate
    int pitchCents = 0; // shifted afterwards
    // Held-out voices: the synthesiser when it is neither Festival nor espeak-ng ("flite"), its
    // voice or espeak-ng variant, and sox effects after the conversion (tempo, room, noise).
    QString engine = {};
    QString engineVoice = {};
    QStringList effects = {};
    QString noiseVolume = {}; // pink noise mixed in at this sox volume ("0.03"), none when empty
};

QList<Voice> allVoices()
{
    QList<Voice> voices;
    for (const double rate : {0.85, 1.0, 1.2}) {
        for (const int cents : {0, -300}) {
            voices.append({QStringLiteral("slt-r%1%2")
                               .arg(int(std::lround(rate * 100)))
                               .arg(cents ? QStringLiteral("-low") : QString()),
                true, QStringLiteral("(voice_cmu_us_slt_arctic_hts)"), rate, cents});
        }
    }
    voices.append({QStringLiteral("kal"), true, QStringLiteral("(voice_kal_diphone)"), 1.0, 0});
    voices.append({QStringLiteral("espeak"), false, {}, 1.0, 0});
    return voices;
}

// The held-out voices: speakers and synthesisers the auto rule was never tuned on, each clean,
// in a reverberant room, in a noisy one, and faster and higher. Nothing measured on them may
// move a threshold; they only check the thresholds chosen on allVoices().
QList<Voice> heldOutVoices()
{
    struct Speaker {
        const char* name;
        bool festival;
        const char* festivalVoice;
        const char* engine;
        const char* engineVoice;
    };
    const Speaker speakers[] = {
        {"awb", false, "", "flite", "awb"}, // Scottish English, male
        {"rms", false, "", "flite", "rms"}, // US English, male
        {"ked", true, "(voice_ked_diphone)", "", ""}, // US English, male
        {"espeak-gb", false, "", "", "en-gb+f3"}, // British English, female variant
    };
    const struct {
        const char* name;
        QStringList effects;
        const char* noise;
        int pitchCents;
    } conditions[] = {
        {"", {}, "", 0},
        {"-room", {"gain", "-4", "reverb", "70", "50", "90"}, "", 0},
        {"-noise", {}, "0.04", 0},
        {"-fast-high", {"tempo", "1.15"}, "", 250},
    };
    QList<Voice> voices;
    for (const Speaker& speaker : speakers) {
        for (const auto& condition : conditions) {
            Voice voice;
            voice.name = QString::fromLatin1(speaker.name) + QString::fromLatin1(condition.name);
            voice.festival = speaker.festival;
            voice.festivalVoice = QString::fromLatin1(speaker.festivalVoice);
            voice.engine = QString::fromLatin1(speaker.engine);
            voice.engineVoice = QString::fromLatin1(speaker.engineVoice);
            voice.effects = condition.effects;
            voice.noiseVolume = QString::fromLatin1(condition.noise);
            voice.pitchCents = condition.pitchCents;
            voices.append(voice);
        }
    }
    return voices;
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Pink noise of the clip's length mixed into the raw clip at `path`, for a voice that asks for it.
bool mixRoomNoise(const Voice& voice, const QString& path, const QTemporaryDir& work)
{
    if (voice.noiseVolume.isEmpty())
        return true;
    const QStringList raw {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
        QString::number(kRate), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
        QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer")};
    const double seconds = double(QFileInfo(path).size()) / 2 / kRate;
    const QString noise = work.filePath(QStringLiteral("noise.raw"));
    const QString mixed = work.filePath(QStringLiteral("mixed.raw"));
    if (!runTool(QStringLiteral("sox"),
            QStringList {QStringLiteral("-n")} + raw
                + QStringList {noise, QStringLiteral("synth"), QString::number(seconds, 'f', 3),
                    QStringLiteral("pinknoise"), QStringLiteral("vol"), voice.noiseVolume}))
        return false;
    if (!runTool(QStringLiteral("sox"),
            QStringList {QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1")} + raw
                + QStringList {path, QStringLiteral("-v"), QStringLiteral("1")} + raw
                + QStringList {noise} + raw + QStringList {mixed}))
        return false;
    QFile::remove(path);
    return QFile::rename(mixed, path);
}

// The clip of one sentence by one voice: 16 kHz mono 16-bit samples, made once.
QByteArray clipFor(const QString& cacheDir, const Voice& voice, const QString& text)
{
    const QByteArray key = QCryptographicHash::hash(
        (voice.name + '|' + voice.festivalVoice + '|' + QString::number(voice.rate) + '|'
            + QString::number(voice.pitchCents) + '|' + voice.engine + '|' + voice.engineVoice + '|'
            + voice.effects.join(' ') + '|' + text)
            .toUtf8(),
        QCryptographicHash::Sha1)
                               .toHex()
                               .left(16);
    const QString path = QStringLiteral("%1/%2/%3.raw").arg(cacheDir, voice.name, key);
    QFile cached(path);
    if (cached.open(QIODevice::ReadOnly))
        return cached.readAll();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QTemporaryDir work;
    const QString spoken = work.filePath(QStringLiteral("spoken.wav"));
    bool made = false;
    if (voice.engine == QLatin1String("flite")) {
        made = runTool(QStringLiteral("flite"),
            {QStringLiteral("-voice"), voice.engineVoice, QStringLiteral("-t"), text,
                QStringLiteral("-o"), spoken});
    } else if (voice.festival) {
        const QString textFile = work.filePath(QStringLiteral("text.txt"));
        QFile out(textFile);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(text.toUtf8() + ".\n");
        out.close();
        QStringList arguments {QStringLiteral("-eval"), voice.festivalVoice};
        if (voice.rate != 1.0)
            arguments << QStringLiteral("-eval")
                      << QStringLiteral("(set! hts_engine_params (append hts_engine_params "
                                        "(list '(\"-r\" %1))))")
                             .arg(voice.rate);
        arguments << textFile << QStringLiteral("-o") << spoken;
        made = runTool(QStringLiteral("text2wave"), arguments);
    } else {
        made = runTool(QStringLiteral("espeak-ng"),
            {QStringLiteral("-v"),
                voice.engineVoice.isEmpty() ? QStringLiteral("en-us") : voice.engineVoice,
                QStringLiteral("-w"), spoken, text});
    }
    if (!made)
        return {};
    const QString raw = work.filePath(QStringLiteral("clip.raw"));
    QStringList arguments {spoken, QStringLiteral("-r"), QString::number(kRate),
        QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
        QStringLiteral("-e"), QStringLiteral("signed-integer"), raw};
    if (voice.pitchCents)
        arguments << QStringLiteral("pitch") << QString::number(voice.pitchCents);
    arguments << voice.effects;
    if (!runTool(QStringLiteral("sox"), arguments))
        return {};
    if (!mixRoomNoise(voice, raw, work))
        return {};
    QFile rawFile(raw);
    if (!rawFile.open(QIODevice::ReadOnly))
        return {};
    const QByteArray samples = rawFile.readAll();
    if (cached.open(QIODevice::WriteOnly))
        cached.write(samples);
    return samples;
}

QStringList normalisedWords(const QString& text)
{
    QString lower = text.toLower();
    lower.remove('\'');
    for (QChar& c : lower) {
        if (!c.isLetterOrNumber())
            c = ' ';
    }
    return lower.split(' ', Qt::SkipEmptyParts);
}

int editDistance(const QStringList& a, const QStringList& b)
{
    std::vector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j]
                = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

struct Reference {
    QString book;
    int chapter = 0;
    std::optional<int> verse;
    bool operator==(const Reference&) const = default;
};

std::optional<Reference> expectedReference(const QString& expected)
{
    if (!expected.startsWith(QLatin1String("ref:")))
        return std::nullopt;
    const QString body = expected.mid(4);
    const int blank = int(body.lastIndexOf(' '));
    Reference reference {body.left(blank), 0, std::nullopt};
    const QStringList numbers = body.mid(blank + 1).split(':');
    reference.chapter = numbers[0].toInt();
    if (numbers.size() > 1)
        reference.verse = numbers[1].split('-')[0].toInt();
    return reference;
}

std::optional<SermonCommand> expectedCommand(const QString& expected)
{
    if (!expected.startsWith(QLatin1String("cmd:")))
        return std::nullopt;
    const QStringList parts = expected.mid(4).split(':');
    if (parts[0] == QLatin1String("next"))
        return NextVerseCommand {};
    if (parts[0] == QLatin1String("previous"))
        return PreviousVerseCommand {};
    if (parts[0] == QLatin1String("goto"))
        return GotoVerseCommand {parts.value(1).toInt()};
    if (parts[0] == QLatin1String("define"))
        return DefineCommand {parts.value(1)};
    return TranslationCommand {parts.value(1)};
}

// Chapter and verse counts of the King James text: a detection is "verified" when its verse
// exists, as the program's local look-up finds it.
class VerseCounts {
public:
    VerseCounts()
    {
        QFile file(QStringLiteral(ORLINDE_KJV_JSON));
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QJsonObject bible = QJsonDocument::fromJson(file.readAll()).object();
        for (auto b = bible.begin(); b != bible.end(); ++b) {
            const QJsonObject chapters = b.value().toObject();
            for (auto c = chapters.begin(); c != chapters.end(); ++c)
                m_verses[{b.key(), c.key().toInt()}] = int(c.value().toObject().size());
        }
    }
    bool exists(const QString& book, int chapter, int verse) const
    {
        const auto found = m_verses.find({book, chapter});
        return found != m_verses.end() && verse >= 1 && verse <= found->second;
    }
    bool loaded() const { return !m_verses.empty(); }

private:
    std::map<std::pair<QString, int>, int> m_verses;
};

// A detection as auto mode weighs it: the finding the rule reads, and the least sure word it
// was read from (the program acts again when a later final hears the same words surer).
struct Detection {
    Reference reference;
    auto_live::Finding finding;
};

// What the program makes of the finals of one sentence.
struct Reading {
    std::vector<Detection> detections; // one per distinct reference, in order
    std::vector<SermonCommand> commands;

    std::vector<Reference> references() const
    {
        std::vector<Reference> list;
        for (const Detection& detection : detections)
            list.push_back(detection.reference);
        return list;
    }
};

Reading readFinals(const QList<Final>& finals, const VerseCounts& verses)
{
    static const QStringList installed {QStringLiteral("KJV"), QStringLiteral("NIV"),
        QStringLiteral("ESV"), QStringLiteral("NKJV")};
    SpokenReferenceDetector detector;
    SermonCommandClassifier classifier;
    Reading reading;
    QStringList window;
    QList<double> confidences;
    QList<heard_reference::OtherReading> others;
    for (const Final& final : finals) {
        // As the program: each final line is first a possible command, then part of the words
        // the detector reads, each word with the recogniser's confidence in it.
        if (const auto command = classifier.classify(final.text, installed))
            reading.commands.push_back(*command);
        const QStringList words = normalisedWords(final.text);
        for (const OtherFinal& other : final.others) {
            const QStringList otherWords = normalisedWords(other.text);
            if (otherWords == words)
                continue;
            heard_reference::OtherReading reading {
                window.size(), window.size() + words.size() - 1, otherWords, other.likely};
            // As the program: word for word, or not at all.
            if (other.posteriors.size() == otherWords.size())
                reading.posteriors = other.posteriors;
            others.append(reading);
        }
        window.append(words);
        if (final.confidences.size() == words.size()) {
            confidences.append(final.confidences);
        } else {
            const double lowest = final.confidences.isEmpty()
                ? 1.0
                : *std::min_element(final.confidences.begin(), final.confidences.end());
            for (qsizetype i = 0; i < words.size(); ++i)
                confidences.append(lowest);
        }
        const SpokenReferenceDetector before = detector;
        const auto found = detector.detect(window);
        if (!found)
            continue;
        const Reference reference {found->book, found->chapter, found->verse};
        // As the program weighs it, with the recogniser's other readings beside the words.
        auto_live::Finding finding
            = auto_live::heardFinding(window, confidences, others, *found, before);
        finding.verified = verses.exists(found->book, found->chapter, found->verse.value_or(1));
        finding.detected = found->inferred ? 0.3 : 1.0;
        const double heard = finding.wordsHeard;
        auto listed = std::find_if(reading.detections.begin(), reading.detections.end(),
            [&](const Detection& detection) { return detection.reference == reference; });
        if (listed == reading.detections.end())
            reading.detections.push_back({reference, finding});
        else if (heard > listed->finding.wordsHeard)
            listed->finding = finding;
        // A precise reference ends the talk about that book, as in the program.
        if (found->verse)
            detector.reset();
    }
    return reading;
}

// Word thresholds the table of verses live is printed for.
constexpr double kThresholds[]
    = {0.0, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.93, 0.95, 0.96, 0.97, 0.98, 0.99, 1.0};

// Contest limits the table of verses live is printed for (1.01: other readings never contest).
constexpr double kContestLimits[]
    = {0.02, 0.05, 0.1, 0.15, 0.17, 0.2, 0.22, 0.25, 0.3, 0.35, 0.4, 0.5, 0.6, 0.8, 1.0, 1.01};

// The rule auto mode had before it weighed the recogniser's other readings: the least sure word
// of a named, certain, verified reference at 0.5 or more.
constexpr double kTodaysWords = 0.5;
auto_live::Staging todaysStaging(auto_live::Finding finding)
{
    finding.contest = 0;
    return auto_live::autoStaging(finding, kTodaysWords);
}

struct Score {
    int words = 0, errors = 0;
    int references = 0, referencesRight = 0;
    int commands = 0, commandsRight = 0;
    int plain = 0, plainDetected = 0;
    int wrongLive = 0;
    // Verses detected that were not said; verses live by today's rule and by the program's.
    int wrongDetected = 0;
    int rightLive = 0, rightLiveBefore = 0, wrongLiveBefore = 0;
    // References and commands the program reads from the heard words exactly as from the
    // written sentence: the recogniser's share, whatever the detectors make of the words.
    int asText = 0;
    std::vector<double> latenciesMs;
    QStringList misses;
    // Verses said and read right that the contest alone keeps in preview, with the doubt that
    // holds them and the words as heard.
    QStringList held;

    void addUp(const Score& s)
    {
        words += s.words;
        errors += s.errors;
        references += s.references;
        referencesRight += s.referencesRight;
        commands += s.commands;
        commandsRight += s.commandsRight;
        plain += s.plain;
        plainDetected += s.plainDetected;
        wrongLive += s.wrongLive;
        wrongDetected += s.wrongDetected;
        rightLive += s.rightLive;
        rightLiveBefore += s.rightLiveBefore;
        wrongLiveBefore += s.wrongLiveBefore;
        asText += s.asText;
        for (const auto& [threshold, live] : s.liveByThreshold) {
            liveByThreshold[threshold].first += live.first;
            liveByThreshold[threshold].second += live.second;
        }
        for (const auto& [limit, live] : s.liveByContest) {
            liveByContest[limit].first += live.first;
            liveByContest[limit].second += live.second;
        }
        wrongHeard.insert(wrongHeard.end(), s.wrongHeard.begin(), s.wrongHeard.end());
        held += s.held;
        latenciesMs.insert(latenciesMs.end(), s.latenciesMs.begin(), s.latenciesMs.end());
    }

    // Per word threshold of the auto rule: verses it would put live, right and wrong.
    std::map<double, std::pair<int, int>> liveByThreshold;
    // Per contest limit, at the program's word threshold: verses put live, right and wrong.
    std::map<double, std::pair<int, int>> liveByContest;
    // The least sure word of each wrong verse that only the word threshold keeps off the wall.
    std::vector<double> wrongHeard;

    void add(const Sentence& sentence, const QList<Final>& finals, const VerseCounts& verses)
    {
        QStringList texts;
        for (const Final& final : finals)
            texts.append(final.text);
        const QStringList said = normalisedWords(sentence.text);
        const QStringList heard = normalisedWords(texts.join(' '));
        words += int(said.size());
        errors += editDistance(said, heard);
        const Reading reading = readFinals(finals, verses);
        const std::optional<Reference> reference = expectedReference(sentence.expected);
        const std::optional<SermonCommand> command = expectedCommand(sentence.expected);
        if (reference || command) {
            const Reading written = readFinals({{sentence.text, {}}}, verses);
            if (reading.references() == written.references()
                && reading.commands == written.commands)
                ++asText;
        }
        const std::vector<Reference> detected = reading.references();
        bool right = true;
        if (reference) {
            ++references;
            right = std::find(detected.begin(), detected.end(), *reference) != detected.end();
            referencesRight += right ? 1 : 0;
        } else if (command) {
            ++commands;
            right = std::find(reading.commands.begin(), reading.commands.end(), *command)
                != reading.commands.end();
            commandsRight += right ? 1 : 0;
        } else {
            ++plain;
            right = reading.detections.empty();
            plainDetected += right ? 0 : 1;
        }
        // What auto mode would put live, by the program's own rule and by others to compare.
        for (const Detection& detection : reading.detections) {
            const bool expected = reference && reference->book == detection.reference.book
                && reference->chapter == detection.reference.chapter
                && reference->verse.value_or(1) == detection.reference.verse.value_or(1);
            wrongDetected += expected ? 0 : 1;
            if (todaysStaging(detection.finding) == auto_live::Staging::live)
                ++(expected ? rightLiveBefore : wrongLiveBefore);
            if (expected && auto_live::autoStaging(detection.finding) == auto_live::Staging::live)
                ++rightLive;
            for (const double threshold : kThresholds) {
                if (auto_live::autoStaging(detection.finding, threshold)
                    == auto_live::Staging::live)
                    ++(expected ? liveByThreshold[threshold].first
                                : liveByThreshold[threshold].second);
            }
            for (const double limit : kContestLimits) {
                if (auto_live::autoStaging(detection.finding, auto_live::kConfidentWords, limit)
                    == auto_live::Staging::live)
                    ++(expected ? liveByContest[limit].first : liveByContest[limit].second);
            }
            if (expected && auto_live::autoStaging(detection.finding) != auto_live::Staging::live
                && auto_live::autoStaging(detection.finding, auto_live::kConfidentWords, 1.01)
                    == auto_live::Staging::live) {
                QStringList shown;
                for (const Final& final : finals) {
                    const QStringList words = normalisedWords(final.text);
                    for (qsizetype i = 0; i < words.size(); ++i)
                        shown.append(i < final.confidences.size()
                                ? QStringLiteral("%1/%2").arg(words[i]).arg(
                                    final.confidences[i], 0, 'f', 2)
                                : words[i]);
                    for (const OtherFinal& other : final.others) {
                        const QStringList otherWords = other.text.split(' ', Qt::SkipEmptyParts);
                        if (other.posteriors.size() != otherWords.size()) {
                            shown.append(QStringLiteral("[or: %1]").arg(other.text));
                            continue;
                        }
                        QStringList weighed;
                        for (qsizetype i = 0; i < otherWords.size(); ++i)
                            weighed.append(QStringLiteral("%1/%2")
                                               .arg(otherWords[i])
                                               .arg(other.posteriors[i], 0, 'f', 2));
                        shown.append(QStringLiteral("[or: %1]").arg(weighed.join(' ')));
                    }
                }
                held.append(QStringLiteral("%1 doubt %2: %3")
                                .arg(sentence.id)
                                .arg(detection.finding.contest, 0, 'f', 2)
                                .arg(shown.join(' ')));
            }
            if (!expected
                && auto_live::autoStaging(detection.finding, 0.0) == auto_live::Staging::live)
                wrongHeard.push_back(detection.finding.wordsHeard);
            if (expected || auto_live::autoStaging(detection.finding) != auto_live::Staging::live)
                continue;
            ++wrongLive;
            right = false;
        }
        if (!right) {
            QStringList shown;
            for (const Final& final : finals) {
                QStringList weighed;
                const QStringList words = normalisedWords(final.text);
                for (qsizetype i = 0; i < words.size(); ++i)
                    weighed.append(i < final.confidences.size()
                            ? QStringLiteral("%1/%2").arg(words[i]).arg(
                                final.confidences[i], 0, 'f', 2)
                            : words[i]);
                shown.append(weighed.join(' '));
            }
            misses.append(QStringLiteral("%1 \"%2\" -> \"%3\"")
                              .arg(sentence.id, sentence.text, shown.join(QStringLiteral(" | "))));
        }
    }
};

QString percent(int part, int whole)
{
    return whole ? QString::number(100.0 * part / whole, 'f', 1) : QStringLiteral("-");
}

// One voice's sentences streamed over one speech connection, like one sermon.
class VoiceRun : public QObject {
public:
    VoiceRun(const Voice& voice, QList<QByteArray> clips, bool fast)
        : m_voice(voice)
        , m_fast(fast)
    {
        for (const QByteArray& clip : clips) {
            Segment segment;
            segment.begin = m_audio.size() / 2;
            m_audio.append(QByteArray(int(kLeadSecs * kRate) * 2, '\0'));
            segment.speechEnd = m_audio.size() / 2 + endOfSpeech(clip);
            m_audio.append(clip);
            m_audio.append(QByteArray(int(kTailSecs * kRate) * 2, '\0'));
            segment.end = m_audio.size() / 2;
            m_segments.push_back(segment);
        }
        QObject::connect(&m_socket, &QWebSocket::connected, this, [this] { startSending(); });
        QObject::connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_done = true; });
        QObject::connect(
            &m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
                onFrame(QJsonDocument::fromJson(text.toUtf8()).object());
            });
    }

    void open(const QString& url, const QString& key)
    {
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({QStringLiteral("bearer"), key});
        m_socket.open(QNetworkRequest(
                          QUrl(url + "/v1/listen?encoding=linear16&sample_rate=16000&channels=1")),
            options);
    }
    bool done() const { return m_done; }
    const Voice& voice() const { return m_voice; }
    QList<Final> finalsOf(int segment) const { return m_segments[segment].finals; }
    std::optional<double> latencyOf(int segment) const { return m_segments[segment].latencyMs; }

private:
    struct Segment {
        qint64 begin = 0, speechEnd = 0, end = 0; // samples
        QList<Final> finals;
        std::optional<double> latencyMs;
    };

    void startSending()
    {
        m_clock.start();
        if (m_fast) {
            for (qint64 at = 0; at < m_audio.size(); at += kChunkSamples * 2)
                m_socket.sendBinaryMessage(m_audio.mid(at, kChunkSamples * 2));
            m_socket.sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
            return;
        }
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { sendDue(); });
        m_timer.start(10);
    }

    // Real time: every chunk whose time has come, as a microphone delivers them.
    void sendDue()
    {
        const qint64 dueSamples = m_clock.elapsed() * kRate / 1000;
        while (m_sent < m_audio.size() / 2 && m_sent + kChunkSamples <= dueSamples) {
            m_socket.sendBinaryMessage(m_audio.mid(m_sent * 2, kChunkSamples * 2));
            m_sent += kChunkSamples;
        }
        if (m_sent >= m_audio.size() / 2) {
            m_timer.stop();
            m_socket.sendTextMessage(QStringLiteral(R"({"type":"CloseStream"})"));
        }
    }

    void onFrame(const QJsonObject& frame)
    {
        if (frame.value(QLatin1String("type")).toString() != QLatin1String("Results")
            || !frame.value(QLatin1String("is_final")).toBool())
            return;
        const QJsonArray alternatives = frame.value(QLatin1String("channel"))
                                            .toObject()
                                            .value(QLatin1String("alternatives"))
                                            .toArray();
        const QJsonObject alternative = alternatives.at(0).toObject();
        Final final {alternative.value(QLatin1String("transcript")).toString(), {}};
        for (qsizetype i = 1; i < alternatives.size(); ++i) {
            const QJsonObject other = alternatives.at(i).toObject();
            const QString text = other.value(QLatin1String("transcript")).toString();
            const QJsonArray otherWords = other.value(QLatin1String("words")).toArray();
            QList<double> posteriors;
            for (const QJsonValue& word : otherWords) {
                const QJsonValue posterior = word.toObject().value(QLatin1String("confidence"));
                if (posterior.isDouble())
                    posteriors.append(std::clamp(posterior.toDouble(), 0.0, 1.0));
            }
            if (posteriors.size() != otherWords.size()
                || posteriors.size() != text.split(' ', Qt::SkipEmptyParts).size())
                posteriors.clear();
            final.others.append(
                {text, other.value(QLatin1String("confidence")).toDouble(1.0), posteriors});
        }
        for (const QJsonValue& word : alternative.value(QLatin1String("words")).toArray())
            final.confidences.append(word.toObject().value(QLatin1String("confidence")).toDouble());
        const qint64 start = qint64(frame.value(QLatin1String("start")).toDouble() * kRate + 0.5);
        for (Segment& segment : m_segments) {
            if (start < segment.begin || start >= segment.end)
                continue;
            segment.finals.append(final);
            if (!m_fast) {
                // The chunk that held the last of the voice went out at its due time.
                const double sentMs = double((segment.speechEnd + kChunkSamples - 1) / kChunkSamples
                                          * kChunkSamples)
                    * 1000.0 / kRate;
                segment.latencyMs = double(m_clock.elapsed()) - sentMs;
            }
            break;
        }
    }

    Voice m_voice;
    bool m_fast;
    QByteArray m_audio;
    std::vector<Segment> m_segments;
    QWebSocket m_socket;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_sent = 0;
    bool m_done = false;
};

// What the recogniser sent for one sentence of one voice.
struct Heard {
    QList<Final> finals;
    std::optional<double> latencyMs;
};
using HeardSet = std::map<QString, std::map<QString, Heard>>; // voice -> sentence id -> heard

void saveHeard(const QString& path, const HeardSet& heard, bool fast)
{
    QJsonObject voices;
    for (const auto& [voice, sentences] : heard) {
        QJsonObject byId;
        for (const auto& [id, one] : sentences) {
            QJsonArray finals;
            for (const Final& final : one.finals) {
                QJsonArray confidences;
                for (const double confidence : final.confidences)
                    confidences.append(confidence);
                QJsonArray others;
                for (const OtherFinal& other : final.others) {
                    QJsonObject saved {{"text", other.text}, {"likely", other.likely}};
                    if (!other.posteriors.isEmpty()) {
                        QJsonArray posteriors;
                        for (const double posterior : other.posteriors)
                            posteriors.append(posterior);
                        saved.insert("posteriors", posteriors);
                    }
                    others.append(saved);
                }
                finals.append(QJsonObject {
                    {"text", final.text}, {"confidences", confidences}, {"others", others}});
            }
            QJsonObject entry {{"finals", finals}};
            if (one.latencyMs)
                entry.insert("latency_ms", *one.latencyMs);
            byId.insert(id, entry);
        }
        voices.insert(voice, byId);
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject {{"fast", fast}, {"voices", voices}}).toJson());
}

std::optional<HeardSet> loadHeard(const QString& path, bool* fast)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    *fast = root.value("fast").toBool();
    HeardSet heard;
    const QJsonObject voices = root.value("voices").toObject();
    for (auto v = voices.begin(); v != voices.end(); ++v) {
        const QJsonObject byId = v.value().toObject();
        for (auto s = byId.begin(); s != byId.end(); ++s) {
            const QJsonObject entry = s.value().toObject();
            Heard one;
            for (const QJsonValue& value : entry.value("finals").toArray()) {
                Final final {value.toObject().value("text").toString(), {}};
                for (const QJsonValue& c : value.toObject().value("confidences").toArray())
                    final.confidences.append(c.toDouble());
                // Files saved before other readings' words were weighed have no "posteriors".
                for (const QJsonValue& o : value.toObject().value("others").toArray()) {
                    OtherFinal other {o.toObject().value("text").toString(),
                        o.toObject().value("likely").toDouble(1.0)};
                    for (const QJsonValue& p : o.toObject().value("posteriors").toArray())
                        other.posteriors.append(p.toDouble());
                    final.others.append(other);
                }
                one.finals.append(final);
            }
            if (entry.contains("latency_ms"))
                one.latencyMs = entry.value("latency_ms").toDouble();
            heard[v.key()][s.key()] = one;
        }
    }
    return heard;
}

QString clipCacheDir()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../speech-clips"));
}

void printRow(const QString& name, const Score& s, bool withLatency)
{
    std::vector<double> latencies = s.latenciesMs;
    std::sort(latencies.begin(), latencies.end());
    const QString latency = withLatency && !latencies.empty()
        ? QString::number(latencies[latencies.size() / 2], 'f', 0)
        : QStringLiteral("-");
    std::printf("%-16s %6s %8s %11s %11s %10s %9s %11s %11s %7s\n", qUtf8Printable(name),
        qUtf8Printable(percent(s.errors, s.words)),
        qUtf8Printable(QStringLiteral("%1/%2").arg(s.asText).arg(s.references + s.commands)),
        qUtf8Printable(QStringLiteral("%1/%2").arg(s.referencesRight).arg(s.references)),
        qUtf8Printable(QStringLiteral("%1/%2").arg(s.commandsRight).arg(s.commands)),
        qUtf8Printable(QStringLiteral("%1/%2").arg(s.plainDetected).arg(s.plain)),
        qUtf8Printable(QString::number(s.wrongDetected)),
        qUtf8Printable(QStringLiteral("%1 -> %2").arg(s.rightLiveBefore).arg(s.rightLive)),
        qUtf8Printable(QStringLiteral("%1 -> %2").arg(s.wrongLiveBefore).arg(s.wrongLive)),
        qUtf8Printable(latency));
}

} // namespace

namespace {

// The recogniser the environment asks for (see the top of this file).
service::LocalSttOptions sttOptionsFromEnvironment(int streams)
{
    service::LocalSttOptions stt;
    stt.engine = service::SttEngine::pocketSphinx;
    stt.maxStreams = stt.maxStreamsPerUser = streams;
    stt.languageModel = qEnvironmentVariable("ORLINDE_SPEECH_LM");
    stt.dictionary = qEnvironmentVariable("ORLINDE_SPEECH_DICT");
    if (stt.languageModel == QLatin1String("general")) {
        stt.languageModel = service::PocketSphinxStream::defaultModelDir() + "/en-us/en-us.lm.bin";
        stt.dictionary
            = service::PocketSphinxStream::defaultModelDir() + "/en-us/cmudict-en-us.dict";
    }
    return stt;
}

long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

constexpr auto kMemoryChildVariable = "ORLINDE_SPEECH_MEMORY_CHILD";
constexpr int kMemoryStreams = 2;

// In a child of its own: the service's resident memory before and while two streams recognise a
// sentence each. Prints "base_kb=… peak_kb=…".
int measureDecoderMemoryInChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Voice voice = allVoices().at(2); // the HTS voice at its own rate and pitch
    const QByteArray clip = clipFor(
        clipCacheDir(), voice, QStringLiteral("turn with me to john chapter three verse sixteen"));
    if (clip.isEmpty())
        return 1;
    service::LocalServiceOptions options;
    options.stt = sttOptionsFromEnvironment(kMemoryStreams);
    LocalServiceFixture fixture(std::move(options));
    QNetworkAccessManager network;
    const long baseKb = statusKb("VmRSS:");
    std::vector<std::unique_ptr<VoiceRun>> runs;
    for (int i = 0; i < kMemoryStreams; ++i) {
        QNetworkReply* reply
            = network.get(authorizedRequest(fixture, QStringLiteral("/api/v1/config/stt-key")));
        awaitStatus(*reply);
        const QString key
            = QJsonDocument::fromJson(reply->readAll()).object().value("key").toString();
        reply->deleteLater();
        runs.push_back(std::make_unique<VoiceRun>(voice, QList<QByteArray> {clip}, true));
        runs.back()->open(fixture.localService().sttBaseUrl(), key);
    }
    if (!spinUntil(
            [&] {
                return std::all_of(
                    runs.begin(), runs.end(), [](const auto& run) { return run->done(); });
            },
            120000))
        return 1;
    std::printf("base_kb=%ld peak_kb=%ld\n", baseKb, statusKb("VmHWM:"));
    return 0;
}

} // namespace

// The service's memory for each recognising decoder (goal: under 200 MB with two streams).
static void BM_RecognisingDecoderMemory(benchmark::State& state)
{
    if (!service::PocketSphinxStream::isAvailable()) {
        state.SkipWithError("built without PocketSphinx");
        return;
    }
    for (auto _ : state) {
        const std::optional<QByteArray> output
            = runSelfAsChild({{QLatin1String(kMemoryChildVariable), QStringLiteral("1")}});
        long baseKb = 0, peakKb = 0;
        if (!output
            || std::sscanf(output->constData(), "base_kb=%ld peak_kb=%ld", &baseKb, &peakKb) != 2) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        state.counters["service_peak_mb"] = peakKb / 1024.0;
        state.counters["per_decoder_mb"] = (peakKb - baseKb) / 1024.0 / kMemoryStreams;
    }
    state.SetLabel("goal: service under 200 MB with two streams");
}
BENCHMARK(BM_RecognisingDecoderMemory)->Unit(benchmark::kSecond)->Iterations(1);

// Streams every voice's sentences to the speech port, `parallel` voices at once, and keeps
// what came back.
bool streamVoices(benchmark::State& state, const QList<Sentence>& sentences,
    const QList<Voice>& voices, bool fast, int parallel, HeardSet& heard)
{
    service::LocalServiceOptions options;
    options.stt = sttOptionsFromEnvironment(parallel);
    // Faster than real time, a whole voice is sent at once and then nothing while the
    // recogniser catches up: the stream must not be closed as idle meanwhile.
    options.http.bodyStallTimeout = std::chrono::hours(3);
    const auto service = startLocalService(state, options);
    if (!service)
        return false;
    QNetworkAccessManager network;

    // Every clip first, three synthesisers at a time; the cache makes later runs start at once.
    {
        QList<std::pair<Voice, QString>> jobs;
        for (const Voice& voice : voices) {
            for (const Sentence& sentence : sentences)
                jobs.append({voice, sentence.text});
        }
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        const QList<bool> made
            = QtConcurrent::blockingMapped(&pool, jobs, [](const std::pair<Voice, QString>& job) {
                  return !clipFor(clipCacheDir(), job.first, job.second).isEmpty();
              });
        if (made.contains(false)) {
            state.SkipWithError("a clip could not be synthesised (festival, festvox-us-slt-hts, "
                                "festvox-kallpc16k, espeak-ng, sox; held out: flite, "
                                "festvox-kdlpc16k)");
            return false;
        }
    }
    for (auto _ : state) {
        for (qsizetype first = 0; first < voices.size(); first += parallel) {
            std::vector<std::unique_ptr<VoiceRun>> runs;
            for (qsizetype i = first; i < std::min<qsizetype>(voices.size(), first + parallel);
                 ++i) {
                QList<QByteArray> clips;
                for (const Sentence& sentence : sentences) {
                    const QByteArray clip = clipFor(clipCacheDir(), voices[i], sentence.text);
                    if (clip.isEmpty()) {
                        state.SkipWithError(
                            "a clip could not be synthesised (festival, "
                            "festvox-us-slt-hts, festvox-kallpc16k, espeak-ng, sox)");
                        return false;
                    }
                    clips.append(clip);
                }
                QNetworkReply* reply
                    = network.get(authorizedRequest(*service, "/api/v1/config/stt-key"));
                awaitStatus(*reply);
                const QString key
                    = QJsonDocument::fromJson(reply->readAll()).object().value("key").toString();
                reply->deleteLater();
                runs.push_back(std::make_unique<VoiceRun>(voices[i], clips, fast));
                runs.back()->open(service->localService().sttBaseUrl(), key);
            }
            if (!spinUntil(
                    [&] {
                        return std::all_of(
                            runs.begin(), runs.end(), [](const auto& run) { return run->done(); });
                    },
                    3 * 3600 * 1000)) {
                state.SkipWithError("a stream did not end");
                return false;
            }
            for (const auto& run : runs) {
                for (int s = 0; s < sentences.size(); ++s)
                    heard[run->voice().name][sentences[s].id]
                        = {run->finalsOf(s), run->latencyOf(s)};
            }
        }
    }

    return true;
}

// One set of sentences by one set of voices, as the top of this file says; `fileSuffix` tells the
// set's saved results apart from another's.
static void measureSpeechSet(benchmark::State& state, const QString& sentencesPath,
    const QList<Voice>& setVoices, const char* title, const QString& fileSuffix)
{
    if (!service::PocketSphinxStream::isAvailable()) {
        state.SkipWithError("built without PocketSphinx");
        return;
    }
    const QList<Sentence> sentences = readSpeechSet(sentencesPath);
    const VerseCounts verses;
    if (sentences.isEmpty() || !verses.loaded()) {
        state.SkipWithError("the speech set or the King James text is missing");
        return;
    }
    bool fast = qEnvironmentVariable("ORLINDE_SPEECH_FAST") == QLatin1String("1");
    const QStringList only
        = qEnvironmentVariable("ORLINDE_SPEECH_VOICES").split(',', Qt::SkipEmptyParts);
    const int parallel = qEnvironmentVariableIsSet("ORLINDE_SPEECH_STREAMS")
        ? std::max(1, qEnvironmentVariableIntValue("ORLINDE_SPEECH_STREAMS"))
        : 3;

    Score textScore;
    for (const Sentence& sentence : sentences)
        textScore.add(sentence, {{sentence.text, {}}}, verses);

    QList<Voice> voices;
    for (const Voice& voice : setVoices) {
        if (only.isEmpty() || only.contains(voice.name))
            voices.append(voice);
    }
    HeardSet heard;
    QString lm = qEnvironmentVariable("ORLINDE_SPEECH_LM");
    const QString replayFile = qEnvironmentVariable("ORLINDE_SPEECH_REPLAY");
    const QString replay = replayFile.isEmpty() ? replayFile : replayFile + fileSuffix;
    if (!replay.isEmpty()) {
        const std::optional<HeardSet> loaded = loadHeard(replay, &fast);
        if (!loaded) {
            state.SkipWithError("the saved results could not be read");
            return;
        }
        heard = *loaded;
        voices.removeIf([&](const Voice& voice) { return !heard.count(voice.name); });
        lm = QStringLiteral("as saved in ") + replay;
        for (auto _ : state) { }
    } else if (!streamVoices(state, sentences, voices, fast, parallel, heard)) {
        return;
    }
    if (const QString save = qEnvironmentVariable("ORLINDE_SPEECH_SAVE"); !save.isEmpty())
        saveHeard(save + fileSuffix, heard, fast);
    std::map<QString, Score> scores;
    for (const Voice& voice : voices) {
        Score& score = scores[voice.name];
        for (const Sentence& sentence : sentences) {
            const auto found = heard[voice.name].find(sentence.id);
            const Heard one = found == heard[voice.name].end() ? Heard {} : found->second;
            score.add(sentence, one.finals, verses);
            if (one.latencyMs)
                score.latenciesMs.push_back(*one.latencyMs);
        }
    }

    std::printf("\n%s: %lld sentences (%d references, %d commands, %d plain); %s; model: "
                "%s\n",
        title, qlonglong(sentences.size()), textScore.references, textScore.commands,
        textScore.plain, fast ? "faster than real time" : "real time",
        qUtf8Printable(lm.isEmpty() ? service::PocketSphinxStream::defaultLanguageModel() : lm));
    std::printf("%-16s %6s %8s %11s %11s %10s %9s %11s %11s %7s\n", "voice", "WER%", "as text",
        "refs right", "cmds right", "plain det", "wrong det", "right live", "wrong live", "lat ms");
    std::printf("%-16s %6s %8s %11s %11s %10s %9s %11s %11s %7s\n", "", "", "", "", "", "", "",
        "then -> now", "then -> now", "");
    printRow(QStringLiteral("(text)"), textScore, false);
    Score festival, all;
    for (const Voice& voice : voices) {
        const Score& s = scores[voice.name];
        printRow(voice.name, s, !fast);
        all.addUp(s);
        if (voice.festival)
            festival.addUp(s);
    }
    printRow(QStringLiteral("festival"), festival, !fast);
    printRow(QStringLiteral("all"), all, !fast);
    std::printf("goals: Festival recall >= 90 %%, commands >= 90 %%, WER <= 12 %%; no wrong verse "
                "live and no detection from plain preaching on any voice; latency <= 500 ms "
                "median\n");

    // The auto rule at other word thresholds: right/wrong verses live per voice.
    std::printf("\nVerses auto mode puts live, right/wrong, by the least sure word (the program: "
                "%.2f)\n%-9s",
        auto_live::kConfidentWords, "words >=");
    for (const Voice& voice : voices)
        std::printf(" %12s", qUtf8Printable(voice.name));
    std::printf(" %12s %12s\n", "festival", "all");
    for (const double threshold : kThresholds) {
        std::printf("%-9.2f", threshold);
        const auto cell = [threshold](const Score& score) {
            const auto found = score.liveByThreshold.find(threshold);
            const std::pair<int, int> live
                = found == score.liveByThreshold.end() ? std::pair {0, 0} : found->second;
            std::printf(
                " %12s", qUtf8Printable(QStringLiteral("%1/%2").arg(live.first).arg(live.second)));
        };
        for (const Voice& voice : voices)
            cell(scores[voice.name]);
        cell(festival);
        cell(all);
        std::printf("\n");
    }
    std::printf("%-9s", "surest");
    for (const Voice& voice : voices) {
        const std::vector<double>& wrong = scores[voice.name].wrongHeard;
        std::printf(" %12s",
            wrong.empty() ? "-"
                          : qUtf8Printable(QString::number(
                              *std::max_element(wrong.begin(), wrong.end()), 'f', 3)));
    }
    std::printf("   (the least sure word of the surest wrong verse)\n");
    std::printf("\nVerses auto mode puts live, right/wrong, by the contest limit (the program: "
                "%.2f)\n%-9s",
        auto_live::kContestLimit, "contest <");
    for (const Voice& voice : voices)
        std::printf(" %12s", qUtf8Printable(voice.name));
    std::printf(" %12s %12s\n", "festival", "all");
    for (const double limit : kContestLimits) {
        std::printf("%-9.2f", limit);
        const auto cell = [limit](const Score& score) {
            const auto found = score.liveByContest.find(limit);
            const std::pair<int, int> live
                = found == score.liveByContest.end() ? std::pair {0, 0} : found->second;
            std::printf(
                " %12s", qUtf8Printable(QStringLiteral("%1/%2").arg(live.first).arg(live.second)));
        };
        for (const Voice& voice : voices)
            cell(scores[voice.name]);
        cell(festival);
        cell(all);
        std::printf("\n");
    }
    if (qEnvironmentVariable("ORLINDE_SPEECH_MISSES") == QLatin1String("1")) {
        for (const Voice& voice : voices) {
            for (const QString& miss : scores[voice.name].misses)
                std::printf("  %s: %s\n", qUtf8Printable(voice.name), qUtf8Printable(miss));
        }
    }
    if (qEnvironmentVariable("ORLINDE_SPEECH_HELD") == QLatin1String("1")) {
        for (const Voice& voice : voices) {
            for (const QString& held : scores[voice.name].held)
                std::printf("  held %s: %s\n", qUtf8Printable(voice.name), qUtf8Printable(held));
        }
    }
    std::fflush(stdout);

    state.counters["festival_wer_pct"]
        = festival.words ? 100.0 * festival.errors / festival.words : 0;
    state.counters["festival_recall_pct"]
        = festival.references ? 100.0 * festival.referencesRight / festival.references : 0;
    state.counters["festival_commands_pct"]
        = festival.commands ? 100.0 * festival.commandsRight / festival.commands : 0;
    state.counters["wrong_live"] = all.wrongLive;
    state.counters["wrong_live_before"] = all.wrongLiveBefore;
    state.counters["right_live"] = all.rightLive;
    state.counters["right_live_before"] = all.rightLiveBefore;
    state.counters["plain_detections"] = all.plainDetected;
    if (!fast && !all.latenciesMs.empty()) {
        std::vector<double> latencies = all.latenciesMs;
        std::sort(latencies.begin(), latencies.end());
        state.counters["latency_median_ms"] = latencies[latencies.size() / 2];
    }
}
// The tuning set: the voices and sentences the auto rule's word threshold was chosen on.
static void BM_SpeechSet(benchmark::State& state)
{
    measureSpeechSet(
        state, QStringLiteral(ORLINDE_SPEECH_SET), allVoices(), "Speech set (tuning)", {});
}
BENCHMARK(BM_SpeechSet)->Unit(benchmark::kSecond)->Iterations(1);

// The held-out set: other speakers, synthesisers and rooms reading a sermon of their own. It
// checks the rule and chooses nothing: goal, no wrong verse live on any voice or room.
static void BM_SpeechHeldOut(benchmark::State& state)
{
    measureSpeechSet(state, QStringLiteral(ORLINDE_HELD_OUT_SET), heldOutVoices(),
        "Held-out speech set", QStringLiteral(".held-out"));
}
BENCHMARK(BM_SpeechHeldOut)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty(kMemoryChildVariable))
        return measureDecoderMemoryInChild(argc, argv);
    return runBenchmarks(argc, argv);
}
