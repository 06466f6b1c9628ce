/*
 * Sends HTTP requests to the fixture's service and checks its sign-in endpoints by status and
 * body. authorize() brings a one-use code in a redirect, exchange() turns the code and its PKCE
 * verifier into an ID token, and signInWith() turns that into a bearer token for the API. Each
 * step needs the result of the one before, but claims() lets a test sign an ID token directly and
 * skip the first two. The helpers share one PKCE pair and the installation secret. The later tests
 * use the fixture's own bearer token, and the last one also changes the data file directly.
 */
#include "platform/files/secret_file.h"
#include "platform/signin/pkce.h"
#include "service/identity/local_identity_provider.h"
#include "service/store/service_store.h"
#include "support/http_test_client.h"
#include "support/installation_secret.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

using service::LocalIdentityProvider;

namespace {

// Nothing has to listen here: redirects are not followed, and the tests read the code from the
// Location header.
const QString kRedirect = QStringLiteral("http://127.0.0.1:45678/");

// A GET that shows a redirect instead of following it.
QCoro::Task<HttpResult> getWithoutRedirects(
    QNetworkAccessManager& network, QUrl url, QByteArray installationSecret = {})
{
    // The address and the secret are taken by value, so they stay valid while the coroutine is
    // suspended. The network manager is a reference and has to outlive it.
    QNetworkRequest request(url);
    if (!installationSecret.isEmpty())
        request.setRawHeader("X-Orlinde-Installation-Secret", installationSecret);
    // Qt 6 follows redirects by default, which would hide the 302 and its Location header from the
    // tests.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The reply may still be emitting its signal when the coroutine resumes, so it is deleted
    // later from the event loop and not at once.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    HttpResult result;
    // Without an HTTP answer the attribute is missing and the status becomes 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    co_return result;
}

} // namespace

// The service side of sign-in: the local identity provider's endpoints, the token exchange,
// sign-out and the user record, over HTTP. The authorization requests are the program's own,
// with the installation secret.
class AuthRoutesTest : public ::testing::Test, public LocalServiceFixture {
protected:
    AuthRoutesTest()
        : LocalServiceFixture(withInstallationSecret())
    { }

    HttpResult send(const QByteArray& method, const QString& path, const QByteArray& body = {},
        const HttpHeaders& headers = jsonHeaders())
    {
        return runTask(sendHttp(network, method, url(path), body, headers));
    }

    // The authorization request of a native client; `change` edits its parameters.
    HttpResult authorize(const std::function<void(QUrlQuery&)>& change = {})
    {
        QUrlQuery query;
        query.addQueryItem("response_type", "code");
        query.addQueryItem("client_id", "orlinde-desktop");
        query.addQueryItem("redirect_uri", kRedirect);
        query.addQueryItem("state", "s1");
        query.addQueryItem("code_challenge", QString::fromLatin1(pkce.challenge));
        query.addQueryItem("code_challenge_method", "S256");
        query.addQueryItem("scope", "openid email profile");
        // Runs after the defaults are in place, so a test can replace or drop any parameter of a
        // valid request.
        if (change)
            change(query);
        QUrl target = url("/oauth/authorize");
        target.setQuery(query);
        return runTask(getWithoutRedirects(network, target, secret));
    }

    QUrlQuery redirectQuery(const HttpResult& result)
    {
        // The header holds the address in its encoded form, so it is parsed as such before its
        // query is taken.
        return QUrlQuery(QUrl::fromEncoded(result.header("Location")));
    }

    HttpResult exchange(
        const QString& code, const QByteArray& verifier, const QString& redirect = kRedirect)
    {
        QUrlQuery form;
        form.addQueryItem("grant_type", "authorization_code");
        form.addQueryItem("code", code);
        form.addQueryItem("client_id", "orlinde-desktop");
        form.addQueryItem("redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        form.addQueryItem("code_verifier", QString::fromLatin1(verifier));
        return send("POST", "/oauth/token", form.toString(QUrl::FullyEncoded).toUtf8(),
            {{"Content-Type", "application/x-www-form-urlencoded"}});
    }

    HttpResult signInWith(const QString& idToken)
    {
        return send("POST", "/api/v1/auth/google",
            QJsonDocument(QJsonObject {{"id_token", idToken}}).toJson(QJsonDocument::Compact));
    }

    QJsonObject claims(qint64 expiresInSecs = 600)
    {
        // Both times come from one reading of the clock, so -1 as the argument puts the expiry one
        // second before the issue, and the token has expired from the start.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return {{"iss", LocalIdentityProvider::kIssuer}, {"aud", "orlinde-service"},
            {"email", user().email}, {"email_verified", true}, {"iat", now},
            {"exp", now + expiresInSecs}};
    }

    QNetworkAccessManager network;
    // authorize() sends the challenge, and the matching verifier goes to exchange(). GoogleTest
    // builds a new fixture for each test, so each test has a pair of its own.
    PkcePair pkce = PkcePair::generate();
    // Base classes are built before members, so the service can already name its secret file when
    // this is read.
    QByteArray secret = readSecretFile(localService().installationSecretPath()).secret;
};

TEST_F(AuthRoutesTest, AnAuthorizationCodeBecomesAnIdTokenOnceAndOnlyWithItsVerifier)
{
    const HttpResult authorized = authorize();
    ASSERT_EQ(authorized.status, 302);
    const QUrlQuery back = redirectQuery(authorized);
    EXPECT_TRUE(QString::fromLatin1(authorized.header("Location")).startsWith(kRedirect + "?"));
    EXPECT_EQ(back.queryItemValue("state"), QStringLiteral("s1"));
    const QString code = back.queryItemValue("code");
    ASSERT_FALSE(code.isEmpty());

    // The verifier of another pair does not hash to the challenge that was sent with the request.
    const HttpResult wrongVerifier = exchange(code, PkcePair::generate().verifier);
    EXPECT_EQ(wrongVerifier.status, 400);
    EXPECT_EQ(wrongVerifier.json().value("error").toString(), QStringLiteral("invalid_grant"));
    // A code is used up by any attempt, so a thief gets one guess at most.
    EXPECT_EQ(exchange(code, pkce.verifier).status, 400);

    // Only the port differs from the address in the request, and that is enough for a refusal. The
    // attempt also uses up the code, so the successful exchange needs a third one.
    const QString second = redirectQuery(authorize()).queryItemValue("code");
    EXPECT_EQ(exchange(second, pkce.verifier, "http://127.0.0.1:45679/").status, 400);
    const QString third = redirectQuery(authorize()).queryItemValue("code");
    const HttpResult granted = exchange(third, pkce.verifier);
    ASSERT_EQ(granted.status, 200);
    EXPECT_EQ(granted.header("Cache-Control"), QByteArray("no-store"));
    const QString idToken = granted.json().value("id_token").toString();
    const auto verified = localService().identityProvider().verifyIdToken(idToken);
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->value("email").toString(), user().email);
}

TEST_F(AuthRoutesTest, AuthorizationRequestsThatAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(QUrlQuery&)> change;
        int status;
        QString error; // in the redirect; empty: no redirect at all
    };
    auto set = [](const char* key, const char* value) {
        // The old item goes first, as QUrlQuery would otherwise hold both values; a null value
        // only removes it. The captured pointers lead to string literals, which live as long as
        // the program.
        return [key, value](QUrlQuery& q) {
            q.removeAllQueryItems(key);
            if (value)
                q.addQueryItem(key, value);
        };
    };
    // A wrong client or redirect address gets a plain 400, as there is no accepted address to send
    // an error to. When both are good, trouble with the other parameters goes back through the
    // redirect, with an error and the caller's state but no code.
    const Case cases[] = {
        {"unknown client", set("client_id", "someone"), 400, {}},
        {"redirect to another host", set("redirect_uri", "https://evil.example/cb"), 400, {}},
        {"redirect without port", set("redirect_uri", "http://127.0.0.1/"), 400, {}},
        {"no PKCE", set("code_challenge", nullptr), 302, "invalid_request"},
        {"plain PKCE", set("code_challenge_method", "plain"), 302, "invalid_request"},
        {"implicit flow", set("response_type", "token"), 302, "unsupported_response_type"},
        {"unknown audience", set("audience", "someone"), 302, "invalid_request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult result = authorize(c.change);
        EXPECT_EQ(result.status, c.status);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(result.header("Location").isEmpty());
        } else {
            EXPECT_EQ(redirectQuery(result).queryItemValue("error"), c.error);
            EXPECT_EQ(redirectQuery(result).queryItemValue("state"), QStringLiteral("s1"));
            EXPECT_TRUE(redirectQuery(result).queryItemValue("code").isEmpty());
        }
    }
}

TEST_F(AuthRoutesTest, TheServiceTakesOnlyValidIdTokens)
{
    LocalIdentityProvider& identity = localService().identityProvider();
    // Each of these differs from valid claims in one member, so a refusal can be put down to that
    // member.
    QJsonObject otherAudience = claims();
    otherAudience["aud"] = "someone-else";
    QJsonObject otherIssuer = claims();
    otherIssuer["iss"] = "https://accounts.example.org";
    QJsonObject unverified = claims();
    unverified["email_verified"] = false;
    // Changes the second character of the signature to B if it is A and otherwise to A, so it is
    // sure to differ. The last character would not do as well: in base64url it may hold unused
    // bits, and changing those leaves the signature the same.
    QString tampered = identity.sign(claims());
    tampered[tampered.lastIndexOf('.') + 2]
        = tampered[tampered.lastIndexOf('.') + 2] == 'A' ? 'B' : 'A';
    // Puts together a token with valid claims, the algorithm "none" and nothing after its last
    // dot, where the signature would be.
    const QString unsignedToken = QString::fromLatin1(
        QByteArray(R"({"alg":"none"})")
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + '.'
        + QJsonDocument(claims())
              .toJson(QJsonDocument::Compact)
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + '.');

    struct Case {
        const char* name;
        QString token;
        int status;
    };
    // A token that fails verification gives 401. An empty one gives 422, like the body without any
    // id_token after the loop, because there is nothing to verify.
    const Case cases[] = {
        {"expired", identity.sign(claims(-1)), 401},
        {"other audience", identity.sign(otherAudience), 401},
        {"other issuer", identity.sign(otherIssuer), 401},
        {"unverified e-mail", identity.sign(unverified), 401},
        {"tampered signature", tampered, 401},
        {"no signature", unsignedToken, 401},
        {"garbage", "garbage", 401},
        {"empty", "", 422},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult result = signInWith(c.token);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.json().contains("token"));
    }
    EXPECT_EQ(send("POST", "/api/v1/auth/google", "{}").status, 422);
}

TEST_F(AuthRoutesTest, AValidIdTokenGivesABearerTokenAndTheUser)
{
    const HttpResult result = signInWith(localService().identityProvider().sign(claims()));
    ASSERT_EQ(result.status, 200);
    const QString bearer = result.json().value("token").toString();
    ASSERT_FALSE(bearer.isEmpty());
    EXPECT_EQ(result.json().value("user").toObject().value("email").toString(), user().email);
    EXPECT_EQ(send("GET", "/api/v1/user", {}, jsonHeaders(bearer)).status, 200);

    // A first sign-in of a new e-mail address makes its account.
    QJsonObject newcomer = claims();
    newcomer["email"] = "grace@example.org";
    newcomer["given_name"] = "Grace";
    newcomer["family_name"] = "Hopper";
    const HttpResult created = signInWith(localService().identityProvider().sign(newcomer));
    ASSERT_EQ(created.status, 200);
    const QJsonObject record = created.json().value("user").toObject();
    EXPECT_EQ(record.value("first_name").toString(), QStringLiteral("Grace"));
    // Another id than the fixture's user proves a new account. The name check before it shows that
    // given_name became first_name.
    EXPECT_NE(record.value("id"), QJsonValue(qint64(user().id)));
}

TEST_F(AuthRoutesTest, AnIdTokenIsExchangedOnlyOnce)
{
    const QString idToken = localService().identityProvider().sign(claims());
    const HttpResult first = signInWith(idToken);
    ASSERT_EQ(first.status, 200);

    // The same token passed a moment ago, so its claims and signature are in order and the refusal
    // comes from its earlier use.
    const HttpResult again = signInWith(idToken);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.json(), QJsonObject({{"message", "Invalid sign-in token."}}));

    // Tokens from the sign-in flow differ even when issued in the same second.
    const QString code1 = redirectQuery(authorize()).queryItemValue("code");
    const QString code2 = redirectQuery(authorize()).queryItemValue("code");
    const QString fromFlow1 = exchange(code1, pkce.verifier).json().value("id_token").toString();
    const QString fromFlow2 = exchange(code2, pkce.verifier).json().value("id_token").toString();
    EXPECT_NE(fromFlow1, fromFlow2);
    // Both tokens are for the same user and both are accepted, so use is remembered per token and
    // not per account.
    EXPECT_EQ(signInWith(fromFlow1).status, 200);
    EXPECT_EQ(signInWith(fromFlow2).status, 200);
}

TEST_F(AuthRoutesTest, LogoutEndsOnlyTheSessionThatAsks)
{
    // A second session of the same user, issued by the store without a sign-in; it has to survive
    // the logout of the first.
    const QString second = localService().store().issueToken(user().id).plainText;
    const HttpResult result = send("POST", "/api/v1/auth/logout", {}, jsonHeaders(token()));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(send("GET", "/api/v1/user", {}, jsonHeaders(token())).status, 401);
    EXPECT_EQ(send("GET", "/api/v1/user", {}, jsonHeaders(second)).status, 200);
    // An ended token cannot log out again: it is refused before that, like any unknown one.
    EXPECT_EQ(send("POST", "/api/v1/auth/logout", {}, jsonHeaders(token())).status, 401);
}

TEST_F(AuthRoutesTest, TheUserRecordHasEveryMember)
{
    const HttpResult result = send("GET", "/api/v1/user", {}, jsonHeaders(token()));
    ASSERT_EQ(result.status, 200);
    const QJsonObject record = result.json().value("user").toObject();
    // Only the presence of each member counts here, so one that is null passes too.
    for (const char* key :
        {"id", "first_name", "last_name", "email", "avatar", "monthly_seconds_used",
            "monthly_seconds_limit", "image_storage_limit_bytes", "image_storage_used_bytes",
            "is_admin", "current_period_start", "display_settings", "transcription_engine"})
        EXPECT_TRUE(record.contains(QLatin1String(key))) << key;
    EXPECT_EQ(record.value("transcription_engine").toString(), QStringLiteral("cloud1"));
    // 100 MiB: 100 * 1024 * 1024 bytes.
    EXPECT_EQ(record.value("image_storage_limit_bytes").toInteger(), 104857600);
}

// The user record and the standing of a token are kept in memory between requests: each
// change to the account, through the API or straight in the data file, shows on the next one.
TEST_F(AuthRoutesTest, TheNextRequestSeesEveryChangeOfTheAccount)
{
    // Sends a new request at each call, so the values are what the service answers at that moment.
    const auto record = [&] {
        const HttpResult result = send("GET", "/api/v1/user", {}, jsonHeaders(token()));
        EXPECT_EQ(result.status, 200);
        return result.json().value("user").toObject();
    };
    // Statements run here go past the routes, so the service has to notice changes that no request
    // told it about.
    auto& db = localService().store().database();
    ASSERT_EQ(record().value("monthly_seconds_used").toInteger(), 0);

    ASSERT_EQ(
        send("PUT", "/api/v1/user/display-settings", R"({"theme":"dark"})", jsonHeaders(token()))
            .status,
        200);
    EXPECT_EQ(record().value("display_settings").toObject().value("theme").toString(), "dark");

    db.execute(
        QStringLiteral("UPDATE users SET monthly_seconds_used = 90 WHERE id = ?"), user().id);
    EXPECT_EQ(record().value("monthly_seconds_used").toInteger(), 90);

    // A blocked account gives 403, not 401: the token is still known, and it works again as soon
    // as the flag is cleared.
    db.execute(QStringLiteral("UPDATE users SET is_blocked = 1 WHERE id = ?"), user().id);
    EXPECT_EQ(send("GET", "/api/v1/user", {}, jsonHeaders(token())).status, 403);
    db.execute(QStringLiteral("UPDATE users SET is_blocked = 0 WHERE id = ?"), user().id);
    EXPECT_EQ(send("GET", "/api/v1/user", {}, jsonHeaders(token())).status, 200);

    // Without its user the token stands for nobody, so the answer is 401 and not the 403 of a
    // blocked account.
    db.execute(QStringLiteral("DELETE FROM users WHERE id = ?"), user().id);
    EXPECT_EQ(send("GET", "/api/v1/user", {}, jsonHeaders(token())).status, 401);
}
