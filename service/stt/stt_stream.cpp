#include "service/stt/stt_stream.h"

#include <QJsonArray>
#include <QStringList>
#include <QUuid>
#include <algorithm>

namespace service {

namespace {

QJsonObject sttWordJson(const SttWord& word)
{
    return QJsonObject {
        {QStringLiteral("word"), word.word},
        {QStringLiteral("start"), word.start},
        {QStringLiteral("end"), word.end},
        {QStringLiteral("confidence"), word.confidence},
    };
}

// A scripted transcript's words, one after the other over the stretch.
QList<SttWord> spreadTranscriptWords(const SttResult& result, double confidence)
{
    const QStringList pieces = result.transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<SttWord> words;
    const double step = pieces.isEmpty() ? 0 : result.duration / double(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        words.append({pieces[i], result.start + step * double(i),
            result.start + step * double(i + 1), confidence});
    return words;
}

} // namespace

QJsonObject sttResultsFrame(const SttResult& result)
{
    const double confidence = result.transcript.isEmpty() ? 0.0 : result.confidence.value_or(1.0);
    QJsonArray words;
    const QList<SttWord> listed
        = result.words.isEmpty() ? spreadTranscriptWords(result, confidence) : result.words;
    for (const SttWord& word : listed)
        words.append(sttWordJson(word));
    const QJsonObject alternative {
        {QStringLiteral("transcript"), result.transcript},
        {QStringLiteral("confidence"), confidence},
        {QStringLiteral("words"), words},
    };
    QJsonArray alternatives {alternative};
    for (const SttReading& other : result.otherReadings) {
        QJsonObject reading {{QStringLiteral("transcript"), other.transcript}};
        if (other.confidence)
            reading.insert(QStringLiteral("confidence"), std::clamp(*other.confidence, 0.0, 1.0));
        alternatives.append(reading);
    }
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("Results")},
        {QStringLiteral("channel_index"), QJsonArray {0, 1}},
        {QStringLiteral("duration"), result.duration},
        {QStringLiteral("start"), result.start},
        {QStringLiteral("is_final"), result.isFinal},
        {QStringLiteral("speech_final"), result.isFinal},
        {QStringLiteral("channel"), QJsonObject {{QStringLiteral("alternatives"), alternatives}}},
    };
}

QJsonObject sttMetadataFrame(double durationSecs, qint64 samples)
{
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("Metadata")},
        {QStringLiteral("request_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("duration"), durationSecs},
        {QStringLiteral("channels"), 1},
        {QStringLiteral("samples"), samples},
    };
}

SttScriptStep SttScriptStep::sayWords(qint64 atMs, const QList<std::pair<QString, double>>& words,
    bool isFinal, double start, double duration)
{
    SttResult result {.isFinal = isFinal, .start = start, .duration = duration};
    QStringList transcript;
    double lowest = 1.0;
    const double step = words.isEmpty() ? 0 : duration / double(words.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        transcript.append(words[i].first);
        lowest = std::min(lowest, words[i].second);
        result.words.append({words[i].first, start + step * double(i), start + step * double(i + 1),
            words[i].second});
    }
    result.transcript = transcript.join(QLatin1Char(' '));
    result.confidence = lowest;
    return {.kind = Kind::result, .atAudioMs = atMs, .result = std::move(result)};
}

ScriptedSttStream::ScriptedSttStream(QList<SttScriptStep> steps, Outlet outlet, QObject* parent)
    : SttStream(std::move(outlet), parent)
{
    for (SttScriptStep& step : steps)
        (step.atClose ? m_closeSteps : m_steps).append(std::move(step));
}

void ScriptedSttStream::audio(const QByteArray& samples)
{
    m_samples += samples.size() / 2;
    play();
}

void ScriptedSttStream::play()
{
    const qint64 receivedMs = m_samples * 1000 / 16000;
    while (!m_closed && m_next < m_steps.size() && m_steps[m_next].atAudioMs <= receivedMs)
        playStep(m_steps[m_next++]);
}

void ScriptedSttStream::playStep(const SttScriptStep& step)
{
    switch (step.kind) {
    case SttScriptStep::Kind::result:
        m_outlet.sendJson(sttResultsFrame(step.result));
        break;
    case SttScriptStep::Kind::rawText:
        m_outlet.sendText(step.text);
        break;
    case SttScriptStep::Kind::metadata:
        m_outlet.sendJson(sttMetadataFrame(m_samples / 16000.0, m_samples));
        break;
    case SttScriptStep::Kind::abort:
        m_closed = true;
        m_outlet.abort();
        break;
    case SttScriptStep::Kind::closeWith:
        m_closed = true;
        m_outlet.close(step.closeCode, QStringLiteral("scripted close"));
        break;
    case SttScriptStep::Kind::hang:
        m_closed = true;
        break;
    }
}

void ScriptedSttStream::closeStream()
{
    const qint64 receivedMs = m_samples * 1000 / 16000;
    for (const SttScriptStep& step : std::as_const(m_closeSteps)) {
        if (m_closed)
            return;
        if (step.atAudioMs <= receivedMs)
            playStep(step);
    }
    if (m_closed)
        return;
    m_closed = true;
    m_outlet.sendJson(sttMetadataFrame(m_samples / 16000.0, m_samples));
    m_outlet.close(1000, QString());
}

} // namespace service
