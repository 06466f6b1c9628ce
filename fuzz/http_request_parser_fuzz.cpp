// The HTTP request parser on any bytes: the requests read must not depend on how the bytes were
// split across reads, and what it says it holds of an unfinished request must add up.
#include "service/http/http_request_parser.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using service::HttpRequest;
using service::HttpRequestParser;

struct Outcome {
    std::vector<HttpRequest> requests;
    bool invalid = false;
    bool tooLarge = false;
};

Outcome feed(const char* data, size_t size, size_t step)
{
    HttpRequestParser parser;
    Outcome outcome;
    for (size_t at = 0; at < size && !outcome.invalid; at += step) {
        const size_t piece = std::min(step, size - at);
        parser.append(data + at, qsizetype(piece));
        HttpRequest request;
        HttpRequestParser::Result result;
        while ((result = parser.next(request)) == HttpRequestParser::Result::request)
            outcome.requests.push_back(std::move(request));
        // A head past its bounds ends the connection just as bytes that are not HTTP do.
        outcome.invalid = result == HttpRequestParser::Result::invalid
            || result == HttpRequestParser::Result::headTooLarge;
        outcome.tooLarge = result == HttpRequestParser::Result::headTooLarge;
        if (!outcome.invalid && parser.unfinishedBytes() < 0)
            std::abort();
        if (parser.inBody() && !parser.hasPartialRequest())
            std::abort();
    }
    return outcome;
}

bool same(const HttpRequest& a, const HttpRequest& b)
{
    return a.method == b.method && a.target == b.target && a.versionMajor == b.versionMajor
        && a.versionMinor == b.versionMinor && a.headers == b.headers && a.body == b.body
        && a.keepAlive == b.keepAlive && a.websocketUpgrade == b.websocketUpgrade;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t step = 1 + data[0] % 17;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const Outcome whole = feed(bytes, size - 1, size);
    const Outcome pieces = feed(bytes, size - 1, step);
    if (whole.invalid != pieces.invalid || whole.tooLarge != pieces.tooLarge
        || whole.requests.size() != pieces.requests.size())
        std::abort();
    for (size_t i = 0; i < whole.requests.size(); ++i) {
        if (!same(whole.requests[i], pieces.requests[i]))
            std::abort();
    }
    return 0;
}
