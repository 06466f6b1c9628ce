#include "service/stt/stt_stream.h"

#include <QJsonArray>
#include <QUuid>

namespace service {

QJsonObject sttResultsFrame(const SttResult& result)
{
    const QJsonObject alternative {
        {QStringLiteral("transcript"), result.transcript},
        {QStringLiteral("confidence"), result.transcript.isEmpty() ? 0.0 : 0.9},
        {QStringLiteral("words"), QJsonArray()},
    };
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("Results")},
        {QStringLiteral("channel_index"), QJsonArray {0, 1}},
        {QStringLiteral("duration"), result.duration},
        {QStringLiteral("start"), result.start},
        {QStringLiteral("is_final"), result.isFinal},
        {QStringLiteral("speech_final"), result.isFinal},
        {QStringLiteral("channel"),
            QJsonObject {{QStringLiteral("alternatives"), QJsonArray {alternative}}}},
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

ScriptedSttStream::ScriptedSttStream(QList<SttScriptStep> steps, Outlet outlet, QObject* parent)
    : SttStream(std::move(outlet), parent)
    , m_steps(std::move(steps))
{ }

void ScriptedSttStream::audio(const QByteArray& samples)
{
    m_samples += samples.size() / 2;
    play();
}

void ScriptedSttStream::play()
{
    const qint64 receivedMs = m_samples * 1000 / 16000;
    while (!m_closed && m_next < m_steps.size() && m_steps[m_next].atAudioMs <= receivedMs) {
        const SttScriptStep& step = m_steps[m_next++];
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
        }
    }
}

void ScriptedSttStream::closeStream()
{
    if (m_closed)
        return;
    m_closed = true;
    m_outlet.sendJson(sttMetadataFrame(m_samples / 16000.0, m_samples));
    m_outlet.close(1000, QString());
}

} // namespace service
