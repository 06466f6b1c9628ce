#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace service {

// One request as it came off the wire: the head as sent, the body whole (chunks joined).
struct HttpRequest {
    QByteArray method;
    QByteArray target;
    int versionMajor = 1;
    int versionMinor = 1;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The connection stays open after the reply: HTTP/1.1 unless "Connection: close", HTTP/1.0
    // only with "Connection: keep-alive".
    bool keepAlive = true;
    bool websocketUpgrade = false;
};

// Reads HTTP/1.x requests from the bytes of one connection, however they are split: the request
// line and headers, then a body of Content-Length bytes or in chunks. Requests may follow each
// other without waiting for replies (pipelining).
//
// The request line is checked byte by byte as it arrives, so that a client sending something
// other than HTTP is told so before it has sent much. A header line without a colon is skipped;
// so is a Content-Length that is not a number (the request then has no body).
class HttpRequestParser {
public:
    enum class Result {
        incomplete, // needs more bytes
        request, // one complete request was taken out
        invalid, // not HTTP: the connection cannot go on
    };

    void append(const char* data, qsizetype size);
    // The next complete request, if its bytes are all here.
    Result next(HttpRequest& request);

    // Some bytes of the next request have arrived (not just the blank lines allowed before it).
    bool hasPartialRequest() const { return m_state != State::requestLine || m_lineState != 0; }
    // The head of the next request is complete and its body is being read.
    bool inBody() const { return m_state > State::headers; }
    // What the unfinished request holds so far: its head and the body received.
    qint64 unfinishedBytes() const;
    // What has arrived of the unfinished request's body (chunk framing included).
    qint64 bodyBytesReceived() const { return inBody() ? unfinishedBytes() - m_headBytes : 0; }
    // The body length the unfinished request announced, once its head is complete.
    std::optional<qint64> announcedBodyLength() const;
    // The unfinished request asked to be told to go on before sending its body.
    bool expectsContinue() const { return inBody() && m_expectContinue; }

private:
    enum class State { requestLine, headers, body, chunkSize, chunkData, chunkEnd, trailers };

    Result scan();
    bool scanRequestLine();
    // Ends the head; false when it cannot be served.
    bool finishHead();
    void takeHeader(const char* begin, const char* end);
    void reset();
    // The next line from m_pos (without its line end), or nothing while it is incomplete.
    std::optional<QByteArrayView> takeLine();

    QByteArray m_buffer;
    qsizetype m_start = 0; // first byte not yet handed out
    qsizetype m_pos = 0; // scanned up to here
    State m_state = State::requestLine;
    int m_lineState = 0;
    qsizetype m_methodEnd = 0;
    qsizetype m_targetEnd = 0;
    qint64 m_headBytes = 0;
    qint64 m_bodyLength = 0; // body state: bytes; chunkData: left of this chunk
    bool m_expectContinue = false;
    bool m_complete = false;
    HttpRequest m_current;
};

} // namespace service
