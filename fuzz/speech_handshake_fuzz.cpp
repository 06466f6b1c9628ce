// The speech endpoint's reading of a WebSocket opening request, on any bytes: it either refuses
// the request line or gives a path, a query and subprotocols taken from the head itself.
#include "service/stt/speech_handshake.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto request = service::readSpeechHandshake(head);
    if (request) {
        if (!head.startsWith("GET ") && !head.trimmed().startsWith("GET "))
            std::abort();
        request->asksForLinear16Mono16k();
        qsizetype protocolChars = 0;
        for (const QString& protocol : request->protocols)
            protocolChars += protocol.size();
        if (protocolChars > head.size())
            std::abort();
    }
    // The input as the key of a well-formed request: the two subprotocols come back, the key
    // trimmed, unless it holds a separator of its own.
    const QByteArray key = head.trimmed();
    if (!key.contains(',') && !key.contains('\n') && !key.contains('\r')) {
        const auto framed = service::readSpeechHandshake(
            "GET /v1/listen?encoding=linear16&sample_rate=16000&channels=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\nSec-WebSocket-Protocol: token, "
            + key);
        if (!framed || framed->path != QLatin1String("/v1/listen")
            || !framed->asksForLinear16Mono16k() || framed->protocols.size() != 2
            || framed->protocols[1] != QString::fromUtf8(key))
            std::abort();
    }
    return 0;
}
