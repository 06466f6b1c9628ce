#include "service/api/api_router.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace service;

namespace {

ApiRequest request(
    HttpMethod method, const QString& path, QByteArray body = {}, QByteArray authorization = {})
{
    ApiRequest r;
    r.method = method;
    r.methodText = methodName(method);
    r.path = path;
    if (!body.isEmpty())
        r.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    r.body = std::move(body);
    if (!authorization.isEmpty())
        r.headers.append({"Authorization", authorization});
    return r;
}

QJsonObject bodyOf(const ApiResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// Answers with which route ran and the parameters it saw.
ApiRouter::Handler named(const QString& name)
{
    return [name](const ApiRequest& r) {
        QJsonObject params;
        for (auto it = r.params.begin(); it != r.params.end(); ++it)
            params.insert(it.key(), it.value());
        return ApiResponse::json(QJsonObject {{"route", name}, {"params", params}});
    };
}

TEST(ApiRouter, MatchesLiteralsBeforeParametersAndDecodesThem)
{
    ApiRouter router;
    router.add(HttpMethod::Get, "/api/v1/notes/{id}", RouteAuth::Public, named("show"));
    router.add(HttpMethod::Get, "/api/v1/notes/search", RouteAuth::Public, named("search"));
    router.add(
        HttpMethod::Get, "/api/v1/notes/{id}/blocks/{block}", RouteAuth::Public, named("block"));
    router.add(HttpMethod::Get, "/api/v1/{kind}/recent", RouteAuth::Public, named("recent"));
    router.add(HttpMethod::Get, "/api/v1/notes/recent", RouteAuth::Public, named("notes-recent"));

    const struct {
        const char* path;
        const char* route;
        QJsonObject params;
    } cases[] = {
        {"/api/v1/notes/42", "show", {{"id", "42"}}},
        {"/api/v1/notes/42/", "show", {{"id", "42"}}},
        {"/api/v1/notes/search", "search", {}},
        {"/api/v1/notes/a%20b%2Fc", "show", {{"id", "a b/c"}}},
        {"/api/v1/notes/7/blocks/x", "block", {{"id", "7"}, {"block", "x"}}},
        {"/api/v1/notes/recent", "notes-recent", {}},
        {"/api/v1/songs/recent", "recent", {{"kind", "songs"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ApiResponse response = router.dispatch(request(HttpMethod::Get, c.path));
        ASSERT_EQ(response.status, HttpStatus::Ok);
        EXPECT_EQ(bodyOf(response)["route"].toString(), c.route);
        EXPECT_EQ(bodyOf(response)["params"].toObject(), c.params);
    }

    for (const char* path : {"/api/v1/notes", "/api/v1/notes//blocks/x", "/api/v1/notes/1/2"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(router.dispatch(request(HttpMethod::Get, path)).status, HttpStatus::NotFound);
    }
}

TEST(ApiRouter, RegisteringARouteTwiceIsAProgrammingError)
{
    ApiRouter router;
    router.add(HttpMethod::Get, "/api/v1/a", RouteAuth::Public, named("a"));
    router.add(HttpMethod::Post, "/api/v1/a", RouteAuth::Public, named("a"));
    EXPECT_THROW(
        router.add(HttpMethod::Get, "/api/v1/a", RouteAuth::Bearer, named("b")), std::logic_error);
}

TEST(ApiRouter, ListsTheAllowedMethodsOn405)
{
    ApiRouter router;
    router.add(HttpMethod::Post, "/api/v1/items/{id}", RouteAuth::Public, named("post"));
    router.add(HttpMethod::Delete, "/api/v1/items/{id}", RouteAuth::Public, named("delete"));
    const ApiResponse response = router.dispatch(request(HttpMethod::Get, "/api/v1/items/3"));
    EXPECT_EQ(response.status, HttpStatus::MethodNotAllowed);
    ASSERT_EQ(response.headers.size(), 1);
    EXPECT_EQ(response.headers[0].second, "DELETE, POST");
}

TEST(ApiRouter, BearerRoutesSeeTheTokensOwner)
{
    ApiRouter router;
    router.setTokenResolver([](QStringView token) -> std::optional<TokenOwner> {
        if (token == u"good")
            return TokenOwner {.tokenId = 5, .userId = 9};
        return std::nullopt;
    });
    int calls = 0;
    router.add(HttpMethod::Get, "/api/v1/me", RouteAuth::Bearer, [&](const ApiRequest& r) {
        ++calls;
        return ApiResponse::json(QJsonObject {{"user", r.userId}, {"token", r.tokenId}});
    });
    router.add(HttpMethod::Get, "/api/v1/open", RouteAuth::Public, [](const ApiRequest& r) {
        return ApiResponse::json(QJsonObject {{"user", r.userId}});
    });

    const ApiResponse accepted
        = router.dispatch(request(HttpMethod::Get, "/api/v1/me", {}, "Bearer good"));
    EXPECT_EQ(accepted.status, HttpStatus::Ok);
    EXPECT_EQ(bodyOf(accepted), (QJsonObject {{"user", 9}, {"token", 5}}));

    const ApiResponse rejected
        = router.dispatch(request(HttpMethod::Get, "/api/v1/me", {}, "Bearer bad"));
    EXPECT_EQ(rejected.status, HttpStatus::Unauthorized);
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(bodyOf(router.dispatch(request(HttpMethod::Get, "/api/v1/open", {}, "Bearer good"))),
        (QJsonObject {{"user", 9}}));
    EXPECT_EQ(bodyOf(router.dispatch(request(HttpMethod::Get, "/api/v1/open", {}, "Bearer bad"))),
        (QJsonObject {{"user", 0}}));
}

TEST(ApiRouter, HandlerFailuresBecomeErrorReplies)
{
    ApiRouter router;
    router.add(HttpMethod::Post, "/api/v1/invalid", RouteAuth::Public,
        [](const ApiRequest&) -> ApiResponse {
            throw ApiError(HttpStatus::UnprocessableEntity, "The name field is required.",
                QJsonObject {{"errors", QJsonObject {{"name", "required"}}}});
        });
    router.add(HttpMethod::Post, "/api/v1/broken", RouteAuth::Public,
        [](const ApiRequest&) -> ApiResponse { throw std::runtime_error("disk on fire"); });

    const ApiResponse invalid = router.dispatch(request(HttpMethod::Post, "/api/v1/invalid"));
    EXPECT_EQ(invalid.status, HttpStatus::UnprocessableEntity);
    EXPECT_EQ(bodyOf(invalid),
        (QJsonObject {{"message", "The name field is required."},
            {"errors", QJsonObject {{"name", "required"}}}}));

    const ApiResponse broken = router.dispatch(request(HttpMethod::Post, "/api/v1/broken"));
    EXPECT_EQ(broken.status, HttpStatus::InternalServerError);
    EXPECT_EQ(bodyOf(broken), (QJsonObject {{"message", "Server Error."}}));
}

TEST(ApiRouter, RawRoutesKeepTheirBodyAndTheirOwnLimit)
{
    ApiRouter router;
    router.setMaxBodyBytes(8);
    RouteOptions upload;
    upload.body = RouteBody::Raw;
    upload.maxBodyBytes = 64;
    upload.contentType = "application/octet-stream";
    router.add(
        HttpMethod::Post, "/api/v1/upload", RouteAuth::Public,
        [](const ApiRequest& r) {
            return ApiResponse::json(QJsonObject {{"size", r.body.size()}});
        },
        upload);
    router.add(HttpMethod::Post, "/api/v1/json", RouteAuth::Public, named("json"));

    EXPECT_EQ(router.largestBodyLimit(), 64);
    ApiRequest binary = request(HttpMethod::Post, "/api/v1/upload", QByteArray(40, '\x01'));
    binary.headers = {{"Content-Type", "application/octet-stream"}};
    const ApiResponse raw = router.dispatch(binary);
    EXPECT_EQ(raw.status, HttpStatus::Ok);
    EXPECT_EQ(bodyOf(raw)["size"].toInt(), 40);
    EXPECT_EQ(
        router.dispatch(request(HttpMethod::Post, "/api/v1/upload", QByteArray(65, 'x'))).status,
        HttpStatus::PayloadTooLarge);
    EXPECT_EQ(router.dispatch(request(HttpMethod::Post, "/api/v1/json", R"({"a":"long"})")).status,
        HttpStatus::PayloadTooLarge);
}

} // namespace
