/*
 * Runs one OAuth authorization-code sign-in at a time, each as a Flow object that authenticate
 * creates, starts and waits for. A flow first probes the provider, then lets Qt build the
 * authorization request, which goes out through the browser or, with an installation secret,
 * directly from the program. Either way the answer arrives at the flow's own listener, is checked,
 * and is exchanged for tokens. Every ending passes through finish, where the first result counts.
 * The result lives in a shared Outcome, so the waiting coroutine can still read it after the
 * component and its flow are destroyed.
 */
#include "loopback_google_sign_in.h"

#include "platform/files/secret_file.h"
#include "platform/signin/id_token_claims.h"
#include "platform/signin/pkce.h"

#include <QCoroSignal>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QPointer>

namespace {

bool isUsableEndpoint(const QUrl& url)
{
    // QUrl also accepts relative addresses and other schemes, so a bare path or a file address has
    // to be refused here.
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// The installation secret belongs to the service on this computer; it never goes elsewhere.
bool isOnThisComputer(const QUrl& url)
{
    // QUrl gives scheme and host in lower case and an IPv6 host without brackets, so exact
    // comparison is enough. An https address counts as elsewhere, even on a loopback host.
    const QString host = url.host();
    return url.scheme() == QLatin1String("http")
        && (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
            || host == QLatin1String("localhost"));
}

// The error text of a failed token request, from the provider's JSON error when it sent one.
QString describeTokenFailure(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is not JSON parses to an empty object, so both texts stay empty and the status
    // decides the message. A 400 with error "invalid_grant" and description "expired" reads "token
    // request refused (invalid_grant): expired".
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    const QString error = body.value(u"error").toString();
    const QString description = body.value(u"error_description").toString();
    if (!error.isEmpty()) {
        return description.isEmpty()
            ? QStringLiteral("token request refused (%1)").arg(error)
            : QStringLiteral("token request refused (%1): %2").arg(error, description);
    }
    // The attribute is unset, and so 0, when no HTTP answer arrived; then the network error is the
    // only reason to give.
    if (status != 0)
        return QStringLiteral("token request answered with HTTP %1").arg(status);
    return QStringLiteral("token request failed: %1").arg(reply->errorString());
}

// Qt's handler ignores a token reply with an error status; this one says so.
class TokenReplyHandler : public QOAuthHttpServerReplyHandler {
    Q_OBJECT
public:
    using QOAuthHttpServerReplyHandler::QOAuthHttpServerReplyHandler;

    void networkReplyFinished(QNetworkReply* reply) override
    {
        // Only a failed reply is read here. A successful one must reach Qt's handler unread,
        // because the tokens are in its body.
        if (reply->error() != QNetworkReply::NoError) {
            emit tokenRequestFailed(describeTokenFailure(reply));
            return;
        }
        QOAuthHttpServerReplyHandler::networkReplyFinished(reply);
    }

signals:
    void tokenRequestFailed(const QString& message);
};

} // namespace

// One run of the browser flow. It ends exactly once, as granted, cancelled or failed.
class LoopbackGoogleSignIn::Flow : public QObject {
    Q_OBJECT
public:
    enum class Result { pending, granted, canceled, failed };
    struct Outcome {
        Result result = Result::pending;
        QString message;
        std::optional<QString> idToken;
    };

    Flow(const GoogleSignInConfig& config, const QStringList& scopes,
        QNetworkAccessManager* network, Clock& clock, QObject* parent)
        : QObject(parent)
        , m_clock(clock)
        , m_config(config)
        , m_scopes(scopes)
        , m_network(network)
        , m_outcome(std::make_shared<Outcome>())
    { }

    ~Flow() override
    {
        // Whoever waits must not wait for ever when the component goes away mid-flow.
        finish(Result::canceled, QStringLiteral("the sign-in component was closed"));
    }

    // Callers keep this pointer before they start the flow, since the flow may be gone when they
    // read the result.
    std::shared_ptr<Outcome> outcome() const { return m_outcome; }

    void start(const BrowserOpener& openBrowser)
    {
        // Port 0 lets the system pick a free port, so the callback address is known only once the
        // handler listens.
        m_handler = new TokenReplyHandler(QHostAddress::LocalHost, 0, this);
        if (!m_handler->isListening()) {
            finish(Result::failed, QStringLiteral("cannot listen for the answer on 127.0.0.1"));
            return;
        }
        m_handler->setCallbackText(
            QStringLiteral("You can close this window and return to Orlinde."));

        m_oauth = new QOAuth2AuthorizationCodeFlow(m_network, this);
        m_oauth->setClientIdentifier(m_config.clientId);
        m_oauth->setAuthorizationUrl(m_config.authorizationUrl);
        m_oauth->setAccessTokenUrl(m_config.tokenUrl);
        m_oauth->setScope(m_scopes.join(QLatin1Char(' ')));
        // Fresh for each flow: checkCallback compares the answer with it, so an answer meant for
        // an earlier sign-in is refused.
        m_oauth->setState(QString::fromLatin1(randomUrlSafeToken()));
        m_pkce = PkcePair::generate();
        // Qt calls this for each request it builds, after start has returned. The pair must not
        // change in between, because the verifier has to match the challenge already sent.
        m_oauth->setModifyParametersFunction(
            [this](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
                addParameters(stage, parameters);
            });

        // Connected before the flow's own handling, so a bad answer is refused before Qt
        // acts on it.
        connect(
            m_handler, &QAbstractOAuthReplyHandler::callbackReceived, this, &Flow::checkCallback);
        connect(m_handler, &TokenReplyHandler::tokenRequestFailed, this,
            [this](const QString& message) { finish(Result::failed, message); });
        m_oauth->setReplyHandler(m_handler);

        // Without a browser the flow stays open: the person can open the address by hand, and
        // the listener waits for the answer until the sign-in ends or times out.
        connect(m_oauth, &QAbstractOAuth::authorizeWithBrowser, this,
            [this, openBrowser](const QUrl& url) {
                // Reached through grant(), once the probe has succeeded. The opener is captured by
                // copy because start's reference need not live that long.
                if (const QByteArray secret = installationSecret(url); !secret.isEmpty())
                    authorizeWithSecret(url, secret, openBrowser);
                else
                    openInBrowser(url, openBrowser);
            });
        connect(m_oauth, &QAbstractOAuth::granted, this, [this] {
            const QString idToken
                = m_oauth->extraTokens().value(QStringLiteral("id_token")).toString();
            // A grant without an ID token still counts as granted; authenticate then reports an
            // account with empty fields.
            if (!idToken.isEmpty())
                m_outcome->idToken = idToken;
            finish(Result::granted, {});
        });
        connect(m_oauth, &QAbstractOAuth2::error, this,
            [this](const QString& error, const QString& description, const QUrl&) {
                failWithProviderError(error, description);
            });
        connect(m_oauth, &QAbstractOAuth::requestFailed, this, [this](QAbstractOAuth::Error error) {
            finish(Result::failed,
                QStringLiteral("the identity provider could not be reached (error %1)")
                    .arg(int(error)));
        });

        // Started before the probe, so the limit covers the whole run and not just the time in the
        // browser.
        m_timeout = m_clock.createTimer(TimerMode::singleShot, [this] {
            finish(Result::canceled, QStringLiteral("the browser did not come back in time"));
        });
        m_timeout->start(m_config.browserTimeout);

        // Comes last because a successful probe calls grant(), which relies on the handler and the
        // connections made above.
        probeThenGrant();
    }

    // Sets the result once and shuts down whatever still runs. Later calls do nothing, so a
    // timeout, a provider error and a cancellation may race freely. The null checks matter because
    // start can fail before the timers and the probe exist.
    void finish(Result result, const QString& message)
    {
        if (m_outcome->result != Result::pending)
            return;
        // Set before anything is stopped: aborting the probe makes it emit finished, and its
        // handler must see that the flow is over, or it would report a second failure.
        m_outcome->result = result;
        m_outcome->message = message;
        if (m_timeout)
            m_timeout->stop();
        if (m_probeDeadline)
            m_probeDeadline->stop();
        if (m_probe)
            m_probe->abort();
        if (m_handler)
            m_handler->close();
        // Emitted last, as it wakes authenticate, which reads the outcome filled in above.
        emit ended();
    }

signals:
    void ended();
    void pageRequested(const QUrl& url, bool browserOpened);

private:
    void openInBrowser(const QUrl& url, const BrowserOpener& openBrowser)
    {
        // A browser that does not open is reported, not treated as a failure, so the listener
        // stays up for an answer from elsewhere.
        const bool opened = openBrowser ? openBrowser(url) : QDesktopServices::openUrl(url);
        emit pageRequested(url, opened);
    }

    QByteArray installationSecret(const QUrl& url) const
    {
        const QString& path = m_config.installationSecretPath;
        // A missing file is an ordinary case and stays silent; a file that is there but cannot be
        // used leaves a warning in the log.
        if (path.isEmpty() || !isOnThisComputer(url) || !QFileInfo::exists(path))
            return {};
        const SecretFileResult secret = readSecretFile(path);
        if (!secret.ok())
            qWarning().noquote() << "Sign-in: the installation secret was not sent:"
                                 << secret.error;
        return secret.secret;
    }

    // The program asks the provider itself, proving itself with the secret in a header, and
    // takes the answer (a redirect to its own listener) there; a provider that does not take
    // the secret gets the person in the browser after all.
    void authorizeWithSecret(const QUrl& url, const QByteArray& secret, BrowserOpener openBrowser)
    {
        QNetworkRequest request(url);
        // The redirect itself is the answer. It is examined below before anything is fetched from
        // its target, and that second request does not carry the secret header.
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setRawHeader(kInstallationSecretHeader, secret);
        // 5 times 2000 ms, so 10 seconds for the provider to check the secret and answer.
        request.setTransferTimeout(int(kReachabilityTimeout.count()) * 5);
        QNetworkReply* reply = m_network->get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, openBrowser] {
            reply->deleteLater();
            // The sign-in may have ended while the request was under way; its listener is closed
            // then.
            if (m_outcome->result != Result::pending)
                return;
            const QUrl back = url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QUrl listener(m_handler->callback());
            // A 302 to the callback address plus "?code=...&state=..." passes: 302 / 100 is 3, and
            // without its query the target equals the callback. A 200 login page, a redirect
            // elsewhere, or a timeout (status 0) leads to the browser.
            if (status / 100 != 3 || back.adjusted(QUrl::RemoveQuery) != listener) {
                qInfo().noquote() << QStringLiteral("Sign-in: the identity provider did not take "
                                                    "the installation secret (HTTP %1); signing "
                                                    "in in the browser")
                                         .arg(status);
                openInBrowser(url, openBrowser);
                return;
            }
            // The listener answers with a page for a person; only its arrival matters here.
            QNetworkReply* delivered = m_network->get(QNetworkRequest(back));
            // The reply is its own context object, so it is cleaned up even if the flow has been
            // destroyed by then.
            connect(delivered, &QNetworkReply::finished, delivered, &QObject::deleteLater);
        });
    }

    // A browser sent to a provider that does not answer shows the person an error page of its
    // own, or nothing, while the program waits for minutes. Any HTTP answer of the provider
    // will do; no answer within the limit ends the sign-in with a reason the person can act on.
    void probeThenGrant()
    {
        QNetworkRequest request(m_config.authorizationUrl);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        m_probe = m_network->get(request);
        // Aborting makes the probe finish without an HTTP status, so a silent provider takes the
        // same path below as a refused connection.
        m_probeDeadline = m_clock.createTimer(TimerMode::singleShot, [this] {
            if (m_probe)
                m_probe->abort();
        });
        m_probeDeadline->start(kReachabilityTimeout);
        connect(m_probe, &QNetworkReply::finished, this, [this, reply = m_probe.data()] {
            reply->deleteLater();
            // Cleared so that neither finish nor the deadline aborts a reply that is already done;
            // the lambda keeps its own pointer for the checks below.
            m_probe = nullptr;
            m_probeDeadline->stop();
            if (m_outcome->result != Result::pending)
                return;
            // A 404 or 500 also proves that the provider is there; only 0, no HTTP answer at all,
            // ends the sign-in.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0) {
                finish(Result::failed,
                    QStringLiteral("the sign-in service cannot be reached (%1)")
                        .arg(m_config.authorizationUrl.host()));
                return;
            }
            m_oauth->grant();
        });
    }

    void addParameters(QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters)
    {
        // The challenge goes out with the first request and the verifier only with the second.
        // Using replace overwrites a value already stored under a key, where insert would add a
        // second one.
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            parameters->replace(
                QStringLiteral("code_challenge"), QString::fromLatin1(m_pkce.challenge));
            parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            if (!m_config.serverClientId.isEmpty())
                parameters->replace(QStringLiteral("audience"), m_config.serverClientId);
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->replace(
                QStringLiteral("code_verifier"), QString::fromLatin1(m_pkce.verifier));
        }
    }

    // Only refuses: a good answer passes through without a call to finish, and Qt's own slot goes
    // on to request the token. After a refusal that slot still runs, but the outcome is already
    // settled.
    void checkCallback(const QVariantMap& values)
    {
        const QString error = values.value(QStringLiteral("error")).toString();
        if (!error.isEmpty()) {
            failWithProviderError(
                error, values.value(QStringLiteral("error_description")).toString());
            return;
        }
        const QString state = values.value(QStringLiteral("state")).toString();
        // The explicit test for an empty state refuses an answer that carries none, whatever the
        // flow's own state is.
        if (state.isEmpty() || state != m_oauth->state()) {
            finish(Result::failed, QStringLiteral("the answer does not belong to this sign-in"));
            return;
        }
        if (values.value(QStringLiteral("code")).toString().isEmpty())
            finish(
                Result::failed, QStringLiteral("the identity provider sent no authorization code"));
    }

    // Shared by the callback check and Qt's error signal, which may both report the same answer;
    // finish keeps the first.
    void failWithProviderError(const QString& error, const QString& description)
    {
        // RFC 6749: access_denied is the person declining.
        if (error == QLatin1String("access_denied")) {
            finish(Result::canceled, QStringLiteral("access was declined"));
            return;
        }
        finish(Result::failed,
            description.isEmpty() ? error : QStringLiteral("%1: %2").arg(error, description));
    }

    Clock& m_clock;
    GoogleSignInConfig m_config;
    QStringList m_scopes;
    QNetworkAccessManager* m_network;
    // Shared with the coroutine in authenticate, which reads it after this object may have been
    // deleted.
    std::shared_ptr<Outcome> m_outcome;
    TokenReplyHandler* m_handler = nullptr;
    QOAuth2AuthorizationCodeFlow* m_oauth = nullptr;
    std::unique_ptr<ClockTimer> m_timeout;
    // A QPointer, because replies belong to the network manager and may be deleted with it before
    // the flow ends.
    QPointer<QNetworkReply> m_probe;
    std::unique_ptr<ClockTimer> m_probeDeadline;
    PkcePair m_pkce;
};

LoopbackGoogleSignIn::LoopbackGoogleSignIn(Clock& clock, QObject* parent)
    : GoogleSignIn(parent)
    , m_clock(clock)
    , m_network(new QNetworkAccessManager(this))
{ }

// A running flow is a child and is deleted with this object; its destructor finishes it as
// cancelled, which wakes a waiting authenticate.
LoopbackGoogleSignIn::~LoopbackGoogleSignIn() = default;

QCoro::Task<void> LoopbackGoogleSignIn::initialize(GoogleSignInConfig config)
{
    if (config.clientId.trimmed().isEmpty())
        throw SignInFailedException(QStringLiteral("no OAuth client identifier is configured"));
    if (!isUsableEndpoint(config.authorizationUrl) || !isUsableEndpoint(config.tokenUrl))
        throw SignInFailedException(
            QStringLiteral("the identity provider's endpoints are not valid addresses"));
    // Stored only after both checks, so a refused configuration leaves the previous one in force.
    m_config = std::move(config);
    co_return;
}

bool LoopbackGoogleSignIn::canSignInWithoutQuestion() const
{
    if (!m_config || m_config->installationSecretPath.isEmpty()
        || !isOnThisComputer(m_config->authorizationUrl)
        || !QFileInfo::exists(m_config->installationSecretPath))
        return false;
    // Reads the file, since existing is not enough. The provider is not asked, so it may still
    // turn the secret down and the browser opens after all.
    return readSecretFile(m_config->installationSecretPath).ok();
}

QCoro::Task<void> LoopbackGoogleSignIn::authenticate(QStringList scopes)
{
    if (!m_config)
        throw SignInFailedException(QStringLiteral("the sign-in component is not initialized"));
    // The earlier call ends with SignInCanceledException, so at most one flow is pending.
    cancel(QStringLiteral("a new sign-in was started"));

    // "openid" makes the provider issue the ID token the service needs.
    if (!scopes.contains(QLatin1String("openid")))
        scopes.prepend(QStringLiteral("openid"));
    auto* flow = new Flow(*m_config, scopes, m_network, m_clock, this);
    m_flow = flow;
    connect(flow, &Flow::pageRequested, this, &GoogleSignIn::authorizationPageRequested);
    const std::shared_ptr<Flow::Outcome> outcome = flow->outcome();
    // Members may be used after the wait only through this pointer, as the component can be
    // destroyed meanwhile.
    QPointer<LoopbackGoogleSignIn> self(this);

    flow->start(m_openBrowser);
    // A flow that failed inside start has already emitted ended; waiting for it now would never
    // return.
    if (outcome->result == Flow::Result::pending)
        co_await qCoro(flow, &Flow::ended);

    if (self) {
        // A newer sign-in may have replaced m_flow while this one was waking up; its pointer must
        // stay.
        if (self->m_flow == flow)
            self->m_flow = nullptr;
        // Deferred, because this code may be running inside the flow's own ended signal.
        flow->deleteLater();
    }
    switch (outcome->result) {
    case Flow::Result::granted:
        break;
    case Flow::Result::canceled:
        throw SignInCanceledException(outcome->message);
    default:
        throw SignInFailedException(outcome->message);
    }
    if (!self)
        throw SignInCanceledException(QStringLiteral("the sign-in component was closed"));

    GoogleAccount account;
    account.idToken = outcome->idToken;
    if (outcome->idToken) {
        // Unreadable claims give an empty object and so empty texts; the sign-in still succeeds,
        // with the token passed on as received.
        const QJsonObject claims = readUnverifiedClaims(*outcome->idToken).value_or(QJsonObject());
        account.id = claims.value(u"sub").toString();
        account.email = claims.value(u"email").toString();
        account.displayName = claims.value(u"name").toString();
        if (claims.value(u"picture").isString())
            account.photoUrl = claims.value(u"picture").toString();
    }
    // Stored before the event, so a listener that calls disconnect at once finds an account to
    // forget.
    self->m_account = account;
    emit self->authenticationEvent(GoogleSignInEvent {GoogleSignInEvent::Kind::signIn, account});
}

QCoro::Task<void> LoopbackGoogleSignIn::disconnect()
{
    // Comes before the account check, so a sign-in still under way is stopped even when nobody is
    // signed in yet.
    cancel(QStringLiteral("the account was disconnected"));
    if (!m_account)
        co_return;
    // Reset before the event, so a second disconnect, even from a listener, sends no second
    // sign-out.
    m_account.reset();
    emit authenticationEvent(GoogleSignInEvent {GoogleSignInEvent::Kind::signOut, std::nullopt});
}

void LoopbackGoogleSignIn::cancel(const QString& reason)
{
    if (m_flow)
        m_flow->finish(Flow::Result::canceled, reason);
}

#include "loopback_google_sign_in.moc"
