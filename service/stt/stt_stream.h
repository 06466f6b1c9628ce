#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace service {

// One word of a result: seconds from the start of the stream's audio, and how sure the
// recogniser is of it, from 0 to 1.
struct SttWord {
    QString word;
    double start = 0;
    double end = 0;
    double confidence = 0;
};

// Another reading of a result's audio, and how likely the recogniser found it, from 0 to 1, against
// the other readings it weighed (the result's own among them); absent: not weighed. Its words,
// where the recogniser placed them, each with how sure it was of that word at that time (the
// posterior its lattice gives the word there, as a result's own words have); empty: not said.
struct SttReading {
    QString transcript;
    std::optional<double> confidence = {};
    QList<SttWord> words = {};
};

// One recognised stretch of a stream, as the speech service reports it: seconds from the start
// of the stream's audio.
struct SttResult {
    QString transcript;
    bool isFinal = false;
    double start = 0;
    double duration = 0;
    // The words with their confidences. Left empty (by a script), the frame spreads the
    // transcript's words over the stretch at the result's confidence.
    QList<SttWord> words = {};
    // The whole transcript's confidence; absent: certain, for a transcript a script sets.
    std::optional<double> confidence = {};
    // The recogniser's other readings of the same audio, best first, each different from the
    // transcript: the frame's alternatives after the first.
    QList<SttReading> otherReadings = {};
};

// The service's reply frame for a result: {"type": "Results", "channel": {"alternatives":
// [{"transcript", "confidence", "words": [{"word", "start", "end", "confidence"}, ...]},
// {"transcript", "confidence", "words"} for each other reading (its confidence only where it was
// weighed, its words only where they were placed)]}, "is_final", "start", "duration", ...}.
QJsonObject sttResultsFrame(const SttResult& result);
// The same frame written out as the compact JSON text QJsonDocument makes of it, character for
// character, without building the document: a script's long line, sent whole with every interim,
// would otherwise cost the service more than the program spends reading it.
QString sttResultsText(const SttResult& result);
// The frame the service sends before it closes a stream.
QJsonObject sttMetadataFrame(double durationSecs, qint64 samples);

// The recogniser of one connection. Audio arrives as 16-bit little-endian mono samples at
// 16 kHz, whole samples only; what it has to say goes out through the three callbacks, always
// on the thread that created it.
class SttStream : public QObject {
    Q_OBJECT
public:
    struct Outlet {
        std::function<void(const QJsonObject&)> sendJson;
        std::function<void(const QString&)> sendText; // a frame as it stands, already written
        std::function<void(int code, const QString& reason)> close;
        std::function<void()> abort;
    };

    explicit SttStream(Outlet outlet, QObject* parent = nullptr)
        : QObject(parent)
        , m_outlet(std::move(outlet))
    { }

    virtual void audio(const QByteArray& samples) = 0;
    // The client's "CloseStream": the last final goes out, then the Metadata frame, then the
    // connection closes normally.
    virtual void closeStream() = 0;

protected:
    Outlet m_outlet;
};

// Scripted mode: what the stand-in says, and when (by audio received), fixed by a test.
struct SttScriptStep {
    enum class Kind { result, closeWith, abort, rawText, metadata, hang };
    Kind kind = Kind::result;
    qint64 atAudioMs = 0; // sent once this much audio has arrived
    SttResult result = {};
    int closeCode = 1000;
    QString text = {};
    // Played when CloseStream comes (if this much audio has arrived by then), in order, before
    // the Metadata frame and the close, instead of as the audio arrives.
    bool atClose = false;

    static SttScriptStep say(
        qint64 atMs, QString transcript, bool isFinal, double start = 0, double duration = 0)
    {
        return {.kind = Kind::result,
            .atAudioMs = atMs,
            .result = {std::move(transcript), isFinal, start, duration}};
    }
    static SttScriptStep closeAfter(qint64 atMs, int code)
    {
        return {.kind = Kind::closeWith, .atAudioMs = atMs, .closeCode = code};
    }
    // The connection drops without a closing handshake.
    static SttScriptStep abortAfter(qint64 atMs)
    {
        return {.kind = Kind::abort, .atAudioMs = atMs};
    }
    // A result whose words carry the given confidences, one word each, spread over the stretch.
    static SttScriptStep sayWords(qint64 atMs, const QList<std::pair<QString, double>>& words,
        bool isFinal, double start = 0, double duration = 0);
    // The same step with the recogniser's other readings of its audio.
    SttScriptStep orElse(const QStringList& otherReadings) &&
    {
        result.otherReadings.clear();
        for (const QString& reading : otherReadings)
            result.otherReadings.append({reading});
        return std::move(*this);
    }
    // The same with how likely the recogniser found each of them.
    SttScriptStep orElseWeighed(const QList<std::pair<QString, double>>& otherReadings) &&
    {
        result.otherReadings.clear();
        for (const auto& [reading, likely] : otherReadings)
            result.otherReadings.append({reading, likely});
        return std::move(*this);
    }
    // Another reading with how likely the recogniser found it and how sure it was of each of its
    // words, one word each, spread over the step's stretch as sayWords spreads its own.
    struct ScoredReading {
        QList<std::pair<QString, double>> words;
        std::optional<double> likely = {};
    };
    SttScriptStep orElseScored(const QList<ScoredReading>& otherReadings) &&;
    static SttScriptStep raw(qint64 atMs, QString text)
    {
        return {.kind = Kind::rawText, .atAudioMs = atMs, .text = std::move(text)};
    }
    static SttScriptStep metadata(qint64 atMs)
    {
        return {.kind = Kind::metadata, .atAudioMs = atMs};
    }
    // The same step, played at CloseStream.
    SttScriptStep atCloseStream() &&
    {
        atClose = true;
        return std::move(*this);
    }
    // At CloseStream: nothing more is said, and the stream stays open.
    static SttScriptStep hangAtClose() { return {.kind = Kind::hang, .atClose = true}; }
};

struct SttScript {
    // Each connection plays the script from its start; a list of one script per connection
    // plays them in turn, the last one for every later connection.
    QList<QList<SttScriptStep>> connections;
    // Every key is refused, whoever issued it.
    bool refuseKeys = false;
};

class ScriptedSttStream : public SttStream {
    Q_OBJECT
public:
    ScriptedSttStream(QList<SttScriptStep> steps, Outlet outlet, QObject* parent = nullptr);
    void audio(const QByteArray& samples) override;
    void closeStream() override;

private:
    void play();
    void playStep(const SttScriptStep& step);

    QList<SttScriptStep> m_steps;
    QList<SttScriptStep> m_closeSteps;
    qsizetype m_next = 0;
    qint64 m_samples = 0;
    bool m_closed = false;
};

} // namespace service
