#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <optional>

namespace service {

// What the speech endpoint reads of a WebSocket opening request before the WebSocket server
// sees it: where it goes, the audio format it asks for and the subprotocols that carry its key.
struct SpeechHandshakeRequest {
    QString path;
    QString query; // as sent, percent-encoded
    QStringList protocols; // Sec-WebSocket-Protocol items, in order

    // The one audio format the endpoint takes: 16-bit PCM, 16 kHz, mono.
    bool asksForLinear16Mono16k() const;
};

// The request line and headers, without the blank line after them. None unless the request
// line is "GET <target> <version>".
std::optional<SpeechHandshakeRequest> readSpeechHandshake(const QByteArray& head);

} // namespace service
