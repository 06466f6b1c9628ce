#include "service/stt/pocketsphinx_stream.h"

#include "service/stt/local_stt_server.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#ifdef ORLINDE_HAVE_POCKETSPHINX
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#endif

namespace service {

namespace {
constexpr qint64 kRate = 16000;
// 100 ms: what the program's microphone sends at a time, and what the recogniser was tuned on.
constexpr qsizetype kDecodeBlockSamples = 1600;
// A final's other readings: at most this many, from at most this many lattice paths.
constexpr qsizetype kOtherReadings = 10;
constexpr int kNbestPaths = 100;

// The files a decoder reads from a model folder.
struct PocketSphinxModelFiles {
    QString acousticModel;
    QString languageModel;
    QString dictionary;
};

// The acoustic model comes from the model folder; the language model and dictionary are the
// sermon model built with the service unless others are named.
PocketSphinxModelFiles pocketSphinxModelFiles(
    const QString& modelDir, const QString& languageModel = {}, const QString& dictionary = {})
{
    const QString dir = modelDir.isEmpty() ? PocketSphinxStream::defaultModelDir() : modelDir;
    return {dir + QStringLiteral("/en-us/en-us"),
        languageModel.isEmpty() ? PocketSphinxStream::defaultLanguageModel() : languageModel,
        dictionary.isEmpty() ? PocketSphinxStream::defaultDictionary() : dictionary};
}

#ifdef ORLINDE_HAVE_POCKETSPHINX
// The library's log is one FILE for the whole process: a decoder given "-logfn" closes the file
// the others write to and opens its own, so decoders made on several stream threads at once
// freed the same FILE twice. Logging is switched off once, before the first decoder, and no
// decoder names a log file of its own.
void silencePocketSphinxLogOnce()
{
    static const bool silenced = [] {
        err_set_logfp(nullptr);
        return true;
    }();
    Q_UNUSED(silenced);
}
#endif
} // namespace

// Lives on the stream's thread: every call and the decoder stay there.
class PocketSphinxWorker : public QObject {
    Q_OBJECT
public:
    explicit PocketSphinxWorker(PocketSphinxStream::Options options)
        : m_options(std::move(options))
    { }
    ~PocketSphinxWorker() override
    {
#ifdef ORLINDE_HAVE_POCKETSPHINX
        if (m_decoder)
            ps_free(m_decoder);
        if (m_config)
            cmd_ln_free_r(m_config);
#endif
    }

    // Audio comes in whatever pieces the connection delivered them in: a tenth of a second from
    // an idle machine, a second or more at once from a busy one. What the decoder makes of it
    // depends on how its input is cut (its running cepstral mean moves once per call, and an
    // utterance can end only where the speech detector is asked), so the audio is decoded in
    // blocks of a fixed length counted from the start of the stream, and every decision falls
    // on a block's end: the same audio gives the same words at any load.
    void process(const QByteArray& samples)
    {
#ifdef ORLINDE_HAVE_POCKETSPHINX
        if (!ensureDecoder())
            return;
        m_undecoded.append(samples);
        constexpr qsizetype blockBytes = kDecodeBlockSamples * 2;
        qsizetype at = 0;
        for (; m_undecoded.size() - at >= blockBytes; at += blockBytes)
            decodeBlock(m_undecoded.constData() + at, kDecodeBlockSamples);
        m_undecoded.remove(0, at);
#else
        Q_UNUSED(samples);
#endif
    }

    void close()
    {
#ifdef ORLINDE_HAVE_POCKETSPHINX
        // The end of the stream ends the last block, however short.
        if (m_decoder && m_undecoded.size() >= 2)
            decodeBlock(m_undecoded.constData(), m_undecoded.size() / 2);
        m_undecoded.clear();
        if (m_decoder && m_inUtterance)
            finishUtterance();
#endif
        emit closed(seconds(m_samples), m_samples);
    }

signals:
    void result(const service::SttResult& result);
    void closed(double durationSecs, qint64 samples);
    void failed(const QString& reason);

private:
    static double seconds(qint64 samples)
    {
        return double(samples) / kRate;
    }

    static QList<SttWord> unscoredWords(const SttResult& interim)
    {
        const QStringList pieces = interim.transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QList<SttWord> words;
        const double step = pieces.isEmpty() ? 0 : interim.duration / double(pieces.size());
        for (qsizetype i = 0; i < pieces.size(); ++i)
            words.append({pieces[i], interim.start + step * double(i),
                interim.start + step * double(i + 1), 0.0});
        return words;
    }

#ifdef ORLINDE_HAVE_POCKETSPHINX
    bool ensureDecoder()
    {
        if (m_decoder || m_failed)
            return m_decoder != nullptr;
        const PocketSphinxModelFiles files = pocketSphinxModelFiles(
            m_options.modelDir, m_options.languageModel, m_options.dictionary);
        const QByteArray hmm = files.acousticModel.toUtf8();
        const QByteArray lm = files.languageModel.toUtf8();
        const QByteArray dict = files.dictionary.toUtf8();
        silencePocketSphinxLogOnce();
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
            lm.constData(), "-dict", dict.constData(), "-vad_postspeech", "30", "-remove_noise",
            m_options.removeNoise ? "yes" : "no", nullptr);
        if (m_config)
            m_decoder = ps_init(m_config);
        if (!m_decoder) {
            m_failed = true;
            const QString problem = PocketSphinxStream::modelProblem(m_options.modelDir);
            const QString reason = problem.isEmpty()
                ? QStringLiteral("The speech recogniser could not start with its model in %1.")
                      .arg(QFileInfo(files.acousticModel).absolutePath())
                : problem;
            qWarning().noquote() << "speech stand-in:" << reason;
            emit failed(reason);
            return false;
        }
        ps_start_utt(m_decoder);
        return true;
    }

    // The block with the noise floor under it (see kNoiseFloorDbfs). The floor is the same on
    // every run (a fixed seed), so the same audio is still heard the same way.
    const int16* withNoiseFloor(const char* bytes, qint64 count)
    {
        const auto* samples = reinterpret_cast<const int16*>(bytes);
        if (!m_options.noiseFloorDbfs)
            return samples;
        // Near-Gaussian: four uniform draws summed have a variance of 1/3.
        const double scale = 32768.0 * std::pow(10.0, *m_options.noiseFloorDbfs / 20.0)
            * std::sqrt(3.0) / double(std::numeric_limits<quint32>::max());
        m_floored.resize(count);
        for (qint64 i = 0; i < count; ++i) {
            double sum = 0;
            for (int draw = 0; draw < 4; ++draw) {
                m_noiseState ^= m_noiseState << 13;
                m_noiseState ^= m_noiseState >> 17;
                m_noiseState ^= m_noiseState << 5;
                sum += double(m_noiseState) - double(std::numeric_limits<quint32>::max()) / 2;
            }
            m_floored[i]
                = int16(std::clamp(std::lround(samples[i] + sum * scale), -32768L, 32767L));
        }
        return m_floored.constData();
    }

    void decodeBlock(const char* bytes, qint64 count)
    {
        ps_process_raw(m_decoder, withNoiseFloor(bytes, count), size_t(count), FALSE, FALSE);
        const qint64 before = m_samples;
        m_samples += count;
        const bool inSpeech = ps_get_in_speech(m_decoder);
        if (inSpeech) {
            if (!m_inUtterance) {
                m_inUtterance = true;
                m_utteranceStart = before;
            }
            m_lastSpeech = m_samples;
        }
        if (!m_inUtterance)
            return;
        const QString hypothesis = currentHypothesis();
        if (!hypothesis.isEmpty() && hypothesis != m_lastHypothesis) {
            m_lastHypothesis = hypothesis;
            // The decoder weighs words only at the end of the utterance: until the final, the
            // words are sent as not yet sure at all.
            SttResult interim {hypothesis, false, seconds(m_utteranceStart),
                seconds(m_samples - m_utteranceStart)};
            interim.words = unscoredWords(interim);
            interim.confidence = 0.0;
            emit result(interim);
        }
        // The decoder's voice detector keeps "in speech" for 300 ms after the voice stops.
        if (!inSpeech)
            finishUtterance();
    }

    // The words of the best path with their posterior probabilities, which the decoder has only
    // once the utterance has ended (it then searches the whole word lattice for the best path
    // and weighs every word against the alternatives in the lattice; before that each word
    // reads as certain). Silence, noise, sentence marks and empty steps ("(NULL)") are not
    // words; "word(2)" is the dictionary's second pronunciation of the word.
    //
    // `latticeStart`: the stream's frame the utterance's lattice counts its frames from, where the
    // best path says (it starts with the sentence start, at the lattice's frame 0); absent where
    // it does not.
    QList<SttWord> scoredWords(double startSecs, double endSecs, std::optional<int>* latticeStart)
    {
        QList<SttWord> words;
        logmath_t* logmath = ps_get_logmath(m_decoder);
        bool first = true;
        for (ps_seg_t* seg = ps_seg_iter(m_decoder); seg; seg = ps_seg_next(seg)) {
            int firstFrame = 0;
            int lastFrame = 0;
            ps_seg_frames(seg, &firstFrame, &lastFrame);
            if (std::exchange(first, false) && qstrcmp(ps_seg_word(seg), "<s>") == 0)
                *latticeStart = firstFrame;
            const QString word = spelledWord(QString::fromUtf8(ps_seg_word(seg)));
            if (word.isEmpty())
                continue;
            int32 acoustic = 0;
            int32 language = 0;
            int32 backoff = 0;
            const int32 posterior = ps_seg_prob(seg, &acoustic, &language, &backoff);
            // Frames count from the start of the stream (the decoder goes on counting across its
            // utterances), a hundred a second.
            const double start = std::clamp(firstFrame / 100.0, startSecs, endSecs);
            const double end = std::clamp((lastFrame + 1) / 100.0, start, endSecs);
            words.append({word, start, end, std::clamp(logmath_exp(logmath, posterior), 0.0, 1.0)});
        }
        return words;
    }

    // The transcript is as sure as its least sure word: one misheard word is enough to make it
    // say something else.
    static double transcriptConfidence(const QList<SttWord>& words)
    {
        double lowest = words.isEmpty() ? 0.0 : 1.0;
        for (const SttWord& word : words)
            lowest = std::min(lowest, word.confidence);
        return lowest;
    }

    // One word of the lattice over the frames from `first` to `last` (both included), and how
    // likely the paths through it are against all the paths through the lattice.
    struct LatticeStretch {
        int first = 0;
        int last = 0;
        double posterior = 0;
    };
    using LatticeWords = QHash<QString, QList<LatticeStretch>>;

    // Every link of the utterance's word lattice by the word it reads, with its posterior: the
    // decoder weighs them when it searches the lattice for the best path (scoredWords), and a
    // reading's words are weighed from them. Each link is read once, whatever the readings. The
    // lattice counts frames from the start of the utterance, a path's segments from the start
    // of the stream: the links are moved to the stream's frames, from `latticeStart` on.
    LatticeWords latticeWords(int latticeStart)
    {
        LatticeWords words;
        ps_lattice_t* lattice = ps_get_lattice(m_decoder);
        if (!lattice)
            return words;
        logmath_t* logmath = ps_lattice_get_logmath(lattice);
        for (ps_latnode_iter_t* nodes = ps_latnode_iter(lattice); nodes;
             nodes = ps_latnode_iter_next(nodes)) {
            ps_latnode_t* node = ps_latnode_iter_node(nodes);
            const QString word = spelledWord(QString::fromUtf8(ps_latnode_baseword(lattice, node)));
            if (word.isEmpty())
                continue;
            for (ps_latlink_iter_t* exits = ps_latnode_exits(node); exits;
                 exits = ps_latlink_iter_next(exits)) {
                ps_latlink_t* link = ps_latlink_iter_link(exits);
                int16 first = 0;
                const int last = ps_latlink_times(link, &first);
                words[word].append({latticeStart + first, latticeStart + last,
                    std::clamp(
                        logmath_exp(logmath, ps_latlink_prob(lattice, link, nullptr)), 0.0, 1.0)});
            }
        }
        return words;
    }

    // How sure the recogniser is that `word` was said over the frames `first` to `last`: the
    // share of the lattice's paths that read `word` at some frame there, at the frame where that
    // share is largest. Every path reads exactly one word at a frame, so the links reading
    // `word` across a frame add up to the chance of `word` there, however the lattice cut it
    // into links (other ends, other words after it, other pronunciations).
    static double wordPosterior(
        const LatticeWords& lattice, const QString& word, int first, int last)
    {
        const auto stretches = lattice.constFind(word);
        if (stretches == lattice.cend() || last < first)
            return 0;
        std::vector<double> change(size_t(last - first) + 2, 0.0);
        for (const LatticeStretch& stretch : *stretches) {
            const int from = std::max(stretch.first, first);
            const int to = std::min(stretch.last, last);
            if (from > to)
                continue;
            change[size_t(from - first)] += stretch.posterior;
            change[size_t(to - first) + 1] -= stretch.posterior;
        }
        double share = 0;
        double most = 0;
        for (qsizetype frame = 0; frame <= last - first; ++frame) {
            share += change[size_t(frame)];
            most = std::max(most, share);
        }
        return std::clamp(most, 0.0, 1.0);
    }

    // The words of the path `nbest` stands at, placed and weighed in the lattice; empty where
    // they do not spell `reading`.
    QList<SttWord> readingWords(ps_nbest_t* nbest, const QString& reading,
        const LatticeWords& lattice, double startSecs, double endSecs)
    {
        if (lattice.isEmpty())
            return {};
        QList<SttWord> words;
        QStringList spelled;
        for (ps_seg_t* seg = ps_nbest_seg(nbest); seg; seg = ps_seg_next(seg)) {
            const QString word = spelledWord(QString::fromUtf8(ps_seg_word(seg)));
            if (word.isEmpty())
                continue;
            int firstFrame = 0;
            int lastFrame = 0;
            ps_seg_frames(seg, &firstFrame, &lastFrame);
            const double start = std::clamp(firstFrame / 100.0, startSecs, endSecs);
            const double end = std::clamp((lastFrame + 1) / 100.0, start, endSecs);
            words.append({word, start, end, wordPosterior(lattice, word, firstFrame, lastFrame)});
            spelled.append(word);
        }
        if (spelled.join(QLatin1Char(' ')) != reading)
            return {};
        return words;
    }

    // The best other paths through the utterance's word lattice that read differently from
    // `best`: what else the recogniser thinks might have been said, each with how likely it
    // found it and its words weighed in `lattice`. A path differing only in silence, noise or a
    // word's pronunciation reads the same and is no other reading; the search stops after a
    // bounded number of paths, for a long utterance has very many.
    //
    // How likely a reading is: the share of its paths in all the paths seen, each path weighed
    // by its score scaled as the decoder scales acoustic scores to weigh words against each
    // other (its "-ascale"), so a reading's likelihood is on the footing of the words'
    // confidences. The paths of `best` itself take their share too.
    QList<SttReading> otherReadings(
        const QString& best, const LatticeWords& lattice, double startSecs, double endSecs)
    {
        struct Path {
            QString reading;
            int32 score = 0;
        };
        QList<Path> paths;
        QStringList readings;
        QHash<QString, QList<SttWord>> readingWordsOf;
        ps_nbest_t* nbest = ps_nbest(m_decoder);
        while (nbest && readings.size() < kOtherReadings && paths.size() < kNbestPaths) {
            int32 score = 0;
            const char* hyp = ps_nbest_hyp(nbest, &score);
            const QString reading = hyp ? plainReading(QString::fromUtf8(hyp)) : QString();
            paths.append({reading, score});
            if (!reading.isEmpty() && reading != best && !readings.contains(reading)) {
                readings.append(reading);
                readingWordsOf.insert(
                    reading, readingWords(nbest, reading, lattice, startSecs, endSecs));
            }
            nbest = ps_nbest_next(nbest);
        }
        if (nbest)
            ps_nbest_free(nbest);
        if (readings.isEmpty())
            return {};
        logmath_t* logmath = ps_get_logmath(m_decoder);
        const double scale = 1.0 / std::max(1.0, double(cmd_ln_float32_r(m_config, "-ascale")));
        int32 top = std::numeric_limits<int32>::min();
        for (const Path& path : std::as_const(paths))
            top = std::max(top, path.score);
        QHash<QString, double> weight;
        double total = 0;
        for (const Path& path : std::as_const(paths)) {
            const double share = std::exp(
                logmath_log_to_ln(logmath, 1) * (double(path.score) - double(top)) * scale);
            weight[path.reading] += share;
            total += share;
        }
        QList<SttReading> weighed;
        for (const QString& reading : std::as_const(readings))
            weighed.append({reading,
                total > 0 ? std::clamp(weight.value(reading) / total, 0.0, 1.0)
                          : std::optional<double>(),
                readingWordsOf.value(reading)});
        return weighed;
    }

    // A word of the decoder's as the transcript spells it: a pronunciation's "(2)" dropped, and
    // empty for silence, noise, sentence marks and empty steps ("<sil>", "[NOISE]", "(NULL)").
    static QString spelledWord(QString word)
    {
        if (word.isEmpty() || word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('['))
            || word.startsWith(QLatin1Char('(')))
            return {};
        if (const qsizetype variant = word.indexOf(QLatin1Char('(')); variant > 0)
            word.truncate(variant);
        return word;
    }

    // A lattice path's words as the transcript spells them.
    static QString plainReading(const QString& hypothesis)
    {
        QStringList words;
        for (const QString& word : hypothesis.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (QString spelled = spelledWord(word); !spelled.isEmpty())
                words.append(std::move(spelled));
        }
        return words.join(QLatin1Char(' '));
    }

    QString currentHypothesis()
    {
        const char* hyp = ps_get_hyp(m_decoder, nullptr);
        return hyp ? QString::fromUtf8(hyp).simplified() : QString();
    }

    void finishUtterance()
    {
        ps_end_utt(m_decoder);
        const QString text = currentHypothesis();
        if (!text.isEmpty()) {
            SttResult final {
                text, true, seconds(m_utteranceStart), seconds(m_lastSpeech - m_utteranceStart)};
            const double end = final.start + final.duration;
            std::optional<int> latticeStart;
            final.words = scoredWords(final.start, end, &latticeStart);
            final.confidence = transcriptConfidence(final.words);
            // Read once the best path has weighed the lattice's links, before the search for
            // other paths walks it. Without knowing where the lattice lies in the stream, the
            // other readings' words are not weighed (no word would be found where it was said).
            const LatticeWords lattice
                = latticeStart ? latticeWords(*latticeStart) : LatticeWords();
            final.otherReadings = otherReadings(text, lattice, final.start, end);
            emit result(final);
        }
        m_inUtterance = false;
        m_lastHypothesis.clear();
        ps_start_utt(m_decoder);
    }

    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
#endif
    PocketSphinxStream::Options m_options;
    bool m_failed = false;
    bool m_inUtterance = false;
    qint64 m_samples = 0;
    qint64 m_utteranceStart = 0;
    qint64 m_lastSpeech = 0;
    QString m_lastHypothesis;
    QByteArray m_undecoded; // less than a block, waiting for the rest of it
    quint32 m_noiseState = 0x9e3779b9u;
#ifdef ORLINDE_HAVE_POCKETSPHINX
    QList<int16> m_floored;
#endif
};

QString PocketSphinxStream::defaultModelDir()
{
#ifdef ORLINDE_POCKETSPHINX_MODELDIR
    return QStringLiteral(ORLINDE_POCKETSPHINX_MODELDIR);
#else
    return {};
#endif
}

QString PocketSphinxStream::defaultLanguageModel()
{
#ifdef ORLINDE_SERMON_LM
    return QStringLiteral(ORLINDE_SERMON_LM);
#else
    return {};
#endif
}

QString PocketSphinxStream::defaultDictionary()
{
#ifdef ORLINDE_SERMON_DICT
    return QStringLiteral(ORLINDE_SERMON_DICT);
#else
    return {};
#endif
}

bool PocketSphinxStream::isAvailable()
{
#ifdef ORLINDE_HAVE_POCKETSPHINX
    return true;
#else
    return false;
#endif
}

QString PocketSphinxStream::modelProblem(const QString& modelDir)
{
    if (!isAvailable())
        return QStringLiteral(
            "This service has no speech recogniser: it was built without PocketSphinx.");
    const PocketSphinxModelFiles files = pocketSphinxModelFiles(modelDir);
    for (const QString& needed :
        {files.acousticModel + QStringLiteral("/mdef"), files.languageModel, files.dictionary}) {
        if (!QFileInfo(needed).isFile())
            return QStringLiteral(
                "The speech recogniser cannot start: its model file %1 is missing.")
                .arg(needed);
    }
    return {};
}

PocketSphinxStream::PocketSphinxStream(Options options, Outlet outlet, QObject* parent)
    : SttStream(std::move(outlet), parent)
    , m_thread(new QThread)
    , m_worker(new PocketSphinxWorker(std::move(options)))
{
    qRegisterMetaType<service::SttResult>("service::SttResult");
    m_thread->setObjectName(QStringLiteral("stt-stream"));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_worker, &PocketSphinxWorker::result, this,
        [this](const SttResult& result) { m_outlet.sendJson(sttResultsFrame(result)); });
    connect(m_worker, &PocketSphinxWorker::failed, this, [this](const QString& reason) {
        m_closing = true;
        emit recogniserFailed(reason);
        // Last: closing may drop the connection, and this stream with it, at once. A close
        // reason holds at most 123 bytes.
        m_outlet.close(LocalSttServer::kRecogniserUnavailableCloseCode, reason.left(120));
    });
    connect(
        m_worker, &PocketSphinxWorker::closed, this, [this](double durationSecs, qint64 samples) {
            m_outlet.sendJson(sttMetadataFrame(durationSecs, samples));
            m_outlet.close(1000, QString());
        });
    m_thread->start();
}

PocketSphinxStream::~PocketSphinxStream()
{
    // The worker finishes what it holds and goes with its thread; nobody waits for it.
    if (m_worker)
        disconnect(m_worker, nullptr, this, nullptr);
    m_thread->quit();
}

void PocketSphinxStream::audio(const QByteArray& samples)
{
    if (m_closing || !m_worker)
        return;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, samples] { worker->process(samples); }, Qt::QueuedConnection);
}

void PocketSphinxStream::closeStream()
{
    if (m_closing || !m_worker)
        return;
    m_closing = true;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->close(); }, Qt::QueuedConnection);
}

} // namespace service

#include "pocketsphinx_stream.moc"
