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
//
// The head is bounded on its own, in bytes and in header lines, whatever the body may be: each
// header kept costs several times the bytes of a short line, so a head of tiny lines would
// otherwise cost far more than the bytes that bought it. The items of the target's query are
// kept as pairs too, and count as header lines. Trailers after a chunked body are held to the
// same bounds, and a chunk's size line to the head's bytes.
class HttpRequestParser {
public:
    enum class Result {
        incomplete, // needs more bytes
        request, // one complete request was taken out
        invalid, // not HTTP: the connection cannot go on
        headTooLarge, // the head (or the trailers) passed its bound: the connection cannot go on
    };

    static constexpr qsizetype defaultMaxHeadBytes = 64 * 1024;
    static constexpr int defaultMaxHeaderLines = 100;
    // What one kept header costs besides its name and value: its entry in the list and the two
    // allocations behind it.
    static constexpr qint64 headerBookkeepingBytes = 112;

    HttpRequestParser() = default;
    // A head may hold up to `maxHeadBytes` (request line, headers and the blank line) in up to
    // `maxHeaderLines` header lines.
    HttpRequestParser(qsizetype maxHeadBytes, int maxHeaderLines)
        : m_maxHeadBytes(maxHeadBytes)
        , m_maxHeaderLines(maxHeaderLines)
    { }

    void append(const char* data, qsizetype size);
    // The next complete request, if its bytes are all here.
    Result next(HttpRequest& request);

    // Some bytes of the next request have arrived (not just the blank lines allowed before it).
    bool hasPartialRequest() const { return m_state != State::requestLine || m_lineState != 0; }
    // The head of the next request is complete and its body is being read.
    bool inBody() const { return m_state > State::headers; }
    // What the unfinished request holds so far: its head (the headers read, as kept), and the
    // body received.
    qint64 unfinishedBytes() const;
    // Bytes are here that the last call to next() did not look at: a caller that stopped taking
    // requests calls next() again once it takes more, whether or not more bytes come.
    bool hasUnreadBytes() const { return m_pos < m_buffer.size(); }
    // What its buffer has allocated, the bytes handed out that it still keeps included. Past a
    // large request it gives back what the next ones do not need, so that a connection that
    // once sent a large body does not keep its room for as long as it stays open.
    qsizetype allocatedBytes() const { return m_buffer.capacity(); }
    // Everything it has allocated: its buffer, room included, and what it made of the unfinished
    // request so far (the body of chunks as allocated, the headers as kept).
    qint64 heldBytes() const;
    // Kept for the next requests once those before are handed out: room for one read of a
    // serving turn. Every connection open keeps it, idle or not.
    static constexpr qsizetype keptBufferBytes = 32 * 1024;
    // Gives back the bytes handed out and the room no read has filled, unless they are less
    // than squeezedRoomBytes, or what is left is more than a read and more than they: for a
    // caller that stops reading for a while. False when it kept them.
    bool squeeze();
    // Gives back its buffer when nothing of a request is in it: a connection waiting for its
    // client's next request holds none.
    void releaseIfIdle();
    static constexpr qsizetype squeezedRoomBytes = 4 * 1024;
    // What has arrived of the unfinished request's body (chunk framing included).
    qint64 bodyBytesReceived() const
    {
        return inBody() ? unfinishedBytes() - m_headBytes - m_headerCost : 0;
    }
    // The body length the unfinished request announced, once its head is complete.
    std::optional<qint64> announcedBodyLength() const;
    // The unfinished request asked to be told to go on before sending its body.
    bool expectsContinue() const { return inBody() && m_expectContinue; }

private:
    enum class State { requestLine, headers, body, chunkSize, chunkData, chunkEnd, trailers };

    Result scan();
    Result tooLarge();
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
    // The headers (or trailers) of the unfinished request read so far: lines and their cost.
    int m_headerLines = 0;
    qint64 m_headerCost = 0;
    qint64 m_trailerBytes = 0;
    bool m_tooLarge = false;
    qsizetype m_maxHeadBytes = defaultMaxHeadBytes;
    int m_maxHeaderLines = defaultMaxHeaderLines;
    qint64 m_bodyLength = 0; // body state: bytes; chunkData: left of this chunk
    bool m_expectContinue = false;
    bool m_complete = false;
    HttpRequest m_current;
};

} // namespace service
