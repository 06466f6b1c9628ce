#include "service/http/http_request_parser.h"

#include <algorithm>
#include <cstring>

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
        || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Targets are printable ASCII; bytes above it are let through for the router to turn away.
bool isTargetChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int nextLineState(int state, char c)
{
    switch (state) {
    case lineStart:
        if (c == '\r' || c == '\n')
            return lineStart;
        return c != '\0' && isTokenChar(c) ? inMethod : -1;
    case inMethod:
        if (c == ' ')
            return targetStart;
        return c != '\0' && isTokenChar(c) ? inMethod : -1;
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

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.chop(1);
    return text;
}

bool equalsNoCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether the comma-separated list `value` names `token`.
bool listHas(QByteArrayView value, QByteArrayView token)
{
    while (!value.isEmpty()) {
        const qsizetype comma = value.indexOf(',');
        if (equalsNoCase(trimmed(comma < 0 ? value : value.first(comma)), token))
            return true;
        if (comma < 0)
            break;
        value = value.sliced(comma + 1);
    }
    return false;
}

// A decimal length of at most 15 digits: anything longer is no length a client could send.
std::optional<qint64> decimalLength(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<qint64> chunkLength(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    const QByteArrayView digits = trimmed(extension < 0 ? line : line.first(extension));
    if (digits.isEmpty() || digits.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        int digit = 0;
        if (isDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

void HttpRequestParser::append(const char* data, qsizetype size)
{
    if (m_buffer.capacity() - m_buffer.size() < size) {
        // Grown to what is left and this read, the bytes handed out left behind: no more room
        // than that, unless a large request is still arriving, which grows as a vector grows.
        const qsizetype left = m_buffer.size() - m_start;
        const qsizetype needed = left + size;
        QByteArray grown;
        grown.reserve(needed <= 2 * keptBufferBytes ? needed : 2 * needed);
        grown.append(m_buffer.constData() + m_start, left);
        m_buffer = std::move(grown);
        m_pos -= m_start;
        m_methodEnd -= m_start;
        m_targetEnd -= m_start;
        m_start = 0;
    }
    m_buffer.append(data, size);
}

qint64 HttpRequestParser::heldBytes() const
{
    return m_buffer.capacity() + m_current.body.capacity() + m_current.method.capacity()
        + m_current.target.capacity() + m_headerCost;
}

bool HttpRequestParser::squeeze()
{
    const qsizetype unread = m_buffer.size() - m_start;
    // Copying what is left costs no more than a read, or than the room it frees; less room than
    // a few requests is not worth a copy.
    const qsizetype room = m_buffer.capacity() - unread;
    if (room < squeezedRoomBytes || (unread > keptBufferBytes && room < unread))
        return false;
    m_buffer = unread > 0 ? QByteArray(m_buffer.constData() + m_start, unread) : QByteArray();
    m_pos -= m_start;
    m_methodEnd -= m_start;
    m_targetEnd -= m_start;
    m_start = 0;
    return true;
}

void HttpRequestParser::releaseIfIdle()
{
    if (hasPartialRequest() || hasUnreadBytes() || m_buffer.capacity() == 0)
        return;
    m_buffer = QByteArray();
    m_start = m_pos = 0;
    m_methodEnd = m_targetEnd = 0;
}

qint64 HttpRequestParser::unfinishedBytes() const
{
    return m_headBytes + m_headerCost + (m_buffer.size() - m_start) + m_current.body.size();
}

std::optional<qint64> HttpRequestParser::announcedBodyLength() const
{
    if (m_state == State::body)
        return m_bodyLength;
    return std::nullopt;
}

HttpRequestParser::Result HttpRequestParser::next(HttpRequest& request)
{
    const Result result = scan();
    if (result == Result::request) {
        request = std::move(m_current);
        reset();
    }
    return result;
}

void HttpRequestParser::reset()
{
    m_current = HttpRequest();
    m_state = State::requestLine;
    m_lineState = lineStart;
    m_headBytes = 0;
    m_headerLines = 0;
    m_headerCost = 0;
    m_trailerBytes = 0;
    m_bodyLength = 0;
    m_expectContinue = false;
    m_complete = false;
    if (m_start == m_buffer.size()) {
        if (m_buffer.capacity() > keptBufferBytes)
            m_buffer = QByteArray();
        else
            m_buffer.resize(0);
        m_start = m_pos = 0;
    }
}

std::optional<QByteArrayView> HttpRequestParser::takeLine()
{
    const char* begin = m_buffer.constData() + m_pos;
    const auto* end
        = static_cast<const char*>(std::memchr(begin, '\n', size_t(m_buffer.size() - m_pos)));
    if (!end)
        return std::nullopt;
    m_pos = end - m_buffer.constData() + 1;
    QByteArrayView line(begin, end);
    if (!line.isEmpty() && line.back() == '\r')
        line.chop(1);
    return line;
}

HttpRequestParser::Result HttpRequestParser::tooLarge()
{
    m_tooLarge = true;
    return Result::headTooLarge;
}

HttpRequestParser::Result HttpRequestParser::scan()
{
    // Once over its bound, a head is not read on: what followed it cannot be told apart.
    if (m_tooLarge)
        return Result::headTooLarge;
    while (!m_complete) {
        switch (m_state) {
        case State::requestLine:
            if (!scanRequestLine())
                return Result::invalid;
            if (m_headerLines > m_maxHeaderLines)
                return tooLarge();
            if (m_state == State::requestLine)
                return m_pos - m_start >= m_maxHeadBytes ? tooLarge() : Result::incomplete;
            break;
        case State::headers: {
            // Whether the head passes its bound is decided by the same bytes however they
            // were split: a line still arriving that is already past it, or one that ended past
            // it.
            const std::optional<QByteArrayView> line = takeLine();
            if (!line)
                return m_buffer.size() - m_start > m_maxHeadBytes ? tooLarge() : Result::incomplete;
            if (m_pos - m_start > m_maxHeadBytes)
                return tooLarge();
            if (line->isEmpty()) {
                if (!finishHead())
                    return Result::invalid;
            } else {
                if (++m_headerLines > m_maxHeaderLines)
                    return tooLarge();
                takeHeader(line->begin(), line->end());
            }
            break;
        }
        case State::body:
            if (m_buffer.size() - m_start < m_bodyLength)
                return Result::incomplete;
            m_current.body = m_buffer.mid(m_start, m_bodyLength);
            m_start += m_bodyLength;
            m_pos = m_start;
            m_complete = true;
            break;
        case State::chunkSize: {
            // A size line as long as a whole head is no size; left to grow, each read would
            // search it again from its start.
            const qsizetype lineStart = m_pos;
            const std::optional<QByteArrayView> line = takeLine();
            if (!line)
                return m_buffer.size() - m_pos > m_maxHeadBytes ? Result::invalid
                                                                : Result::incomplete;
            if (m_pos - lineStart > m_maxHeadBytes)
                return Result::invalid;
            const std::optional<qint64> length = chunkLength(*line);
            if (!length)
                return Result::invalid;
            m_start = m_pos;
            m_bodyLength = *length;
            m_state = *length == 0 ? State::trailers : State::chunkData;
            break;
        }
        case State::chunkData: {
            const qint64 available = std::min<qint64>(m_buffer.size() - m_start, m_bodyLength);
            if (available == 0)
                return Result::incomplete;
            m_current.body.append(m_buffer.constData() + m_start, available);
            m_start += available;
            m_pos = m_start;
            m_bodyLength -= available;
            if (m_bodyLength == 0)
                m_state = State::chunkEnd;
            break;
        }
        case State::chunkEnd: {
            const std::optional<QByteArrayView> line = takeLine();
            if (!line)
                return m_buffer.size() - m_pos > m_maxHeadBytes ? Result::invalid
                                                                : Result::incomplete;
            if (!line->isEmpty())
                return Result::invalid;
            m_start = m_pos;
            m_state = State::chunkSize;
            break;
        }
        case State::trailers: {
            // Not kept, but held to the head's bounds: they are a head after the body.
            const std::optional<QByteArrayView> line = takeLine();
            if (!line)
                return m_trailerBytes + (m_buffer.size() - m_start) > m_maxHeadBytes
                    ? tooLarge()
                    : Result::incomplete;
            m_trailerBytes += m_pos - m_start;
            m_start = m_pos;
            if (m_trailerBytes > m_maxHeadBytes)
                return tooLarge();
            if (line->isEmpty())
                m_complete = true;
            else if (++m_headerLines > m_maxHeaderLines)
                return tooLarge();
            break;
        }
        }
    }
    return Result::request;
}

bool HttpRequestParser::scanRequestLine()
{
    const char* data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    // Read no further than a head may reach.
    while (m_pos < size && m_pos - m_start < m_maxHeadBytes) {
        const char c = data[m_pos++];
        const int next = nextLineState(m_lineState, c);
        if (next < 0)
            return false;
        if (next == lineStart) {
            m_start = m_pos; // blank lines before the request are no part of it
        } else if (next == targetStart) {
            m_methodEnd = m_pos - 1;
        } else if (next == versionText && m_lineState == inTarget) {
            m_targetEnd = m_pos - 1;
        }
        m_lineState = next;
        if (next == lineDone) {
            m_current.method = QByteArray(data + m_start, m_methodEnd - m_start);
            m_current.target = QByteArray(data + m_methodEnd + 1, m_targetEnd - (m_methodEnd + 1));
            const qsizetype version = m_targetEnd + 1 + 5; // past "HTTP/"
            m_current.versionMajor = data[version] - '0';
            m_current.versionMinor = data[version + 2] - '0';
            // Each item of the query is kept as a pair, as a header is: counted as a header line.
            if (m_current.target.contains('?')) {
                m_headerLines = int(std::min<qsizetype>(
                    m_current.target.count('&') + 1, qsizetype(m_maxHeaderLines) + 1));
                m_headerCost = qint64(m_current.target.count('&') + 1) * headerBookkeepingBytes;
            }
            m_state = State::headers;
            return true;
        }
    }
    return true;
}

void HttpRequestParser::takeHeader(const char* begin, const char* end)
{
    const QByteArrayView line(begin, end);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArrayView name = trimmed(line.first(colon));
    if (name.isEmpty())
        return;
    const QByteArrayView value = trimmed(line.sliced(colon + 1));
    m_headerCost += name.size() + value.size() + headerBookkeepingBytes;
    m_current.headers.append({name.toByteArray(), value.toByteArray()});
}

bool HttpRequestParser::finishHead()
{
    m_headBytes = m_pos - m_start;
    m_start = m_pos;
    m_headerLines = 0; // the trailers, if any, count afresh
    bool chunked = false;
    bool transferEncoded = false;
    std::optional<qint64> length;
    bool close = false;
    bool keepAlive = false;
    bool upgrade = false;
    for (const auto& [name, value] : std::as_const(m_current.headers)) {
        if (equalsNoCase(name, "content-length")) {
            const std::optional<qint64> announced = decimalLength(value);
            // Two lengths that disagree leave no way to tell where the next request starts.
            if (announced && length && *announced != *length)
                return false;
            if (announced)
                length = announced;
        } else if (equalsNoCase(name, "transfer-encoding")) {
            transferEncoded = true;
            chunked = listHas(value, "chunked");
        } else if (equalsNoCase(name, "connection")) {
            close = close || listHas(value, "close");
            keepAlive = keepAlive || listHas(value, "keep-alive");
        } else if (equalsNoCase(name, "upgrade")) {
            upgrade = listHas(value, "websocket");
        } else if (equalsNoCase(name, "expect")) {
            m_expectContinue = equalsNoCase(value, "100-continue");
        }
    }
    // A body in an encoding other than chunks has no end that can be found.
    if (transferEncoded && !chunked)
        return false;
    const bool http11 = m_current.versionMajor > 1
        || (m_current.versionMajor == 1 && m_current.versionMinor >= 1);
    m_current.keepAlive = http11 ? !close : keepAlive && !close;
    m_current.websocketUpgrade = upgrade;
    if (chunked) {
        m_state = State::chunkSize;
    } else if (length && *length > 0) {
        m_state = State::body;
        m_bodyLength = *length;
    } else {
        m_complete = true;
        m_state = State::body;
        m_bodyLength = 0;
    }
    return true;
}

} // namespace service
