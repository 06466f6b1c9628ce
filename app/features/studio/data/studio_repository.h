#pragma once

#include "core/services/api_client.h"
#include "features/studio/models/studio_models.h"
#include "platform/state/async_holder.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// The generation's params in the order they are sent ("days" is the only one today).
using StudioParams = std::vector<std::pair<QString, int>>;

// The studio's two calls of the service. Stateless: nothing is cached or retried here, and a
// failure (ApiException, TransportException, or a JsonFormatException for a reply of the wrong
// shape) reaches the caller unchanged.
class StudioRepository {
public:
    // Generating reads a whole transcript on the service's side.
    static constexpr ApiClient::Timeout kGenerateTimeout {60000};

    explicit StudioRepository(ApiClient& api)
        : m_api(api)
    { }

    // Sends {"session_ids", "panel", "params"} in that order; "params" only when present and not
    // empty. The ids go as given: the order of selection.
    QCoro::Task<StudioGeneration> generate(
        StudioPanel panel, std::optional<StudioParams> params, QStringList sessionIds);

    // The user's saved transcripts in the service's order (newest first).
    QCoro::Task<QList<StudioTranscript>> listTranscripts();

private:
    ApiClient& m_api;
};

extern const ObjectProvider<StudioRepository> studioRepositoryProvider;

// The transcripts pane's list: fetched when first watched, dropped when nothing watches it any
// more, fetched again when invalidated (the pane's retry).
extern const AsyncProvider<QList<StudioTranscript>> studioTranscriptsProvider;
