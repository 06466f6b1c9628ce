/*
 * Checks the route that sets a user's transcription engine, through real HTTP requests to a local
 * service. The fixture class sends the PUT with the user's token or a given one; the tests then
 * look at the reply and, for a stored value, at a separate GET of the user.
 */
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QNetworkAccessManager>

namespace {

class TranscriptionEngineRouteTest : public LocalServiceTest {
protected:
    // No token given means the fixture's own. An empty QString is still a value, so it goes out as
    // an empty token.
    HttpResult put(const QByteArray& body, std::optional<QString> token = std::nullopt)
    {
        return runTask(sendHttp(network, "PUT", url("/api/v1/user/transcription-engine"), body,
            jsonHeaders(token.value_or(this->token()))));
    }

    QNetworkAccessManager network;
};

} // namespace

TEST_F(TranscriptionEngineRouteTest, StoresAKnownEngineAndAnswersWithTheUser)
{
    const HttpResult saved = put(R"({"engine": "cloud1"})");
    ASSERT_EQ(saved.status, 200) << saved.body.toStdString();
    EXPECT_EQ(saved.json()["user"].toObject()["transcription_engine"], "cloud1");
    // Asks again, since the PUT could echo the engine without storing it.
    const HttpResult user
        = runTask(sendHttp(network, "GET", url("/api/v1/user"), {}, jsonHeaders(token())));
    EXPECT_EQ(user.json()["user"].toObject()["transcription_engine"], "cloud1");
}

TEST_F(TranscriptionEngineRouteTest, RefusesBadEnginesAndStrangers)
{
    for (const char* body : {"{}", R"({"engine": null})", R"({"engine": 1})",
             R"({"engine": ["cloud1"]})", R"({"engine": "cloud9"})", R"({"engine": ""})"}) {
        const HttpResult refused = put(body);
        EXPECT_EQ(refused.status, 422) << body;
        EXPECT_FALSE(refused.json()["message"].toString().isEmpty()) << body;
        EXPECT_TRUE(refused.json()["errors"].toObject().contains("engine")) << body;
    }
    EXPECT_EQ(put(R"({"engine": "cloud1"})", QString()).status, 401);
    EXPECT_EQ(put(R"({"engine": "cloud1"})", QStringLiteral("not-a-token")).status, 401);
}
