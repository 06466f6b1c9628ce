// Who may sign in: the program on this computer with the installation secret, everyone else on
// the identity provider's page with e-mail and password. Real HTTP on loopback.

#include "fixtures/local_service_fixture.h"
#include "platform/files/secret_file.h"
#include "platform/signin/pkce.h"
#include "service/api/api_request.h"
#include "service/identity/local_identity_provider.h"
#include "service/identity/password_sign_in.h"
#include "service/identity/sign_in_page.h"
#include "service/log/repeated_lines.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/file_modes.h"
#include "support/http_test_client.h"
#include "support/installation_secret.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Nothing has to listen here: redirects are not followed, and codeIn reads the code from the
// Location header. The same string goes into the authorize request and the token request, because
// OAuth requires the two to match.
const QString kSignInRedirect = QStringLiteral("http://127.0.0.1:45678/");

// A browser of its own (its own cookies), visiting the provider without following redirects.
class SignInBrowser {
public:
    explicit SignInBrowser(QString baseUrl)
        : m_base(std::move(baseUrl))
    { }

    // Loads the sign-in page as a program or browser would and keeps the ticket from its form for
    // the posts that follow. With an installation secret the answer may instead be a redirect that
    // carries a code. The change callback sees the finished default query and may add or replace
    // items before it is sent.
    HttpResult open(const QByteArray& installationSecret = {},
        const std::function<void(QUrlQuery&)>& change = {})
    {
        QUrlQuery query;
        query.addQueryItem("response_type", "code");
        query.addQueryItem("client_id", "orlinde-desktop");
        query.addQueryItem("redirect_uri", kSignInRedirect);
        query.addQueryItem("state", "s1");
        query.addQueryItem("code_challenge", QString::fromLatin1(pkce.challenge));
        query.addQueryItem("code_challenge_method", "S256");
        if (change)
            change(query);
        QUrl target(m_base + "/oauth/authorize");
        target.setQuery(query);
        QNetworkRequest request(target);
        if (!installationSecret.isEmpty())
            request.setRawHeader("X-Orlinde-Installation-Secret", installationSecret);
        HttpResult result = send(request, "GET", {});
        ticket = ticketIn(result);
        return result;
    }

    // Posts a form the way the provider's own page would: URL-encoded, with the provider as Origin
    // and with the cookies this browser's network manager has collected. Headers in extra come
    // last and replace those of the same name, which lets a test claim another Origin.
    HttpResult post(const QString& path, const QList<QPair<QString, QString>>& fields,
        const HttpHeaders& extra = {})
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
            QByteArrayLiteral("application/x-www-form-urlencoded"));
        request.setRawHeader("Origin", m_base.toLatin1());
        for (const auto& [name, value] : extra)
            request.setRawHeader(name, value);
        QUrlQuery form;
        // Encoded by hand first, since QUrlQuery leaves a plus sign as it is and the form reader
        // takes that for a blank: a+b has to leave as a%2Bb.
        for (const auto& [key, value] : fields)
            form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        HttpResult result = send(request, "POST", form.toString(QUrl::FullyEncoded).toUtf8());
        // A reply without a form leaves the old ticket in place. The test of a used-up ticket
        // relies on that to post it again after a 303.
        if (const QString next = ticketIn(result); !next.isEmpty())
            ticket = next;
        return result;
    }

    HttpResult signIn(const QString& email, const QString& password, const HttpHeaders& extra = {})
    {
        return post("/oauth/authorize",
            {{"ticket", ticket}, {"email", email}, {"password", password}}, extra);
    }

    HttpResult choosePassword(const QString& password, const QString& repeat)
    {
        return post(
            "/oauth/password", {{"ticket", ticket}, {"password", password}, {"repeat", repeat}});
    }

    // The code of a redirect back to the program; empty when there is none.
    static QString codeIn(const HttpResult& result)
    {
        const QUrl back = QUrl::fromEncoded(result.header("Location"));
        if (!back.toString().startsWith(kSignInRedirect))
            return {};
        return QUrlQuery(back).queryItemValue("code");
    }

    // Takes the text up to the next tag, still HTML-escaped, so callers compare it with an escaped
    // message. Empty when the page shows no alert.
    static QString errorIn(const HttpResult& result)
    {
        static const QRegularExpression alert(QStringLiteral("role=\"alert\">([^<]*)<"));
        return alert.match(QString::fromUtf8(result.body)).captured(1);
    }

    QNetworkAccessManager network;
    // One pair for the browser's whole life: each page it opens sends the same challenge, so the
    // verifier fits whichever of its codes is traded.
    PkcePair pkce = PkcePair::generate();
    QString ticket;

private:
    static QString ticketIn(const HttpResult& result)
    {
        static const QRegularExpression field(QStringLiteral("name=\"ticket\" value=\"([^\"]+)\""));
        return field.match(QString::fromUtf8(result.body)).captured(1);
    }

    HttpResult send(QNetworkRequest request, const QByteArray& method, const QByteArray& body)
    {
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return runTask(exchange(network, request, method, body));
    }

    // Request, method and body are taken by value so that they live in the coroutine's frame while
    // it waits for the reply; the network manager is borrowed and has to outlive the exchange.
    static QCoro::Task<HttpResult> exchange(
        QNetworkAccessManager& network, QNetworkRequest request, QByteArray method, QByteArray body)
    {
        // The coroutine resumes from the reply's finished signal, and Qt does not allow a reply to
        // be deleted inside that signal, so the deleter just schedules it.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
            network.sendCustomRequest(request, method, body),
            [](QNetworkReply* r) { r->deleteLater(); });
        co_await reply.get();
        HttpResult result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.headers = reply->rawHeaderPairs();
        co_return result;
    }

    QString m_base;
};

service::LocalServiceOptions signInServiceOptions(Clock* clock)
{
    service::LocalServiceOptions options = withInstallationSecret();
    options.passwordHashCost = cheapPasswordHashes();
    options.timerClock = clock;
    return options;
}

service::LocalServiceOptions secretAt(const QString& path)
{
    service::LocalServiceOptions options;
    options.installationSecretPath = path;
    return options;
}

} // namespace

class SignInPageTest : public ::testing::Test {
protected:
    SignInPageTest()
        : service(signInServiceOptions(&clock))
    {
        service.setPassword(service.user().id);
        service::NewAccount ruth;
        ruth.firstName = "Ruth";
        ruth.lastName = "Moab";
        ruth.email = "ruth@example.org";
        member = service.localService().store().createAccount(ruth);
        service.setPassword(member.id, "ruth's own password");
    }

    QByteArray secret()
    {
        return readSecretFile(service.localService().installationSecretPath()).secret;
    }

    // A code, traded at the token endpoint for the ID token's e-mail.
    QString emailFor(const QString& code, const SignInBrowser& browser)
    {
        // The verifier has to come from the browser that opened the page, as the code is bound to
        // that browser's challenge. An ID token that does not verify gives an empty string, so one
        // comparison of the e-mail covers code, verifier and token.
        QUrlQuery form;
        form.addQueryItem("grant_type", "authorization_code");
        form.addQueryItem("code", code);
        form.addQueryItem("client_id", "orlinde-desktop");
        form.addQueryItem(
            "redirect_uri", QString::fromLatin1(QUrl::toPercentEncoding(kSignInRedirect)));
        form.addQueryItem("code_verifier", QString::fromLatin1(browser.pkce.verifier));
        QNetworkAccessManager network;
        const HttpResult reply = runTask(sendHttp(network, "POST", service.url("/oauth/token"),
            form.toString(QUrl::FullyEncoded).toUtf8(),
            {{"Content-Type", "application/x-www-form-urlencoded"}}));
        const auto claims = service.localService().identityProvider().verifyIdToken(
            reply.json().value("id_token").toString());
        return claims ? claims->value("email").toString() : QString();
    }

    // Declared before service, which is given its address on construction; it is therefore also
    // destroyed after it.
    FakeClock clock;
    LocalServiceFixture service;
    service::UserRecord member;
};

// Tries several ways to be taken for somebody without a password. Status 200 means the page asking
// for one, 401 means not even that; neither may carry a Location or a code. The right secret then
// shows the opposite and signs in at once.
TEST_F(SignInPageTest, NoAccountIsReachableWithoutItsSecret)
{
    struct Case {
        const char* name;
        QByteArray secret;
        std::function<void(QUrlQuery&)> change;
        int status;
    };
    auto hint = [](const char* email) {
        return [email](QUrlQuery& query) { query.addQueryItem("login_hint", email); };
    };
    // A login_hint changes nothing in either outcome. The wrong secret has 43 characters, the
    // least the file tests below accept for a real one, and the cut one holds the first 20 of the
    // right one, so a matching start is not enough.
    const Case cases[] = {
        {"nothing", {}, {}, 200},
        {"login_hint of the administrator", {}, hint("local@orlinde.local"), 200},
        {"login_hint of a member", {}, hint("ruth@example.org"), 200},
        {"a wrong secret", QByteArray(43, 'A'), {}, 401},
        {"a wrong secret and a login_hint", QByteArray(43, 'A'), hint("ruth@example.org"), 401},
        {"the secret cut short", secret().left(20), {}, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInBrowser browser(service.baseUrl());
        const HttpResult result = browser.open(c.secret, c.change);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.header("Location").isEmpty());
        EXPECT_TRUE(SignInBrowser::codeIn(result).isEmpty());
        EXPECT_EQ(browser.ticket.isEmpty(), c.status != 200) << "the sign-in page, or nothing";
    }

    // The program with the secret gets the local account at once, whatever a hint names.
    SignInBrowser program(service.baseUrl());
    const HttpResult signedIn = program.open(secret(), hint("ruth@example.org"));
    ASSERT_EQ(signedIn.status, 302);
    EXPECT_EQ(emailFor(SignInBrowser::codeIn(signedIn), program), "local@orlinde.local");

    // A service without a secret of its own takes none.
    LocalServiceFixture without;
    SignInBrowser elsewhere(without.baseUrl());
    EXPECT_EQ(elsewhere.open(secret()).status, 401);
}

TEST_F(SignInPageTest, TheRightPasswordSignsInAndEveryWrongOneAnswersAlike)
{
    SignInBrowser browser(service.baseUrl());
    ASSERT_EQ(browser.open().status, 200);
    const HttpResult page = browser.open();
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(page.header("Content-Security-Policy").contains("default-src 'none'"));
    EXPECT_EQ(page.header("Cache-Control"), "no-store");

    // Locked: five failures of Ruth's account from other addresses' worth of attempts.
    for (int i = 0; i < service::PasswordSignIn::kAccountFailures; ++i)
        browser.signIn("ruth@example.org", QStringLiteral("guess %1").arg(i));
    struct Case {
        const char* name;
        QString email;
        QString password;
    };
    // Every row has to look the same to the visitor, with status 401 and one message. Ruth's row
    // gives the right password while her account is locked; a different answer there would tell a
    // guesser that the password was found.
    const Case cases[] = {
        {"wrong password", "local@orlinde.local", "not the password"},
        {"unknown e-mail", "nobody@example.org", "a password for tests"},
        {"locked account, right password", "ruth@example.org", "ruth's own password"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult result = browser.signIn(c.email, c.password);
        EXPECT_EQ(result.status, 401);
        EXPECT_TRUE(result.header("Location").isEmpty());
        EXPECT_EQ(SignInBrowser::errorIn(result),
            QString::fromLatin1(service::sign_in_page::kFailedMessage).toHtmlEscaped());
    }

    const HttpResult right = browser.signIn(" LOCAL@orlinde.local ", "a password for tests");
    ASSERT_EQ(right.status, 303);
    EXPECT_EQ(emailFor(SignInBrowser::codeIn(right), browser), "local@orlinde.local");
    EXPECT_EQ(QUrlQuery(QUrl::fromEncoded(right.header("Location"))).queryItemValue("state"), "s1");

    // The lock ends with its window.
    clock.advance(service::PasswordSignIn::kWindowMs);
    SignInBrowser later(service.baseUrl());
    later.open();
    EXPECT_EQ(later.signIn("ruth@example.org", "ruth's own password").status, 303);
}

// Each row is decoded by decodeFormFields and, where a plus means a blank, also by formFields,
// whose QUrlQuery has to give the same text back through Qt's own accessors.
TEST(FormFields, ReadBackAsTheBrowserSentThem)
{
    using service::PlusSign;
    const struct {
        const char* name;
        QByteArray encoded;
        PlusSign plus;
        QList<QPair<QString, QString>> fields;
    } cases[] = {
        {"a noncharacter", "p=%EF%B7%A2", PlusSign::blank, {{"p", QString(QChar(0xFDE2))}}},
        {"the last noncharacter of a plane", "p=%F0%9F%BF%BF", PlusSign::blank,
            {{"p", QString::fromUcs4(U"\U0001FFFF")}}},
        {"a blank, a plus, a percent sign", "p=a+%2B%25+b", PlusSign::blank, {{"p", "a +% b"}}},
        {"a plus a query keeps", "p=a+b%20c", PlusSign::plus, {{"p", "a+b c"}}},
        {"delimiters inside a value", "p=%26%3D%23&q=", PlusSign::blank, {{"p", "&=#"}, {"q", ""}}},
        {"malformed UTF-8 reads as a browser reads it", "p=%FFa", PlusSign::blank,
            {{"p", QStringLiteral("\uFFFDa")}}},
        {"a stray percent sign stays", "p=100%&q=%zz", PlusSign::blank,
            {{"p", "100%"}, {"q", "%zz"}}},
        {"empty pieces and a bare name", "&&a&=v&b=1=2", PlusSign::blank,
            {{"a", ""}, {"", "v"}, {"b", "1=2"}}},
        {"an encoded name", "pass%77ord=x", PlusSign::blank, {{"password", "x"}}},
    };
    // Some rows traced: a+%2B%25+b gives a, blank, plus, percent, blank, b. In 100%&q=%zz the
    // percent signs have no two hex digits after them and stay. In &&a&=v&b=1=2 the empty pieces
    // vanish, a gets an empty value, v gets an empty name, and b is split at its first equals
    // sign, leaving 1=2.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(service::decodeFormFields(row.encoded, row.plus), row.fields);
        if (row.plus == PlusSign::blank) {
            const QUrlQuery form = service::formFields(row.encoded);
            EXPECT_EQ(form.queryItems(QUrl::FullyDecoded), row.fields);
            EXPECT_EQ(form.queryItemValue(row.fields.first().first, QUrl::FullyDecoded),
                row.fields.first().second);
        }
    }
}

TEST_F(SignInPageTest, APasswordOrStateOfAnyTextIsReadAsTheBrowserSentIt)
{
    // The %41 is literal text. It travels as %2541 and must come back as %41; decoded once too
    // often it would turn into A.
    const QString state = QStringLiteral("s1\uFDE2+ &=%41");
    for (const QString& password : {QStringLiteral("pass\uFDE2word"),
             QString::fromUcs4(U"\U0010FFFF a+b %41 &=#\uFFFE \u00e9")}) {
        SCOPED_TRACE(password.toStdString());
        service.setPassword(member.id, password);
        SignInBrowser browser(service.baseUrl());
        ASSERT_EQ(browser
                      .open({},
                          [&state](QUrlQuery& query) {
                              // The default state goes first; otherwise the query would hold two.
                              query.removeQueryItem("state");
                              query.addQueryItem(
                                  "state", QString::fromLatin1(QUrl::toPercentEncoding(state)));
                          })
                      .status,
            200);
        const HttpResult signedIn = browser.signIn("ruth@example.org", password);
        ASSERT_EQ(signedIn.status, 303);
        const QUrl back = QUrl::fromEncoded(signedIn.header("Location"));
        // Read as query text, where a bare plus stands for itself; the form rule would turn such a
        // plus into a blank.
        EXPECT_EQ(
            service::queryFieldValue(QUrlQuery(back), u"state", service::PlusSign::plus), state);
        EXPECT_EQ(emailFor(SignInBrowser::codeIn(signedIn), browser), "ruth@example.org");
    }
}

// Each round is refused twice, once for the installation secret and once for the ID token, so 30
// rounds make 60 refusals. The log shows just the first of each kind until the window ends, then
// one summary for each.
TEST_F(SignInPageTest, RepeatedRefusalsAreSummedUpInTheLog)
{
    LogCapture log;
    constexpr int attempts = 30;
    QNetworkAccessManager network;
    for (int i = 0; i < attempts; ++i) {
        SignInBrowser browser(service.baseUrl());
        EXPECT_EQ(browser.open(QByteArray(43, 'w')).status, 401);
        const HttpResult refused
            = runTask(sendHttp(network, "POST", service.url("/api/v1/auth/google"),
                R"({"id_token":"not.a.token"})", {{"Content-Type", "application/json"}}));
        EXPECT_EQ(refused.status, 401);
    }
    const auto refusals = [&log] {
        QStringList lines;
        for (const QString& line : log.lines()) {
            if (line.contains(QLatin1String("installation secret was refused"))
                || line.contains(QLatin1String("sign-in token refused")))
                lines.append(line);
        }
        return lines;
    };
    EXPECT_EQ(refusals().size(), 2) << refusals().join('\n').toStdString();

    // Ending the window makes the service write the summaries: 2 first lines and 2 summaries are 4
    // in all. Each summary counts the 29 refusals after the first, hence attempts - 1.
    clock.advance(service::RepeatedLines::defaultWindow);
    const QStringList lines = refusals();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    for (const QString& summary : lines.mid(2)) {
        EXPECT_TRUE(summary.endsWith(
            QStringLiteral("(from loopback): %1 more times in 60 s").arg(attempts - 1)))
            << summary.toStdString();
    }
}

// A post needs the ticket and the cookie set with the same page, and has to come from the
// provider's own page. All rows send the right e-mail and password, so what is refused is where
// the post comes from.
TEST_F(SignInPageTest, APostFromElsewhereOrWithoutThePagesCookieIsRefused)
{
    SignInBrowser browser(service.baseUrl());
    browser.open();
    SignInBrowser stranger(service.baseUrl());
    stranger.ticket = browser.ticket; // another site's visitor, made to post our ticket

    struct Case {
        const char* name;
        SignInBrowser* from;
        HttpHeaders headers;
        int status;
    };
    // Three separate checks: the ticket without its cookie, a foreign Origin, and a foreign
    // Sec-Fetch-Site with the right Origin. The second row replaces the Origin that post() sets.
    const Case cases[] = {
        {"another browser's ticket", &stranger, {}, 400},
        {"another site's page", &browser, {{"Origin", "http://evil.example"}}, 403},
        {"a cross-site request", &browser, {{"Sec-Fetch-Site", "cross-site"}}, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult result
            = c.from->signIn("local@orlinde.local", "a password for tests", c.headers);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(SignInBrowser::codeIn(result).isEmpty());
    }
    EXPECT_EQ(browser.signIn("local@orlinde.local", "a password for tests").status, 303);
    // A ticket is used up by its sign-in.
    EXPECT_EQ(browser.signIn("local@orlinde.local", "a password for tests").status, 400);
}

TEST_F(SignInPageTest, AnAccountTheAdministratorAddsMustChangeItsFirstPassword)
{
    QNetworkAccessManager network;
    auto& db = service.localService().store().database();
    db.execute(QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), service.user().id);
    const auto add = [&](const QJsonObject& body, const QString& token) {
        return runTask(sendHttp(network, "POST", service.url("/api/v1/admin/users"),
            QJsonDocument(body).toJson(QJsonDocument::Compact), jsonHeaders(token)));
    };
    const QJsonObject naomi {{"email", "naomi@example.org"}, {"first_name", "Naomi"},
        {"last_name", "Bethlehem"}, {"password", "given to naomi"}};

    const HttpResult added = add(naomi, service.token());
    ASSERT_EQ(added.status, 201) << added.body.toStdString();
    const QJsonObject user = added.json().value("user").toObject();
    EXPECT_EQ(user.value("email").toString(), "naomi@example.org");
    EXPECT_EQ(user.value("first_name").toString(), "Naomi");
    EXPECT_FALSE(user.value("is_admin").toBool());
    EXPECT_FALSE(user.contains("password_hash"));
    auto stored = db.statement(QStringLiteral("SELECT password_hash FROM users WHERE email = ?"),
        QStringLiteral("naomi@example.org"));
    ASSERT_TRUE(stored.step());
    EXPECT_TRUE(stored.columnText(0).startsWith("$argon2id$")) << "only the hash is kept";
    // Ends the read before the posts below write to the same table.
    stored = {};

    struct Refused {
        const char* name;
        QJsonObject body;
        QString token;
        int status;
    };
    QJsonObject shortPassword = naomi;
    shortPassword["email"] = "orpah@example.org";
    shortPassword["password"] = "short";
    QJsonObject noAddress = naomi;
    noAddress["email"] = "orpah";
    const QString memberToken = service.localService().store().issueToken(member.id).plainText;
    // The last row sends a body that would earn 422 from an administrator. Answering 403 shows
    // that the sender's rights are checked before the body.
    const Refused refused[] = {
        {"taken e-mail", naomi, service.token(), 422},
        {"short password", shortPassword, service.token(), 422},
        {"not an e-mail address", noAddress, service.token(), 422},
        {"not an administrator", shortPassword, memberToken, 403},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(add(r.body, r.token).status, r.status);
    }

    // Naomi's first sign-in: the given password is right, but she must choose her own.
    SignInBrowser browser(service.baseUrl());
    browser.open();
    const HttpResult first = browser.signIn("naomi@example.org", "given to naomi");
    ASSERT_EQ(first.status, 200);
    EXPECT_TRUE(first.body.contains("action=\"/oauth/password\""));
    EXPECT_TRUE(SignInBrowser::codeIn(first).isEmpty());
    // Refused for differing entries, for length, and for repeating the given password. Each
    // refusal leaves the page open, as the fourth choice on it goes through.
    EXPECT_EQ(browser.choosePassword("naomi's choice", "naomi's choise").status, 422);
    EXPECT_EQ(browser.choosePassword("short", "short").status, 422);
    EXPECT_EQ(browser.choosePassword("given to naomi", "given to naomi").status, 422);
    const HttpResult changed = browser.choosePassword("naomi's choice", "naomi's choice");
    ASSERT_EQ(changed.status, 303);
    EXPECT_EQ(emailFor(SignInBrowser::codeIn(changed), browser), "naomi@example.org");

    SignInBrowser again(service.baseUrl());
    again.open();
    EXPECT_EQ(again.signIn("naomi@example.org", "given to naomi").status, 401);
    EXPECT_EQ(again.signIn("naomi@example.org", "naomi's choice").status, 303);

    // The change step is only for a ticket whose password was right.
    SignInBrowser skipper(service.baseUrl());
    skipper.open();
    EXPECT_EQ(skipper.choosePassword("a new password", "a new password").status, 400);
}

TEST(InstallationSecret, IsMadeOwnerOnlyAndACopyOthersCanReadIsRefused)
{
    ScopedUmask usual;
    QTemporaryDir folder;
    const QString path = folder.filePath("installation-secret");
    {
        LocalServiceFixture first(secretAt(path));
        EXPECT_EQ(fileMode(path), 0600);
    }
    const SecretFileResult made = readSecretFile(path);
    ASSERT_TRUE(made.ok()) << made.error.toStdString();
    EXPECT_GE(made.secret.size(), 43);
    {
        // The next start takes the same secret.
        LocalServiceFixture second(secretAt(path));
        EXPECT_TRUE(
            second.localService().identityProvider().acceptsInstallationSecret(made.secret));
    }

    const QString link = folder.filePath("linked-secret");
    ASSERT_TRUE(QFile::link(path, link));
    // Group may read, others may read, group may read and write. SCOPED_TRACE prints these in
    // decimal, as 416, 388 and 432.
    for (const int mode : {0640, 0604, 0660}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(setFileMode(path, mode));
        EXPECT_FALSE(readSecretFile(path).ok());
        EXPECT_THROW(LocalServiceFixture {secretAt(path)}, std::runtime_error);
    }
    ASSERT_TRUE(setFileMode(path, 0600));
    EXPECT_TRUE(readSecretFile(path).ok());
    EXPECT_FALSE(readSecretFile(link).ok()) << "a link to the secret is not the secret";
    EXPECT_EQ(readOrCreateSecretFile(path, QByteArray(43, 'x')).secret, made.secret)
        << "an existing secret is never replaced";
}

// An empty file is what remains when a start ends between creating the file and writing to it. The
// next start may fill it, provided it is an owner-only file at the path itself; in the other rows
// the start has to fail and leave the content alone.
TEST(InstallationSecret, AnEmptyFileLeftByAnEndedStartIsFilledAndNoOtherIsReplaced)
{
    ScopedUmask usual;
    const struct {
        const char* name;
        QByteArray content;
        int mode;
        bool link;
        bool starts;
    } cases[] = {
        {"empty, owner-only", {}, 0600, false, true},
        {"empty, others may read", {}, 0644, false, false},
        {"empty, group may write", {}, 0620, false, false},
        {"empty, through a link", {}, 0600, true, false},
        {"too short to be a secret", "x\n", 0600, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString target = folder.filePath("written");
        {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.content);
        }
        // Set after creation, since the umask limits the mode a new file gets.
        ASSERT_TRUE(setFileMode(target, row.mode));
        QString path = target;
        if (row.link) {
            path = folder.filePath("installation-secret");
            ASSERT_TRUE(QFile::link(target, path));
        }
        if (!row.starts) {
            EXPECT_THROW(LocalServiceFixture {secretAt(path)}, std::runtime_error);
            QFile kept(target);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), row.content) << "left as it was";
            continue;
        }
        QByteArray secret;
        {
            LocalServiceFixture started(secretAt(path));
            secret = readSecretFile(path).secret;
            ASSERT_GE(secret.size(), 43);
            EXPECT_TRUE(
                started.localService().identityProvider().acceptsInstallationSecret(secret));
        }
        EXPECT_EQ(fileMode(path), 0600);
        LocalServiceFixture again(secretAt(path));
        EXPECT_EQ(readSecretFile(path).secret, secret) << "kept for the next start";
    }
}

// A reader stuck on a named pipe is let go by writing into it (after a wait no sound reader
// comes near), so a regression fails the test instead of hanging it.
class PipeReleaser {
public:
    explicit PipeReleaser(QString path)
        : m_thread([this, name = QFile::encodeName(path)] {
            std::unique_lock lock(m_mutex);
            auto wait = std::chrono::milliseconds(30'000);
            // wait_for returns the predicate, so the loop ends as soon as the destructor sets
            // m_finished. Otherwise the first pass comes after 30 seconds and further ones every
            // 100 ms, because a reader may open the pipe again after being let go once.
            while (!m_done.wait_for(lock, wait, [this] { return m_finished; })) {
                m_released = true;
                wait = std::chrono::milliseconds(100);
                // Without O_NONBLOCK this open would itself wait for a reader. With it, a pipe
                // nobody reads fails with ENXIO and a folder or socket fails too, so fd is
                // negative and nothing is written.
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    // A line of 43 characters has the least length the tests expect of a secret,
                    // and closing the pipe afterwards gives the reader its end of file.
                    const QByteArray line = QByteArray(43, 'p') + '\n';
                    [[maybe_unused]] const auto written
                        = ::write(fd, line.constData(), size_t(line.size()));
                    ::close(fd);
                }
            }
        })
    { }
    ~PipeReleaser()
    {
        {
            // Set under the lock so the thread cannot miss it between testing the predicate and
            // going to sleep. The scope then gives the lock back before join, as the thread needs
            // it to wake up.
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    bool released()
    {
        std::lock_guard lock(m_mutex);
        return m_released;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_released = false;
    // Has to stay the last member: the thread starts while the members are being built and uses
    // the mutex, the condition and both flags at once.
    std::thread m_thread;
};

// Puts something other than a regular file at the secret's path and checks the reader and the
// service's start. Both have to name what they found and return without waiting; a plain open of a
// named pipe for reading would block until a writer comes.
TEST(InstallationSecret, AnythingButARegularFileIsRefusedAtOnceSayingWhatItIs)
{
    ScopedUmask usual;
    const struct {
        const char* name;
        std::function<bool(const QByteArray&)> make;
        const char* said;
    } cases[] = {
        {"a named pipe", [](const QByteArray& path) { return ::mkfifo(path, 0600) == 0; },
            "named pipe"},
        {"a folder", [](const QByteArray& path) { return ::mkdir(path, 0700) == 0; }, "folder"},
        {"a socket",
            [](const QByteArray& path) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
                // bind creates the socket's entry in the folder, and it stays there after the
                // descriptor is closed.
                const bool bound
                    = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
                ::close(fd);
                return bound;
            },
            "socket"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        const QString path = folder.filePath("installation-secret");
        ASSERT_TRUE(row.make(QFile::encodeName(path)));
        // Made once the path exists and before the first read. As it is declared after folder it
        // is destroyed before it, so its thread has ended when the folder is removed.
        PipeReleaser releaser(path);

        // The program's reader.
        const SecretFileResult read = readSecretFile(path);
        EXPECT_FALSE(read.ok());
        EXPECT_TRUE(read.error.contains(QLatin1String(row.said))) << read.error.toStdString();
        EXPECT_TRUE(read.error.contains(QLatin1String("not a regular file")))
            << read.error.toStdString();

        // The service's start.
        try {
            LocalServiceFixture started(secretAt(path));
            ADD_FAILURE() << "the service started";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(row.said)))
                << error.what();
        }
        EXPECT_FALSE(releaser.released()) << "the reader waited on the path";
    }
}

namespace {

using Verdict = service::PasswordSignIn::Verdict;
using Outcome = service::PasswordSignIn::Outcome;

// One password check as a client would cause it. A test sets clientGone to true while the check
// waits, to play a client that hung up; it stays null for attempts that wait for their answer.
struct Attempt {
    QString email;
    QString password;
    QString address;
    std::shared_ptr<std::atomic<bool>> clientGone = {};
};

// Runs one check and notes its outcome together with the number of hashes made by then. The
// attempt is taken by value so that it lives in the coroutine's frame as long as the check runs;
// the two pointers have to stay valid just as long.
QCoro::Task<> checkInto(service::PasswordSignIn& passwords, Attempt attempt,
    std::optional<Outcome>* outcome, int* hashedBefore)
{
    auto checking
        = passwords.check(attempt.email, attempt.password, attempt.address, attempt.clientGone);
    *outcome = co_await std::move(checking);
    *hashedBefore = passwords.checksHashed();
}

// Checks all taken before any is decided, as posts sent at once are; their outcomes in order,
// each with the number of hashes checked by the time it was decided.
struct AtOnce {
    // Sized once in the constructor and not resized after, because the running coroutines write
    // through pointers into both vectors. A hashedBy of -1 marks a check not yet decided.
    std::vector<std::optional<Outcome>> outcomes;
    std::vector<int> hashedBy;
    std::vector<QCoro::Task<>> tasks;

    AtOnce(service::PasswordSignIn& passwords, const std::vector<Attempt>& attempts,
        const std::function<void()>& meanwhile = {})
        : outcomes(attempts.size())
        , hashedBy(attempts.size(), -1)
    {
        // A QCoro task runs at once up to its first wait, so after this loop each check has been
        // taken or turned away, and meanwhile sees them all before the event loop goes on.
        for (size_t i = 0; i < attempts.size(); ++i)
            tasks.push_back(checkInto(passwords, attempts[i], &outcomes[i], &hashedBy[i]));
        if (meanwhile)
            meanwhile();
        // Turns the event loop until each check has an outcome, so nothing of this run is still
        // waiting when the next step of a test begins.
        EXPECT_TRUE(waitUntil(
            [this] {
                return std::all_of(outcomes.begin(), outcomes.end(),
                    [](const auto& outcome) { return outcome.has_value(); });
            },
            30000));
    }

    int count(Verdict verdict) const
    {
        return int(std::count_if(outcomes.begin(), outcomes.end(),
            [verdict](const auto& outcome) { return outcome && outcome->verdict == verdict; }));
    }
};

// Builds count attempts at one account, each with another wrong password and the address that
// addressOf gives for its index. With lastPassword the final one is replaced, which needs a count
// of at least 1.
std::vector<Attempt> guesses(int count, const QString& email,
    const std::function<QString(int)>& addressOf, const QString& lastPassword = {})
{
    std::vector<Attempt> attempts;
    for (int i = 0; i < count; ++i)
        attempts.push_back({email, QStringLiteral("guess %1").arg(i), addressOf(i)});
    if (!lastPassword.isEmpty())
        attempts.back().password = lastPassword;
    return attempts;
}

} // namespace

// Sends guesses in one burst and holds them to the limits for one guess after another. A limit
// that counted finished failures alone would let a burst through, since none has failed yet when
// the last is taken.
TEST_F(SignInPageTest, GuessesSentAllAtOnceMeetTheSameLimitsAsOneAfterAnother)
{
    service::PasswordSignIn& passwords = service.localService().passwords();
    using service::PasswordSignIn;
    const QString ruth = QStringLiteral("ruth@example.org");
    const QString right = QStringLiteral("ruth's own password");
    struct Case {
        const char* name;
        int guesses;
        std::function<QString(int)> addressOf;
        int hashedAtMost;
        bool lockedAfter;
    };
    const Case cases[] = {
        // From one device: its share of the queue takes a few; the rest are turned away.
        {"one address", 40, [](int) { return QStringLiteral("127.0.0.2"); },
            PasswordSignIn::kChecksPerAddress, false},
        // Its addresses together have their source's share, which is past the account's lock.
        {"every loopback address one source", 40,
            [](int i) { return QStringLiteral("127.0.%1.%2").arg(i / 200).arg(10 + i % 200); },
            PasswordSignIn::kChecksPerSource, true},
        // Guesses in flight count against the lock: those past it are refused unseen.
        {"as many addresses as the queue takes", PasswordSignIn::kChecksInAll,
            [](int i) { return QStringLiteral("192.0.2.%1").arg(i + 1); },
            PasswordSignIn::kChecksInAll, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int hashedBefore = passwords.checksHashed();
        const AtOnce run(passwords, guesses(c.guesses, ruth, c.addressOf, right));
        EXPECT_EQ(run.count(Verdict::signedIn), 0) << "the right password came last";
        EXPECT_EQ(run.count(Verdict::refused) + run.count(Verdict::sourceBusy)
                + run.count(Verdict::serviceBusy),
            c.guesses);
        EXPECT_LE(passwords.checksHashed() - hashedBefore, c.hashedAtMost);
        // Locked now when as many guesses one by one would have locked it.
        SignInBrowser browser(service.baseUrl());
        // One sign-in with the right password shows whether the burst locked the account: 401 when
        // it did, 303 when the few hashed guesses stayed below kAccountFailures.
        browser.open();
        EXPECT_EQ(browser.signIn(ruth, right).status, c.lockedAfter ? 401 : 303);
        clock.advance(PasswordSignIn::kWindowMs);
    }

    // A right password taken together with wrong ones leaves no failure of its own behind.
    std::vector<Attempt> mixed = guesses(PasswordSignIn::kAccountFailures, ruth,
        [](int i) { return QStringLiteral("192.0.2.%1").arg(100 + i); });
    mixed.back().password = right;
    const AtOnce together(passwords, mixed);
    EXPECT_EQ(together.count(Verdict::signedIn), 1);
    // At most the one checked beside it was decided after it.
    for (int i = 0; i < PasswordSignIn::kAccountFailures - 2; ++i)
        EXPECT_EQ(
            runTask(passwords.check(ruth, "wrong again", "192.0.2.200")).verdict, Verdict::refused);
    // If one wrong guess was decided after the success, it and the kAccountFailures - 2 above make
    // kAccountFailures - 1, one short of the lock. The right password works, so the success
    // cleared the failures before it and was not counted itself.
    EXPECT_EQ(runTask(passwords.check(ruth, right, "192.0.2.200")).verdict, Verdict::signedIn);
}

// Looks at the queue from inside: how many checks it takes, how many of them cost a hash, and
// whether a person elsewhere gets through while it is flooded. Hash counts are compared as
// differences because earlier checks have raised the counter.
TEST_F(SignInPageTest, WaitingChecksAreBoundedAndThoseOfClientsThatLeftAreNotHashed)
{
    service::PasswordSignIn& passwords = service.localService().passwords();
    using service::PasswordSignIn;
    const QString ruth = QStringLiteral("ruth@example.org");
    // The hash of unknown e-mails is made by the first check.
    runTask(passwords.check("nobody@example.org", "a password", "192.0.2.1"));

    // Two are checked at once; three more wait, and their clients leave meanwhile.
    std::vector<Attempt> attempts = guesses(5, ruth, [](int i) {
        return i < 3 ? QStringLiteral("127.0.0.%1").arg(i + 1) : QStringLiteral("192.0.2.9");
    });
    for (int i = 2; i < 5; ++i)
        attempts[size_t(i)].clientGone = std::make_shared<std::atomic<bool>>(false);
    const int hashedBefore = passwords.checksHashed();
    // Runs with all five taken and none decided. The flags are raised before the event loop goes
    // on, so they are seen when a waiting check's turn comes.
    const AtOnce left(passwords, attempts, [&] {
        EXPECT_EQ(passwords.checksTaken(), 5);
        for (int i = 2; i < 5; ++i)
            attempts[size_t(i)].clientGone->store(true);
    });
    EXPECT_EQ(left.count(Verdict::refused), 2);
    EXPECT_EQ(left.count(Verdict::abandoned), 3);
    EXPECT_EQ(passwords.checksHashed() - hashedBefore, 2);
    EXPECT_EQ(passwords.checksTaken(), 0);
    // What was never checked counted nothing: three more failures before the lock.
    for (int i = 0; i < PasswordSignIn::kAccountFailures - 3; ++i)
        runTask(passwords.check(ruth, "wrong", "192.0.2.10"));
    // Two real failures and kAccountFailures - 3 more make kAccountFailures - 1, so the account is
    // still open. Had the three abandoned checks counted, it would be locked by now.
    EXPECT_EQ(runTask(passwords.check(ruth, "ruth's own password", "192.0.2.10")).verdict,
        Verdict::signedIn);

    // A flood while someone signs in from another device: one device sends 300 posts and keeps
    // them open, 300 more come from loopback addresses and are abandoned while they wait. The
    // person's check waits behind no more than the flooding device's share; the rest is refused
    // at once, with a time to come back.
    std::vector<Attempt> flood
        = guesses(300, ruth, [](int) { return QStringLiteral("192.0.2.66"); });
    std::vector<std::shared_ptr<std::atomic<bool>>> hungUp;
    for (int i = 0; i < 300; ++i) {
        hungUp.push_back(std::make_shared<std::atomic<bool>>(false));
        flood.push_back({ruth, "hung up",
            QStringLiteral("127.0.%1.%2").arg(i / 250).arg(2 + i % 250), hungUp.back()});
    }
    flood.push_back({"local@orlinde.local", "a password for tests", "203.0.113.5"});
    const int hashedBeforeFlood = passwords.checksHashed();
    const AtOnce flooded(passwords, flood, [&] {
        for (const auto& gone : hungUp)
            gone->store(true);
    });
    EXPECT_EQ(flooded.outcomes.back()->verdict, Verdict::signedIn);
    // Hashes made by the time the person was answered: at most the flooding device's share and the
    // person's own. The abandoned loopback checks ahead of it added none.
    EXPECT_LE(flooded.hashedBy.back() - hashedBeforeFlood, PasswordSignIn::kChecksPerAddress + 1);
    // What each of the two sources sent beyond its share: 300 less kChecksPerAddress from the
    // single device and 300 less kChecksPerSource from loopback.
    EXPECT_EQ(flooded.count(Verdict::sourceBusy),
        (300 - PasswordSignIn::kChecksPerAddress) + (300 - PasswordSignIn::kChecksPerSource));
    EXPECT_EQ(flooded.count(Verdict::abandoned), PasswordSignIn::kChecksPerSource);
    EXPECT_EQ(passwords.checksHashed() - hashedBeforeFlood, PasswordSignIn::kChecksPerAddress + 1);
    for (const auto& outcome : flooded.outcomes) {
        if (outcome->verdict == Verdict::sourceBusy)
            EXPECT_EQ(outcome->retryAfterSecs, PasswordSignIn::kBusyRetryAfterSecs);
    }

    // The queue in all: from as many devices as it holds, the next is refused.
    const AtOnce crowd(passwords,
        guesses(PasswordSignIn::kChecksInAll + 1, "someone@example.org",
            [](int i) { return QStringLiteral("198.51.100.%1").arg(i + 1); }));
    // The last one comes from an address with no other check waiting, so its refusal is
    // serviceBusy, the limit of the queue as a whole, and not sourceBusy.
    EXPECT_EQ(crowd.count(Verdict::refused), PasswordSignIn::kChecksInAll);
    EXPECT_EQ(crowd.outcomes.back()->verdict, Verdict::serviceBusy);
    EXPECT_EQ(crowd.outcomes.back()->retryAfterSecs, PasswordSignIn::kBusyRetryAfterSecs);
}

TEST(SignInPages, AFloodOfPageLoadsEndsNoPageOfAnyoneElse)
{
    using Identity = service::LocalIdentityProvider;
    Identity::Request request;
    request.clientId = "orlinde-desktop";
    request.redirectUri = QUrl(kSignInRedirect);
    request.codeChallenge = QString(43, 'c');

    struct Case {
        const char* name;
        std::function<QString(int)> flooder;
    };
    const Case cases[] = {
        {"one loopback address", [](int) { return QStringLiteral("127.0.0.2"); }},
        {"every loopback address in turn",
            [](int i) { return QStringLiteral("127.1.%1.%2").arg(i / 250).arg(1 + i % 250); }},
        {"one address of the network", [](int) { return QStringLiteral("192.0.2.66"); }},
        {"many addresses of the network",
            [](int i) { return QStringLiteral("10.1.%1.%2").arg(i / 250).arg(1 + i % 250); }},
        {"one IPv6 network",
            [](int i) { return QStringLiteral("2001:db8::%1").arg(i + 1, 0, 16); }},
    };
    constexpr int kLoads = 4200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServiceFixture fixture;
        Identity& identity = fixture.localService().identityProvider();
        // Returns the ticket's id with the binding that findTicket asks for. The id is empty when
        // no page was opened for that address.
        const auto open = [&](const QString& address) {
            QByteArray binding;
            const QString id = identity.openTicket(request, &binding, address);
            return std::pair {id, binding};
        };
        const auto stillOpen = [&](const std::pair<QString, QByteArray>& ticket) {
            return identity.findTicket(ticket.first, ticket.second) != nullptr;
        };
        // Pages opened earlier by the browser on this computer and by a phone.
        const auto local = open("127.0.0.1");
        // The IPv4 address in its IPv6-mapped form, as a socket that serves both reports it. Both
        // pages are older than the flood, so a rule that ended the oldest page of all would end
        // these first.
        const auto phone = open("::ffff:192.0.2.7");
        ASSERT_TRUE(stillOpen(local));
        std::vector<std::pair<QString, QByteArray>> flood;
        int refused = 0;
        for (int i = 0; i < kLoads; ++i) {
            const auto ticket = open(c.flooder(i));
            if (ticket.first.isEmpty())
                ++refused;
            else
                flood.push_back(ticket);
        }
        EXPECT_TRUE(stillOpen(local));
        EXPECT_TRUE(stillOpen(phone));
        ASSERT_FALSE(flood.empty());
        EXPECT_TRUE(stillOpen(flood.back())) << "the flooder's own newest page";
        const int flooderOpen = int(std::count_if(flood.begin(), flood.end(), stillOpen));
        // The 2 stands for the local and the phone page, which are still open and take part in the
        // total.
        EXPECT_LE(flooderOpen + 2, Identity::kMaxOpenTickets);
        EXPECT_GT(flooderOpen, 0);
        // The browser here still opens pages: ending its own when loopback is full.
        const auto again = open("127.0.0.1");
        EXPECT_TRUE(stillOpen(again));
    }
}

// One page kept in first, then kTicketsPerAddress more, which is one page over the limit for an
// address. The newest still signs in and the oldest is gone.
TEST_F(SignInPageTest, ABrowserThatOpensPageAfterPageEndsOnlyItsOwnOldest)
{
    SignInBrowser browser(service.baseUrl());
    ASSERT_EQ(browser.open().status, 200);
    const QString first = browser.ticket;
    for (int i = 0; i < service::LocalIdentityProvider::kTicketsPerAddress; ++i)
        ASSERT_EQ(browser.open().status, 200) << i;
    EXPECT_EQ(browser.signIn("local@orlinde.local", "a password for tests").status, 303);
    browser.ticket = first;
    EXPECT_EQ(browser.signIn("local@orlinde.local", "a password for tests").status, 400);
}

namespace {

// Hands a request to the router and gives its answer in one form, whether the router replied at
// once or with a task to wait for. The router is borrowed until the answer is there.
QCoro::Task<service::ApiResponse> routed(
    const service::ApiRouter& router, service::ApiRequest request)
{
    service::ApiRouter::Reply reply = router.handle(std::move(request));
    if (auto* now = std::get_if<service::ApiResponse>(&reply))
        co_return std::move(*now);
    auto later = std::move(std::get<QCoro::Task<service::ApiResponse>>(reply));
    co_return co_await std::move(later);
}

// Returns the first header of that name, whatever its case, since HTTP header names ignore case;
// empty when there is none.
QByteArray headerOf(const service::ApiResponse& response, QByteArrayView name)
{
    for (const auto& [key, value] : response.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// A browser at a network address of its own: its requests are handed to the service's router
// with that peer address, as the HTTP server would. No traffic is sent.
class RoutedBrowser {
public:
    RoutedBrowser(service::LocalService& service, QString address)
        : m_router(service.router())
        , m_address(std::move(address))
    { }

    // The sign-in page's status; keeps its ticket and cookie.
    int open()
    {
        service::ApiRequest request = base(service::HttpMethod::Get, "/oauth/authorize");
        request.query.addQueryItem("response_type", "code");
        request.query.addQueryItem("client_id", "orlinde-desktop");
        request.query.addQueryItem("redirect_uri", kSignInRedirect);
        request.query.addQueryItem("state", "s1");
        request.query.addQueryItem("code_challenge", QString::fromLatin1(m_pkce.challenge));
        request.query.addQueryItem("code_challenge_method", "S256");
        const service::ApiResponse page = runTask(routed(m_router, std::move(request)));
        static const QRegularExpression field(QStringLiteral("name=\"ticket\" value=\"([^\"]+)\""));
        ticket = field.match(QString::fromUtf8(page.body)).captured(1);
        // Set-Cookie holds name=value followed by attributes after semicolons; a browser sends
        // back the first part alone.
        cookie = headerOf(page, "Set-Cookie").split(';').value(0);
        return int(page.status);
    }

    // Posts started at once and answered later.
    StartedTask<service::ApiResponse> startSignIn(const QString& email, const QString& password)
    {
        return post(
            "/oauth/authorize", {{"ticket", ticket}, {"email", email}, {"password", password}});
    }
    StartedTask<service::ApiResponse> startNewPassword(const QString& password)
    {
        return post(
            "/oauth/password", {{"ticket", ticket}, {"password", password}, {"repeat", password}});
    }

    service::ApiResponse signIn(const QString& email, const QString& password)
    {
        return startSignIn(email, password).result();
    }

    QString ticket;
    QByteArray cookie;

private:
    service::ApiRequest base(service::HttpMethod method, const QString& path)
    {
        service::ApiRequest request;
        request.method = method;
        request.methodText = service::methodName(method);
        request.path = path;
        request.peerAddress = m_address;
        return request;
    }

    // Unlike SignInBrowser::post this leaves ticket as it is: the one from open() serves all posts
    // until the next open(). That lets many posts with the same ticket be started at once.
    StartedTask<service::ApiResponse> post(
        const QString& path, const QList<QPair<QString, QString>>& fields)
    {
        service::ApiRequest request = base(service::HttpMethod::Post, path);
        QUrlQuery form;
        for (const auto& [key, value] : fields)
            form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        request.body = form.toString(QUrl::FullyEncoded).toUtf8();
        request.headers
            = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", cookie}};
        return StartedTask<service::ApiResponse>(routed(m_router, std::move(request)));
    }

    const service::ApiRouter& m_router;
    QString m_address;
    PkcePair m_pkce = PkcePair::generate();
};

int statusOf(const service::ApiResponse& response)
{
    return int(response.status);
}

} // namespace

// Separates three things: failures spread over many accounts, which do not hold up the source; a
// source that keeps failing at one account, which gets 429; and the account's own lock, which
// gives 401 to other addresses too.
TEST_F(SignInPageTest, FailuresAtOneAccountHoldUpOnlyThatAccountFromThatSource)
{
    using service::PasswordSignIn;
    service::LocalService& local = service.localService();
    // A device on an IPv6 network fails at many accounts, and keeps on at Ruth's long after it
    // locked.
    RoutedBrowser guesser(local, "2001:db8:0:7::1");
    ASSERT_EQ(guesser.open(), 200);
    // One failure at each of many accounts, twice as many as the limit for one account. All answer
    // 401, none 429, so a source's failures at different accounts are not added up.
    for (int i = 0; i < 2 * PasswordSignIn::kSourceAccountFailures; ++i)
        ASSERT_EQ(
            statusOf(guesser.signIn(QStringLiteral("someone%1@example.org").arg(i), "guess")), 401);
    // kSourceAccountFailures more, now all at Ruth's account. The last of these still gets 401;
    // the next post is held with 429 even though its password is right.
    for (int i = 0; i < PasswordSignIn::kSourceAccountFailures; ++i)
        ASSERT_EQ(statusOf(guesser.signIn("ruth@example.org", "guess")), 401) << i;
    const service::ApiResponse held = guesser.signIn("ruth@example.org", "ruth's own password");
    EXPECT_EQ(statusOf(held), 429);
    // 900 seconds, the full wait, because the fake clock has not moved since the failures.
    EXPECT_EQ(headerOf(held, "Retry-After"), QByteArray::number(15 * 60));

    // Ruth's account stays locked for everyone: that lock is the account's.
    RoutedBrowser ruth(local, "198.51.100.20");
    ASSERT_EQ(ruth.open(), 200);
    EXPECT_EQ(statusOf(ruth.signIn("ruth@example.org", "ruth's own password")), 401);
    // The person beside the guesser, on its /64, signs in to their own account, as does the
    // guesser's own device.
    for (const char* address : {"2001:db8:0:7::99", "2001:db8:0:7::1"}) {
        SCOPED_TRACE(address);
        RoutedBrowser neighbour(local, address);
        ASSERT_EQ(neighbour.open(), 200);
        EXPECT_EQ(statusOf(neighbour.signIn("local@orlinde.local", "a password for tests")), 303);
    }

    // One window ends both the hold and the account's lock. The guesser posts with the ticket from
    // its first open(), so that page has to outlast the window as well.
    clock.advance(PasswordSignIn::kWindowMs);
    EXPECT_EQ(statusOf(guesser.signIn("ruth@example.org", "ruth's own password")), 303);
}

TEST(SignInPages, ARightPasswordGetsThroughWithinThreeTriesWhileManyAddressesGuess)
{
    using service::PasswordSignIn;
    using Identity = service::LocalIdentityProvider;
    struct Case {
        const char* name;
        int addresses;
        std::function<QString(int)> hostile;
        QString person;
    };
    // The second row is the close one: the hostile addresses share the person's /64 and so may use
    // up the same source's share. In the first and third row the person comes from another
    // network.
    const Case cases[] = {
        {"16 IPv4 addresses", 16, [](int i) { return QStringLiteral("192.0.2.%1").arg(10 + i); },
            "198.51.100.20"},
        {"8 addresses of the person's /64", 8,
            [](int i) { return QStringLiteral("2001:db8:0:7::%1").arg(i + 1); },
            "2001:db8:0:7::99"},
        {"128 IPv4 addresses", 128,
            [](int i) { return QStringLiteral("10.9.%1.%2").arg(i / 200).arg(1 + i % 200); },
            "198.51.100.20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        LocalServiceFixture fixture(signInServiceOptions(&clock));
        service::NewAccount ruth;
        ruth.firstName = "Ruth";
        ruth.lastName = "Moab";
        ruth.email = "ruth@example.org";
        fixture.setPassword(
            fixture.localService().store().createAccount(ruth).id, "ruth's own password");
        service::LocalService& local = fixture.localService();

        // Each hostile address opens page after page, then posts wrong passwords for accounts
        // that are not the person's, more at once than it may.
        std::vector<RoutedBrowser> hostile;
        for (int i = 0; i < c.addresses; ++i) {
            hostile.emplace_back(local, c.hostile(i));
            for (int page = 0; page < Identity::kTicketsPerAddress; ++page)
                ASSERT_EQ(hostile.back().open(), 200);
        }
        std::vector<StartedTask<service::ApiResponse>> guesses;
        // At most 16 addresses also send guesses; in the 128-address row the others just hold
        // pages. Each sends twice its share of checks, to accounts someone0, someone1 and so on,
        // so Ruth's account gathers no failures from them and is not locked.
        for (int i = 0; i < c.addresses && i < 16; ++i) {
            for (int g = 0; g < 2 * PasswordSignIn::kChecksPerAddress; ++g)
                guesses.push_back(hostile[size_t(i)].startSignIn(
                    QStringLiteral("someone%1@example.org").arg(g), "guess"));
        }

        RoutedBrowser person(local, c.person);
        ASSERT_EQ(person.open(), 200) << "a page beside the hostile ones";
        int tries = 0;
        int status = 0;
        while (tries < 3 && status != 303) {
            ++tries;
            status = statusOf(person.signIn("ruth@example.org", "ruth's own password"));
        }
        EXPECT_EQ(status, 303) << "after " << tries << " tries";
        for (auto& guess : guesses)
            EXPECT_NE(statusOf(guess.result()), 303);
    }
}

TEST_F(SignInPageTest, ChoosingANewPasswordWaitsInTheSameQueueAndAPageEndsAfterAFewRefusals)
{
    using service::PasswordSignIn;
    service::LocalService& local = service.localService();
    // The third argument makes this a given password that must be changed, so the sign-in below
    // answers 200 with the password form and not 303.
    service.setPassword(member.id, "given to ruth", true);

    // One browser posts its new password many times at once: it holds its source's places,
    // the rest are turned away, and a person elsewhere signs in meanwhile.
    RoutedBrowser ruth(local, "192.0.2.30");
    ASSERT_EQ(ruth.open(), 200);
    ASSERT_EQ(statusOf(ruth.signIn("ruth@example.org", "given to ruth")), 200);
    std::vector<StartedTask<service::ApiResponse>> posts;
    // All repeat the given password, which is refused as a choice, so none of these posts can end
    // the change by succeeding.
    for (int i = 0; i < 100; ++i)
        posts.push_back(ruth.startNewPassword("given to ruth"));
    RoutedBrowser other(local, "198.51.100.20");
    ASSERT_EQ(other.open(), 200);
    EXPECT_EQ(statusOf(other.signIn("local@orlinde.local", "a password for tests")), 303);
    int busy = 0;
    for (auto& post : posts) {
        const service::ApiResponse answer = post.result();
        if (statusOf(answer) == 429) {
            ++busy;
            EXPECT_FALSE(headerOf(answer, "Retry-After").isEmpty());
        }
    }
    // Posts from one address hold kChecksPerAddress places at most, so all beyond that have to be
    // among the 429 answers.
    EXPECT_GE(busy, 100 - PasswordSignIn::kChecksPerAddress);

    // Refused choices end the page after a few; the given password still works to start over.
    RoutedBrowser again(local, "192.0.2.31");
    ASSERT_EQ(again.open(), 200);
    ASSERT_EQ(statusOf(again.signIn("ruth@example.org", "given to ruth")), 200);
    int refused = 0;
    // Sends refused choices until the answer is something other than 422. The bound of 20 stops
    // the loop if the page does not end, and the check after it then fails.
    for (; refused < 20; ++refused) {
        const int status = statusOf(again.startNewPassword("given to ruth").result());
        if (status != 422)
            break;
    }
    EXPECT_LT(refused, 20);
    EXPECT_EQ(statusOf(again.startNewPassword("ruth's own choice").result()), 400)
        << "the page has ended";
    ASSERT_EQ(again.open(), 200);
    ASSERT_EQ(statusOf(again.signIn("ruth@example.org", "given to ruth")), 200);
    EXPECT_EQ(statusOf(again.startNewPassword("ruth's own choice").result()), 303);
}
