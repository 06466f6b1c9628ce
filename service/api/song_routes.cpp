#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/songs/hymn_corpus.h"

#include <QJsonArray>
#include <algorithm>
#include <memory>

namespace service {
namespace {

// A sung passage is a few lines; anything longer is not what the program sends.
constexpr qsizetype kMaxTranscriptLength = 4000;
constexpr qint64 kMaxSongBodyBytes = 16 * 1024;

QString transcriptOf(const ApiRequest& request)
{
    const QJsonValue value = request.json.value(QStringLiteral("transcript"));
    if (!value.isString()) {
        const QString message = QStringLiteral("The transcript field is required.");
        throw ApiError(HttpStatus::UnprocessableEntity, message,
            QJsonObject {{QStringLiteral("errors"),
                QJsonObject {{QStringLiteral("transcript"), QJsonArray {message}}}}});
    }
    const QString transcript = value.toString();
    if (transcript.size() > kMaxTranscriptLength) {
        throw ApiError(HttpStatus::PayloadTooLarge,
            QStringLiteral("The transcript must not be greater than %1 characters.")
                .arg(kMaxTranscriptLength));
    }
    return transcript;
}

} // namespace

// The song-detection stand-in (local): matches the transcript against the service's own corpus
// of public-domain hymns, never against anyone's library.
void registerSongRoutes(ApiRouter& router, ServiceContext& context)
{
    // The route owns the corpus; the context points at it for the service's owner (tests add
    // songs through it).
    auto corpus = std::make_shared<HymnCorpus>();
    context.hymns = corpus.get();
    router.add(
        HttpMethod::Post, QStringLiteral("/api/v1/detect-song-gemini"), RouteAuth::Bearer,
        [corpus](const ApiRequest& request) {
            const QString transcript = transcriptOf(request);
            const HymnMatch match = corpus->match(transcript);
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("confidence"), match.confidence},
                {QStringLiteral("anchor_line"),
                    match.anchorLine ? QJsonValue(*match.anchorLine) : QJsonValue()},
                {QStringLiteral("song_title"),
                    match.songTitle ? QJsonValue(*match.songTitle) : QJsonValue()},
                {QStringLiteral("source"), QStringLiteral("local")},
            });
        },
        // Never above the service's own limit, which the connection guard enforces.
        RouteOptions {.maxBodyBytes = std::min(kMaxSongBodyBytes, router.maxBodyBytes())});
}

} // namespace service
