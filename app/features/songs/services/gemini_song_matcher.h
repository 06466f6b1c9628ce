#pragma once

#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class ApiClient;

// The service's answer on which song sung text comes from.
struct SongMatchReply {
    std::optional<QString> anchorLine = std::nullopt;
    // 0 to 1.
    double confidence = 0;
    std::optional<QString> songTitle = std::nullopt;

    bool operator==(const SongMatchReply&) const = default;
};

// Asks the service which song a transcript quotes: the second opinion of song detection when
// the library's own index gives no decision.
class GeminiSongMatcher {
public:
    static constexpr auto kPath = "/api/v1/detect-song-gemini";
    static constexpr int kTimeoutMs = 5000;

    explicit GeminiSongMatcher(ApiClient& client);
    virtual ~GeminiSongMatcher() = default;

    // POST {"transcript"}. Never throws: every failure is logged and answered as a miss (no
    // anchor line, confidence 0, no title).
    virtual QCoro::Task<SongMatchReply> identify(QString transcript);

private:
    ApiClient* m_client;
};

extern const ObjectProvider<GeminiSongMatcher> geminiSongMatcherProvider;
