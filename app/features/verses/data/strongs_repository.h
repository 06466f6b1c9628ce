#pragma once

#include "features/stage/models/strongs_entry.h"
#include "features/verses/models/verse_word_tag.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

class ApiClient;

// Strong's entries and a chapter's word tags from the service. A server error (5xx) is retried
// once after a short pause; every other failure reaches the caller at once. Made for each fetch
// around the one ApiClient.
class StrongsRepository {
public:
    static constexpr std::chrono::milliseconds kRetryDelay {200};

    explicit StrongsRepository(ApiClient& api, std::chrono::milliseconds retryDelay = kRetryDelay)
        : m_api(&api)
        , m_retryDelay(retryDelay)
    { }

    // Nothing when the service knows no such entry (404) or rejects the number (400).
    QCoro::Task<std::optional<StrongsEntry>> fetchEntry(const QString& strongsId) const;
    // The tags of every verse of one chapter, in one request. `book` is a canonical name.
    QCoro::Task<ChapterTags> fetchChapterTags(const QString& book, int chapter) const;

    QCoro::Task<QJsonObject> getWithRetry(const QString& path) const;

private:
    ApiClient* m_api;
    std::chrono::milliseconds m_retryDelay;
};
