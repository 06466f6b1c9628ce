/*
 * Sends sung text to the service and reads the JSON reply member by member, so a missing or
 * mistyped member becomes "no answer" instead of an error. The matcher keeps a bare pointer to its
 * ApiClient, which must therefore outlive it. The provider below builds the matcher on the client
 * that apiClientProvider gives.
 */
#include "features/songs/services/gemini_song_matcher.h"

#include "core/async/async.h"
#include "core/log/debug_log.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "platform/state/ref.h"

#include <QJsonObject>
#include <QtDebug>
#include <algorithm>
#include <cmath>

namespace {

std::optional<QString> trimmedText(const QJsonValue& value)
{
    // toString() gives an empty string for a value of another type, so a number, a null and "  "
    // all end as none.
    const QString text = value.toString().trimmed();
    if (!value.isString() || text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

GeminiSongMatcher::GeminiSongMatcher(ApiClient& client)
    : m_client(&client)
{ }

QCoro::Task<SongMatchReply> GeminiSongMatcher::identify(QString transcript)
{
    try {
        QJsonObject body {{QStringLiteral("transcript"), transcript}};
        const QJsonObject reply = co_await m_client->post(
            QString::fromLatin1(kPath), std::move(body), std::chrono::milliseconds(kTimeoutMs));
        SongMatchReply result;
        // A missing or non-numeric member counts as 0. NaN is tested first because std::clamp
        // would pass it through; 1.7 becomes 1.
        const double confidence = reply.value(QStringLiteral("confidence")).toDouble(0);
        result.confidence = std::isnan(confidence) ? 0.0 : std::clamp(confidence, 0.0, 1.0);
        result.anchorLine = trimmedText(reply.value(QStringLiteral("anchor_line")));
        result.songTitle = trimmedText(reply.value(QStringLiteral("song_title")));
        co_return result;
    } catch (...) {
        const QString error = describeException(std::current_exception());
        qDebug().noquote() << QLatin1String(LogArea::songs)
                + QStringLiteral("gemini match HTTP fail: ") + error;
        // C++ exceptions carry no stack; the line is kept so the log reads the same everywhere.
        qDebug().noquote() << QLatin1String(LogArea::songs) + QStringLiteral("stack: ");
    }
    co_return SongMatchReply {};
}

const ObjectProvider<GeminiSongMatcher> geminiSongMatcherProvider {"geminiSongMatcherProvider",
    [](Ref& ref) { return std::make_unique<GeminiSongMatcher>(ref.read(apiClientProvider)); }};
