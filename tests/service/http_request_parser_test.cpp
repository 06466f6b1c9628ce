/*
 * Exercises the incremental HTTP request parser: bytes go in through append in pieces of varying
 * size, and next is called until it stops handing out requests. The result that ends such a run
 * tells whether more bytes are needed or the parser has given up. The first three tests use the
 * parse helper, which does this feeding and draining; the later ones hold a parser of their own,
 * to look at its state or to give it small bounds.
 */
#include "service/http/http_request_parser.h"

#include <gtest/gtest.h>

using service::HttpRequest;
using service::HttpRequestParser;
using Result = HttpRequestParser::Result;

namespace {

// Requests stand in the order they completed. Those finished before a refusal stay in the list
// when invalid is set, so a test of refused input has to look at both fields.
struct Parsed {
    std::vector<HttpRequest> requests;
    bool invalid = false;
};

// Feeds `bytes` in pieces of `step` bytes (0: all at once), taking every request as it completes.
Parsed parse(const QByteArray& bytes, qsizetype step = 0)
{
    HttpRequestParser parser;
    Parsed parsed;
    // With nothing to feed, the step becomes 1, the loop below does not run, and the outcome is no
    // requests and not invalid.
    if (step <= 0)
        step = std::max<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size() && !parsed.invalid; at += step) {
        // The last piece is cut to what is left: 10 bytes in steps of 7 go in as 7 and then 3.
        parser.append(bytes.constData() + at, std::min(step, bytes.size() - at));
        HttpRequest request;
        Result result;
        // One append can complete several requests, so next is asked again until it returns
        // something other than a request.
        while ((result = parser.next(request)) == Result::request)
            parsed.requests.push_back(std::move(request));
        // Only Result::invalid ends the feeding. A headTooLarge would leave the flag false, which
        // is why the bounds test below runs its own loop.
        parsed.invalid = result == Result::invalid;
    }
    return parsed;
}

// The first header whose name matches, whatever its case, wins, so a repeated header shows only
// its first value. A missing header gives an empty array, as an empty value would.
QByteArray headerOf(const HttpRequest& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

TEST(HttpRequestParser, ReadsRequestsHoweverTheirBytesAreSplit)
{
    // A blank line, a POST with a counted body, a GET with bare line feeds, and a chunked PUT. In
    // the last, size 3 gives "abc" with the extension after the semicolon ignored, hexadecimal A
    // gives the ten digits, and 0 ends the data, leaving a body of 13 bytes; the trailer is not
    // part of it.
    const QByteArray bytes
        = "\r\nPOST /api/v1/x?a=1 HTTP/1.1\r\nHost: h\r\nContent-Type:  text/plain \r\n"
          "Content-Length: 5\r\n\r\nhello"
          "GET /b HTTP/1.1\nX-Y: z\n\n"
          "PUT /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
          "3;ext=1\r\nabc\r\nA\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n";
    // Step 0 puts all three requests into one append, while step 1 also splits every line ending
    // and chunk size.
    for (const qsizetype step : {0, 1, 2, 7, 64}) {
        SCOPED_TRACE(step);
        const Parsed parsed = parse(bytes, step);
        ASSERT_FALSE(parsed.invalid);
        ASSERT_EQ(parsed.requests.size(), 3u);
        const HttpRequest& post = parsed.requests[0];
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.target, "/api/v1/x?a=1");
        // The value is sent with two blanks before it and one after it, and all of them must be
        // gone.
        EXPECT_EQ(headerOf(post, "content-type"), "text/plain");
        EXPECT_EQ(post.body, "hello");
        EXPECT_EQ(parsed.requests[1].target, "/b");
        EXPECT_EQ(headerOf(parsed.requests[1], "x-y"), "z");
        EXPECT_TRUE(parsed.requests[1].body.isEmpty());
        EXPECT_EQ(parsed.requests[2].body, "abc0123456789");
    }
}

TEST(HttpRequestParser, KeepAliveFollowsTheVersionAndConnectionHeader)
{
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless told to stay open. The
    // header is a list compared without regard to case, and close wins when both words are in it.
    const struct {
        const char* head;
        bool keepAlive;
        bool upgrade;
    } cases[] = {
        {"GET / HTTP/1.1\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n", false, false},
        {"GET / HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n", false, false},
        {"GET / HTTP/1.0\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n", true, false},
        {"GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        // Each head in the table stops after its last line, so the added line ending forms the
        // empty line that completes it.
        const Parsed parsed = parse(QByteArray(c.head) + "\r\n");
        ASSERT_EQ(parsed.requests.size(), 1u);
        EXPECT_EQ(parsed.requests[0].keepAlive, c.keepAlive);
        EXPECT_EQ(parsed.requests[0].websocketUpgrade, c.upgrade);
    }
}

TEST(HttpRequestParser, RefusesWhatIsNotHttp)
{
    // ok: the head is taken (possibly without a body); otherwise the parser gives up.
    const struct {
        const char* name;
        // The row with the nul byte passes its length, 1 + 14 + 4 = 19, because a QByteArray built
        // from the bare literal would end at the nul and be empty.
        QByteArray bytes;
        bool ok;
    } cases[] = {
        {"nul byte", QByteArray("\0GET / HTTP/1.1\r\n\r\n", 19), false},
        {"no target", "GET\r\n\r\n", false},
        {"no version", "GET /\r\n\r\n", false},
        {"lower-case version", "GET / http/1.1\r\n\r\n", false},
        {"two blanks", "GET  / HTTP/1.1\r\n\r\n", false},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
        {"chunk without its end",
            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false},
        {"overlong chunk size",
            "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n", false},
        {"unknown transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", false},
        {"lengths that disagree",
            "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false},
        {"header without a colon", "GET / HTTP/1.1\r\nno colon\r\n\r\n", true},
        {"letters as length", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", true},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", true},
        {"other version", "PRI * HTTP/2.0\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parse(c.bytes);
        EXPECT_EQ(parsed.invalid, !c.ok);
        // Refused input must not yield a request either: with lengths 1 and 2, the body "ab" is
        // not cut at one of them and handed out.
        EXPECT_EQ(parsed.requests.size(), c.ok ? 1u : 0u);
    }
}

TEST(HttpRequestParser, TellsWhatTheUnfinishedRequestHolds)
{
    HttpRequestParser parser;
    EXPECT_FALSE(parser.hasPartialRequest());
    parser.append("\r\n", 2); // blank lines before a request are no part of it
    HttpRequest request;
    EXPECT_EQ(parser.next(request), Result::incomplete);
    EXPECT_FALSE(parser.hasPartialRequest());

    const QByteArray head = "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n";
    // Five bytes, "POST ", begin a request but do not finish its head, so there is a partial
    // request and no body yet.
    parser.append(head.constData(), 5);
    EXPECT_EQ(parser.next(request), Result::incomplete);
    EXPECT_TRUE(parser.hasPartialRequest());
    EXPECT_FALSE(parser.inBody());
    parser.append(head.constData() + 5, head.size() - 5);
    parser.append("abcd", 4);
    EXPECT_EQ(parser.next(request), Result::incomplete);
    EXPECT_TRUE(parser.inBody());
    EXPECT_TRUE(parser.expectsContinue());
    EXPECT_EQ(parser.announcedBodyLength(), 10);
    // The headers count at what they cost as kept, not at their bytes on the wire.
    EXPECT_EQ(parser.unfinishedBytes(),
        head.size() + 4 + 34 + 2 * HttpRequestParser::headerBookkeepingBytes);

    // Six of these bytes complete the ten of the body. The other three, "GET", must stay behind as
    // the start of the next request.
    parser.append("efghijGET", 9);
    EXPECT_EQ(parser.next(request), Result::request);
    EXPECT_EQ(request.body, "abcdefghij");
    EXPECT_EQ(parser.next(request), Result::incomplete);
    EXPECT_FALSE(parser.inBody());
    EXPECT_TRUE(parser.hasPartialRequest());
    EXPECT_EQ(parser.unfinishedBytes(), 3);
}

TEST(HttpRequestParser, GivesBackTheRoomOfALargeRequestOnceItIsHandedOut)
{
    // Whether the next request came with the large one or after it.
    for (const bool together : {true, false}) {
        SCOPED_TRACE(together ? "sent together" : "sent after");
        HttpRequestParser parser;
        const QByteArray body(4 * 1024 * 1024, 'b');
        const QByteArray large
            = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        const QByteArray next = "GET /next HTTP/1.1\r\n\r\n";
        parser.append(large.constData(), large.size());
        // 4 MiB go in as 128 pieces of 32 KiB. The body size has to stay a multiple of the piece,
        // since the last one is not cut short.
        for (qsizetype at = 0; at < body.size(); at += 32 * 1024)
            parser.append(body.constData() + at, 32 * 1024);
        // Sent together, the small request lies right behind the large body, so giving back the
        // room must not lose its bytes.
        if (together)
            parser.append(next.constData(), next.size());
        HttpRequest request;
        ASSERT_EQ(parser.next(request), Result::request);
        EXPECT_EQ(request.body.size(), body.size());
        if (!together)
            parser.append(next.constData(), next.size());
        ASSERT_EQ(parser.next(request), Result::request);
        EXPECT_EQ(request.target, "/next");
        EXPECT_LE(parser.allocatedBytes(), HttpRequestParser::keptBufferBytes);
    }
}

TEST(HttpRequestParser, HoldsHeadsAndTrailersToTheirBounds)
{
    // A head of at most 256 bytes in at most 4 header lines. `taken`: the request is read;
    // otherwise the parser gives up with `refusal`.
    const QByteArray lines4 = "a: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n";
    const QByteArray chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The byte bound counts the whole head with its empty line: 16 for the request line, 3 for "x:
    // ", 233 for the value and 4 for the line endings make 256. Trailers have a line count of
    // their own, as four are taken after a head that already has one header.
    const struct {
        const char* name;
        QByteArray bytes;
        bool taken;
        Result refusal;
    } cases[] = {
        {"lines up to the bound", "GET / HTTP/1.1\r\n" + lines4 + "\r\n", true, Result::request},
        {"one line more", "GET / HTTP/1.1\r\n" + lines4 + "e:\r\n\r\n", false,
            Result::headTooLarge},
        {"a head of 256 bytes", "GET / HTTP/1.1\r\nx: " + QByteArray(233, 'x') + "\r\n\r\n", true,
            Result::request},
        {"a head of 257 bytes", "GET / HTTP/1.1\r\nx: " + QByteArray(234, 'x') + "\r\n\r\n", false,
            Result::headTooLarge},
        {"a head that never ends", "GET / HTTP/1.1\r\nx: " + QByteArray(300, 'x'), false,
            Result::headTooLarge},
        {"a request line that never ends", "GET /" + QByteArray(300, 'x'), false,
            Result::headTooLarge},
        // Each item of a query is kept as a header is.
        {"query items and lines up to the bound", "GET /?a&b HTTP/1.1\r\na: 1\r\nb: 2\r\n\r\n",
            true, Result::request},
        {"one query item more", "GET /?a&b&c HTTP/1.1\r\na: 1\r\nb: 2\r\n\r\n", false,
            Result::headTooLarge},
        {"a query of more items than lines", "GET /?a&b&c&d&e HTTP/1.1\r\n\r\n", false,
            Result::headTooLarge},
        {"trailers within the bounds", chunked + "1\r\na\r\n0\r\n" + lines4 + "\r\n", true,
            Result::request},
        {"a trailer line too many", chunked + "1\r\na\r\n0\r\n" + lines4 + "e:\r\n\r\n", false,
            Result::headTooLarge},
        {"trailers past the bytes", chunked + "0\r\nx: " + QByteArray(300, 'x') + "\r\n\r\n", false,
            Result::headTooLarge},
        {"a chunk size line as long as a head",
            chunked + "1;" + QByteArray(300, 'x') + "\r\na\r\n0\r\n\r\n", false, Result::invalid},
    };
    for (const auto& c : cases) {
        // Refusals must not depend on the split, nor wait for an end of the head that never comes.
        for (const qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            SCOPED_TRACE(testing::Message() << c.name << ", in pieces of " << step);
            HttpRequestParser parser(256, 4);
            const qsizetype piece = step > 0 ? step : c.bytes.size();
            Result result = Result::incomplete;
            int taken = 0;
            for (qsizetype at = 0; at < c.bytes.size(); at += piece) {
                parser.append(c.bytes.constData() + at, std::min(piece, c.bytes.size() - at));
                HttpRequest request;
                while ((result = parser.next(request)) == Result::request)
                    ++taken;
                if (result == Result::invalid || result == Result::headTooLarge)
                    break;
            }
            EXPECT_EQ(taken, c.taken ? 1 : 0);
            // For rows that are taken, the refusal column is only a filler and is not compared.
            if (!c.taken)
                EXPECT_EQ(result, c.refusal);
            if (result == Result::headTooLarge) {
                HttpRequest request;
                EXPECT_EQ(parser.next(request), Result::headTooLarge) << "the refusal stays";
            }
        }
    }
}

} // namespace
