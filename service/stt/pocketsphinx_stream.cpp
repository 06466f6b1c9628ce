#include "service/stt/pocketsphinx_stream.h"

#include <QDebug>
#include <QThread>

#ifdef ORLINDE_HAVE_POCKETSPHINX
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#endif

namespace service {

namespace {
constexpr qint64 kRate = 16000;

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

    void process(const QByteArray& samples)
    {
#ifdef ORLINDE_HAVE_POCKETSPHINX
        if (!ensureDecoder())
            return;
        const auto* data = reinterpret_cast<const int16*>(samples.constData());
        const qint64 count = samples.size() / 2;
        ps_process_raw(m_decoder, data, size_t(count), FALSE, FALSE);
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
            emit result(SttResult {hypothesis, false, seconds(m_utteranceStart),
                seconds(m_samples - m_utteranceStart)});
        }
        // The decoder's voice detector keeps "in speech" for 300 ms after the voice stops.
        if (!inSpeech)
            finishUtterance();
#else
        Q_UNUSED(samples);
#endif
    }

    void close()
    {
#ifdef ORLINDE_HAVE_POCKETSPHINX
        if (m_decoder && m_inUtterance)
            finishUtterance();
#endif
        emit closed(seconds(m_samples), m_samples);
    }

signals:
    void result(const service::SttResult& result);
    void closed(double durationSecs, qint64 samples);

private:
    static double seconds(qint64 samples)
    {
        return double(samples) / kRate;
    }

#ifdef ORLINDE_HAVE_POCKETSPHINX
    bool ensureDecoder()
    {
        if (m_decoder || m_failed)
            return m_decoder != nullptr;
        const QString dir = m_options.modelDir.isEmpty() ? PocketSphinxStream::defaultModelDir()
                                                         : m_options.modelDir;
        const QByteArray hmm = (dir + QStringLiteral("/en-us/en-us")).toUtf8();
        const QByteArray lm
            = (m_options.languageModel.isEmpty() ? PocketSphinxStream::defaultLanguageModel()
                                                 : m_options.languageModel)
                  .toUtf8();
        const QByteArray dict
            = (m_options.dictionary.isEmpty() ? PocketSphinxStream::defaultDictionary()
                                              : m_options.dictionary)
                  .toUtf8();
        silencePocketSphinxLogOnce();
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
            lm.constData(), "-dict", dict.constData(), "-vad_postspeech", "30", "-remove_noise",
            "yes", nullptr);
        if (m_config)
            m_decoder = ps_init(m_config);
        if (!m_decoder) {
            m_failed = true;
            qWarning().noquote() << "speech stand-in: no PocketSphinx model in" << dir;
            return false;
        }
        ps_start_utt(m_decoder);
        return true;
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
        if (!text.isEmpty())
            emit result(SttResult {
                text, true, seconds(m_utteranceStart), seconds(m_lastSpeech - m_utteranceStart)});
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
