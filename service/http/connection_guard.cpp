/*
 * Watches one client socket in front of the HTTP server: it scans the request line, finds the end
 * of the head, counts arriving bytes, and closes connections that are malformed, slow or too
 * large. On readyRead it peeks and normally leaves the bytes for the server, so it has to be
 * connected to that signal first. A request moves the phase from idle through requestLine and
 * headers to body, and requestHandled brings it back to idle; closing is final. While
 * setReplyPending says that a reply is under way, a rejection waits for it.
 */
#include "service/http/connection_guard.h"

#include "platform/time/clock.h"

#include <QTcpSocket>

namespace service {

namespace {

// Where the request line has got to: "METHOD SP target SP HTTP/d.d CRLF", with empty lines
// before it ignored as the HTTP grammar allows.
enum LineState {
    lineStart,
    inMethod,
    targetStart,
    inTarget,
    versionText, // "HTTP/" follows, one state per letter
    // Leaves five states for the five characters of HTTP/: versionText is 4 and expects the H,
    // state 8 expects the slash and leads on to versionMajor, 9.
    versionMajor = versionText + 5,
    versionDot,
    versionMinor,
    lineEnd,
    afterCr,
    lineDone,
};

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Targets are printable ASCII; bytes above it are let through for the router to turn away.
bool isTargetChar(char c)
{
    // Unsigned, so that bytes from 0x80 up do not compare as negative and fail the first test.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 once the line cannot be valid. A bare LF ends the line just as CR LF does.
int nextLineState(int state, char c)
{
    switch (state) {
    case lineStart:
        if (c == '\r' || c == '\n')
            return lineStart;
        return isTokenChar(c) ? inMethod : -1;
    case inMethod:
        if (c == ' ')
            return targetStart;
        return isTokenChar(c) ? inMethod : -1;
    case targetStart:
        return isTargetChar(c) ? inTarget : -1;
    case inTarget:
        if (c == ' ')
            return versionText;
        return isTargetChar(c) ? inTarget : -1;
    case versionMajor:
        return isDigit(c) ? versionDot : -1;
    case versionDot:
        return c == '.' ? versionMinor : -1;
    case versionMinor:
        return isDigit(c) ? lineEnd : -1;
    case lineEnd:
        if (c == '\n')
            return lineDone;
        return c == '\r' ? afterCr : -1;
    case afterCr:
        return c == '\n' ? lineDone : -1;
    default:
        if (state >= versionText && state < versionMajor)
            return c == "HTTP/"[state - versionText] ? state + 1 : -1;
        return -1;
    }
}

QByteArray reasonPhrase(HttpStatus status)
{
    switch (status) {
    case HttpStatus::BadRequest:
        return QByteArrayLiteral("Bad Request");
    case HttpStatus::RequestTimeout:
        return QByteArrayLiteral("Request Timeout");
    case HttpStatus::PayloadTooLarge:
        return QByteArrayLiteral("Payload Too Large");
    case HttpStatus::ServiceUnavailable:
        return QByteArrayLiteral("Service Unavailable");
    default:
        return QByteArrayLiteral("Error");
    }
}

} // namespace

ConnectionGuard::ConnectionGuard(
    QTcpSocket* socket, std::shared_ptr<ConnectionBudget> budget, std::chrono::milliseconds waited)
    : QObject(socket)
    , m_socket(socket)
    , m_budget(std::move(budget))
{
    ++m_budget->openConnections;
    m_timer = m_budget->clock->createTimer(TimerMode::singleShot, [this] { onTimeout(); });
    // The time already waited is taken off: 4 s of a 10 s limit leave 6 s, and 12 s leave 0 rather
    // than a negative time.
    m_timer->start(
        std::max(std::chrono::milliseconds(0), m_budget->limits.requestHeadTimeout - waited));
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
}

ConnectionGuard::~ConnectionGuard()
{
    releasePendingBytes();
    --m_budget->openConnections;
}

ConnectionGuard* ConnectionGuard::of(QTcpSocket* socket)
{
    return socket ? socket->findChild<ConnectionGuard*>(QString(), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void ConnectionGuard::requestHandled()
{
    // A late answer must not bring a closing connection back to idle.
    if (m_phase == Phase::closing)
        return;
    releasePendingBytes();
    m_phase = Phase::idle;
    m_lineState = lineStart;
    m_timer->start(m_budget->limits.requestHeadTimeout);
}

void ConnectionGuard::setReplyPending(bool pending)
{
    if (m_replyPending == pending)
        return;
    m_replyPending = pending;
    // m_replyPending is already false here, so reject writes now instead of deferring again.
    if (!pending && m_deferredRejection) {
        const auto [status, message] = *std::exchange(m_deferredRejection, std::nullopt);
        reject(status, message);
        return;
    }
    if (!pending && m_phase == Phase::idle)
        m_timer->start(m_budget->limits.requestHeadTimeout);
}

void ConnectionGuard::onReadyRead()
{
    if (m_phase == Phase::closing) {
        // The reply is out (or waits its turn); whatever the client still sends is not worth
        // buffering.
        m_socket->skip(m_socket->bytesAvailable());
        // A deferred rejection has not been written yet, so with one waiting an empty write buffer
        // does not mean that everything is out.
        if (!m_deferredRejection && m_socket->bytesToWrite() == 0)
            m_socket->abort();
        return;
    }

    // Only unread bytes are new: the HTTP server reads everything on each readyRead after us.
    const qint64 arrived = m_socket->bytesAvailable();
    if (arrived <= 0)
        return;
    if (m_phase == Phase::idle)
        m_phase = Phase::requestLine;
    if (m_phase != Phase::body && !scanHead(m_socket->peek(arrived))) {
        reject(HttpStatus::BadRequest, QStringLiteral("The request is not valid HTTP."));
        return;
    }
    // Each arrival in the body restarts the stall timer. Nothing restarts it during the head, so a
    // client sending that byte by byte still has to finish within requestHeadTimeout.
    if (m_phase == Phase::body)
        m_timer->start(m_budget->limits.bodyStallTimeout);

    // Both counts rise by the same amount before the checks, so that reject, through
    // releasePendingBytes, takes off exactly what this connection added.
    m_bytesSinceRequest += arrived;
    const qint64 pendingBytes = m_budget->pendingRequestBytes.fetch_add(arrived) + arrived;
    if (m_bytesSinceRequest > m_budget->maxRequestBytes() + headerAllowanceBytes) {
        reject(HttpStatus::PayloadTooLarge, QStringLiteral("The request body is too large."));
    } else if (pendingBytes > m_budget->limits.maxPendingRequestBytes) {
        reject(HttpStatus::ServiceUnavailable,
            QStringLiteral("The service is busy with other requests."));
    }
}

// The state lives in members, so a head may arrive in several pieces. Only the request line is
// validated; headers are just searched for the blank line. CR is not counted, so a lone CR LF has
// length 0, while "A: b" has 4.
bool ConnectionGuard::scanHead(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size() && m_phase != Phase::body; ++i) {
        const char c = bytes[i];
        if (m_phase == Phase::requestLine) {
            m_lineState = nextLineState(m_lineState, c);
            if (m_lineState < 0)
                return false;
            if (m_lineState == lineDone) {
                m_phase = Phase::headers;
                m_lineLength = 0;
            }
        } else if (c == '\n') {
            if (m_lineLength == 0)
                m_phase = Phase::body; // the blank line that ends the head
            m_lineLength = 0;
        } else if (c != '\r') {
            ++m_lineLength;
        }
    }
    return true;
}

void ConnectionGuard::onTimeout()
{
    switch (m_phase) {
    case Phase::idle:
        // A reply is still under way, so the connection gets another period instead of being
        // closed.
        if (m_replyPending)
            m_timer->start(m_budget->limits.requestHeadTimeout);
        else
            shutDown();
        break;
    case Phase::requestLine:
    case Phase::headers:
    case Phase::body:
        reject(HttpStatus::RequestTimeout, QStringLiteral("The request took too long to arrive."));
        break;
    case Phase::closing:
        if (m_deferredRejection && m_replyPending) {
            m_timer->start(m_budget->limits.requestHeadTimeout);
            break;
        }
        // The client does not even take the last reply.
        m_socket->abort();
        break;
    }
}

void ConnectionGuard::reject(HttpStatus status, const QString& message)
{
    // Written now, the rejection would get in the way of the reply under way, so it is kept until
    // setReplyPending(false).
    if (m_replyPending) {
        m_deferredRejection.emplace(status, message);
        m_phase = Phase::closing;
        releasePendingBytes();
        m_socket->skip(m_socket->bytesAvailable());
        m_timer->start(m_budget->limits.requestHeadTimeout);
        return;
    }
    const QByteArray body = ApiResponse::message(status, message).body;
    m_socket->write("HTTP/1.1 " + QByteArray::number(int(status)) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\nServer: orlinde-service\r\n\r\n" + body);
    // Read before the HTTP server's turn, so its parser never sees the rest.
    m_socket->skip(m_socket->bytesAvailable());
    shutDown();
}

void ConnectionGuard::shutDown()
{
    m_phase = Phase::closing;
    releasePendingBytes();
    // Bounds the closing: if the client has not taken the last bytes by then, onTimeout aborts.
    m_timer->start(m_budget->limits.requestHeadTimeout);
    // An unconnected socket has no disconnected signal still to come, so it is deleted directly.
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        m_socket->deleteLater();
        return;
    }
    // Connected before disconnectFromHost, which may emit disconnected at once when nothing is
    // left to write.
    connect(
        m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater, Qt::UniqueConnection);
    m_socket->disconnectFromHost();
}

void ConnectionGuard::releasePendingBytes()
{
    if (m_bytesSinceRequest != 0)
        m_budget->pendingRequestBytes.fetch_sub(m_bytesSinceRequest);
    // Zeroed so that a second call, as from the destructor after shutDown, takes nothing off
    // again.
    m_bytesSinceRequest = 0;
}

} // namespace service
