#include "app_error_handler.h"

#include "core/config/app_settings.h"
#include "core/json/ordered_json.h"
#include "core/services/api_exception.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/net/reply_deadline.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace {

AppErrorHandler::State*& installedState()
{
    static AppErrorHandler::State* installed = nullptr;
    return installed;
}

QPointer<QNetworkAccessManager>& networkSlot()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// One network manager for every report; none without an application (nothing could be sent
// then anyway). It goes at the start of the application's teardown: as a plain child it would
// go only after the application has half gone, while its network thread still winds down.
QNetworkAccessManager* network()
{
    QPointer<QNetworkAccessManager>& manager = networkSlot();
    if (!manager && QCoreApplication::instance()) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setTransferTimeout(0);
        qAddPostRoutine([] { delete networkSlot().data(); });
    }
    return manager;
}

QString cut(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QChar(0x2026);
}

// A JSON value as a maintainer reads it: text as it stands, anything else as compact JSON.
QString jsonText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    const QByteArray wrapped = QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// The token must never travel in a report, not even inside an error's text. Texts too short to
// be a real token are left alone rather than blotting out ordinary words.
QString withoutToken(QString text)
{
    const std::optional<QString> token = AppErrorHandler::token();
    if (token && token->size() >= 8)
        text.replace(*token, QStringLiteral("[redacted]"));
    return text;
}

} // namespace

ReportedError::ReportedError(const QString& text)
    : m_text(text)
{ }

ReportedError::ReportedError(const char* text)
    : m_text(QString::fromUtf8(text))
{ }

ReportedError::ReportedError(const std::exception& error)
{
    if (const auto* api = dynamic_cast<const ApiException*>(&error))
        takeApiException(*api);
    else
        m_text = QString::fromUtf8(error.what());
}

ReportedError::ReportedError(std::exception_ptr error)
{
    if (!error) {
        m_text = QStringLiteral("unknown error");
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        takeApiException(e);
    } catch (const std::exception& e) {
        m_text = QString::fromUtf8(e.what());
    } catch (...) {
        m_text = QStringLiteral("unknown error");
    }
}

void ReportedError::takeApiException(const ApiException& error)
{
    m_isApiException = true;
    m_text = error.toString();
    if (!error.body.isNull() && !error.body.isUndefined())
        m_bodyText = jsonText(error.body);
}

AppErrorHandler::State::State(Clock& clock)
    : m_clock(clock)
    , m_previous(installedState())
{
    installedState() = this;
}

AppErrorHandler::State::~State()
{
    Q_ASSERT(installedState() == this);
    installedState() = m_previous;
}

AppErrorHandler::State& AppErrorHandler::state()
{
    if (!installedState()) {
        // Made on first use so a report can go out before anything else exists.
        static State process;
    }
    return *installedState();
}

void AppErrorHandler::bootstrap()
{
    State& s = state();
    if (s.m_bootstrapped)
        return;
    try {
        // The executable sets the version; a "+<build>" part, when it has one, is the build.
        const QString full = QCoreApplication::applicationVersion().trimmed();
        if (full.isEmpty()) {
            s.m_appVersion = QStringLiteral("unknown");
        } else {
            const qsizetype plus = full.indexOf(QLatin1Char('+'));
            const QString version = plus < 0 ? full : full.left(plus);
            const QString build = plus < 0 ? QString() : full.mid(plus + 1);
            s.m_appVersion = version + QLatin1Char('+') + build;
        }
    } catch (...) {
        s.m_appVersion = QStringLiteral("unknown");
    }
    s.m_bootstrapped = true;
}

QString AppErrorHandler::appVersion()
{
    return state().m_appVersion.value_or(QStringLiteral("unknown"));
}

void AppErrorHandler::setToken(std::optional<QString> token)
{
    state().m_token = std::move(token);
}

std::optional<QString> AppErrorHandler::token()
{
    return state().m_token;
}

QString AppErrorHandler::composeMessage(
    const ReportedError& error, const std::optional<QString>& stack)
{
    QString message = error.text();
    if (error.isApiException() && error.bodyText())
        message += QStringLiteral(" | body=") + cut(*error.bodyText(), kBodyTextLimit);
    if (stack)
        message += QLatin1Char('\n') + cut(*stack, kStackTextLimit);
    return message;
}

void AppErrorHandler::report(const QString& code, const ReportedError& error,
    const QString& context, const std::optional<QString>& stack)
{
    // The task runs on by itself; nobody waits for it and it never throws.
    reportAndWait(code, error, context, stack);
}

QCoro::Task<void> AppErrorHandler::reportAndWait(
    QString code, ReportedError error, QString context, std::optional<QString> stack)
{
    try {
        OrderedJson report = OrderedJson::object();
        report.insert(QStringLiteral("error_code"), code);
        report.insert(QStringLiteral("message"), withoutToken(composeMessage(error, stack)));
        report.insert(QStringLiteral("platform"), kPlatform);
        report.insert(QStringLiteral("app_version"), appVersion());
        Clock& clock = state().m_clock;
        report.insert(QStringLiteral("client_ts"),
            QDateTime::fromMSecsSinceEpoch(clock.wallMs(), Qt::UTC).toString(Qt::ISODateWithMs));
        if (!context.isEmpty())
            report.insert(QStringLiteral("context"), withoutToken(context));

        QNetworkAccessManager* manager = network();
        if (!manager)
            co_return;
        QNetworkRequest request(QUrl(AppSettings::apiBaseUrl() + QLatin1String(kEndpoint)));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Accept", "application/json");
        if (const auto& token = state().m_token; token && !token->isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

        ReplyPtr reply(manager->post(request, report.toJson()));
        const ReplyDeadline deadline(reply.get(), std::chrono::milliseconds(kTimeoutMs), clock);
        ReplyAnswer answer(reply);
        co_await answer;
        // The reply is not read: a report is done once it was answered or given up on.
    } catch (...) {
        // Reporting never fails anyone.
        UncaughtErrors::logSwallowed("[errors] sending an error report");
    }
}
