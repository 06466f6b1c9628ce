/*
 * Builds the requests for studio material and transcripts, awaits the API client and turns the
 * JSON replies into models. Replies are checked in two steps: the outer member here, the inner
 * ones in the models' fromJson(). The providers at the end hand out the repository and load the
 * transcript list through it.
 */
#include "features/studio/data/studio_repository.h"

#include "core/json/json_strict.h"
#include "core/json/ordered_json.h"
#include "core/services/api_client_provider.h"
#include "platform/state/ref.h"

#include <QJsonArray>

namespace {

// Sorts the failure into missing or wrong kind, so the callers need only one check before they
// throw.
[[noreturn]] void wrongMember(
    const QString& key, json::strict::Kind expected, const QJsonValue& value)
{
    using Problem = json::strict::MemberException::Problem;
    throw json::strict::MemberException(key, expected,
        json::strict::isAbsent(value) ? Problem::missing : Problem::wrongKind, value.type());
}

} // namespace

// The arguments are taken by value because a coroutine keeps such copies in its frame, where they
// outlive the caller's own.
QCoro::Task<StudioGeneration> StudioRepository::generate(
    StudioPanel panel, std::optional<StudioParams> params, QStringList sessionIds)
{
    OrderedJson ids = OrderedJson::array();
    for (const QString& id : sessionIds)
        ids.append(id);
    OrderedJson body = OrderedJson::object();
    body.insert(QStringLiteral("session_ids"), std::move(ids));
    body.insert(QStringLiteral("panel"), panel.slug());
    // An empty list is treated like no list: the member is left out rather than sent as {}.
    if (params && !params->empty()) {
        OrderedJson members = OrderedJson::object();
        for (const auto& [name, value] : *params)
            members.insert(name, value);
        body.insert(QStringLiteral("params"), std::move(members));
    }
    const QJsonObject reply = co_await m_api.postOrdered(
        QStringLiteral("/api/v1/studio/generations"), body, kGenerateTimeout);
    const QJsonValue generation = reply.value(u"generation");
    // A missing generation fails as much as one of the wrong kind, since there is nothing to
    // return without it.
    if (!generation.isObject())
        wrongMember(QStringLiteral("generation"), json::strict::Kind::object, generation);
    co_return StudioGeneration::fromJson(generation.toObject());
}

QCoro::Task<QList<StudioTranscript>> StudioRepository::listTranscripts()
{
    const QJsonObject reply = co_await m_api.get(QStringLiteral("/api/v1/studio/transcripts"));
    const QJsonValue list = reply.value(u"transcripts");
    QList<StudioTranscript> transcripts;
    // Unlike a missing generation, a missing list is a valid reply and means no transcripts.
    if (json::strict::isAbsent(list))
        co_return transcripts;
    if (!list.isArray())
        wrongMember(QStringLiteral("transcripts"), json::strict::Kind::list, list);
    for (const QJsonValue& element : list.toArray()) {
        // Elements that are not objects are skipped, but an object that fromJson() rejects throws
        // and fails the whole list.
        if (element.isObject())
            transcripts.append(StudioTranscript::fromJson(element.toObject()));
    }
    co_return transcripts;
}

const ObjectProvider<StudioRepository> studioRepositoryProvider {"studioRepositoryProvider",
    [](Ref& ref) { return std::make_unique<StudioRepository>(ref.read(apiClientProvider)); }};

namespace {

QCoro::Task<QList<StudioTranscript>> loadTranscripts(Ref& ref)
{
    // Taken before the first suspension: the Ref goes with the holder.
    StudioRepository& repository = ref.read(studioRepositoryProvider);
    co_return co_await repository.listTranscripts();
}

} // namespace

const AsyncProvider<QList<StudioTranscript>> studioTranscriptsProvider {
    "studioTranscriptsProvider", AutoDispose {}, asyncRecipe(&loadTranscripts)};
