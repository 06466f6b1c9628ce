/*
 * Takes the head of a WebSocket opening request apart as plain text, keeping the path, the query
 * and the offered subprotocols, and checks that query for the accepted audio format. The query is
 * stored as sent and parsed when the format is asked for.
 */
#include "service/stt/speech_handshake.h"

#include <QUrl>

namespace service {

bool SpeechHandshakeRequest::asksForLinear16Mono16k() const
{
    const QUrlQuery items(query);
    return items.queryItemValue(QStringLiteral("encoding")) == QLatin1String("linear16")
        && items.queryItemValue(QStringLiteral("sample_rate")) == QLatin1String("16000")
        && items.queryItemValue(QStringLiteral("channels")) == QLatin1String("1");
}

std::optional<SpeechHandshakeRequest> readSpeechHandshake(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET")
        return std::nullopt;
    SpeechHandshakeRequest request;
    const QUrl target(QString::fromUtf8(requestLine[1]));
    request.path = target.path();
    request.query = target.query(QUrl::FullyEncoded);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A header repeated on several lines adds its items in order; a line without a colon, or
        // with nothing before it, is passed over.
        if (colon > 0
            && line.left(colon).trimmed().compare("sec-websocket-protocol", Qt::CaseInsensitive)
                == 0) {
            for (const QByteArray& item : line.mid(colon + 1).split(','))
                request.protocols.append(QString::fromUtf8(item.trimmed()));
        }
    }
    return request;
}

} // namespace service
