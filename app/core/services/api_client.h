#pragma once

#include "api_exception.h"
#include "platform/time/clock.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class OrderedJson;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// What the failure hook hears about a request that failed on the service's side or never got
// a reply. httpStatus comes only with "http_5xx", timeoutMs only with "http_timeout".
struct ApiFailure {
    QString endpoint;
    QString method;
    QString failureName;
    qint64 durationMs = 0;
    std::optional<int> httpStatus;
    std::optional<qint64> timeoutMs;
};

// A service path with its query, built from raw values. Every segment and every query name
// and value goes through one encoder (all but the unreserved characters as %XX of their UTF-8
// bytes; in the query a blank as "+"), so no value can add segments, a query or a fragment.
//   ApiPath("/api/v1/strongs/verses").segment(book).segment(chapter)
//   ApiPath("/api/v1/verses").query("book", book).query("chapter", chapter)
class ApiPath {
public:
    enum class Part { segment, query };

    // The fixed start of the path, taken as written.
    explicit ApiPath(QString base)
        : m_path(std::move(base))
    { }

    // Throws std::invalid_argument for "." and "..": the URL layer resolves those against the
    // path before sending, so encoding cannot keep them apart from the segments around them.
    ApiPath& segment(const QString& value);
    ApiPath& segment(qint64 value);
    ApiPath& query(const QString& name, const QString& value);
    ApiPath& query(const QString& name, qint64 value);

    const QString& toString() const { return m_path; }
    operator QString() const { return m_path; }

    static QString encode(const QString& value, Part part);

private:
    QString m_path;
    bool m_hasQuery = false;
};

// The one door to the program's own service: JSON with a bearer token, every reply decoded
// into an object or raised as ApiException. Time-outs are total (the request is aborted when
// its time is up), unlike Qt's transfer time-out, which only measures silence.
class ApiClient : public QObject {
    Q_OBJECT
public:
    using Timeout = std::chrono::milliseconds;
    static constexpr Timeout kDefaultTimeout {15000};
    static constexpr Timeout kUploadTimeout {60000};

    // The clock times requests out and measures how long they took.
    explicit ApiClient(QString baseUrl, Clock& clock = systemClock(), QObject* parent = nullptr);
    ~ApiClient() override;

    QString baseUrl() const { return m_baseUrl; }

    std::optional<QString> token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }

    using FailureHook = std::function<void(const ApiFailure&)>;
    void setOnFailure(FailureHook hook) { m_onFailure = std::move(hook); }
    bool hasFailureHook() const { return bool(m_onFailure); }

    QCoro::Task<QJsonObject> get(QString path, Timeout timeout = kDefaultTimeout);
    QCoro::Task<QJsonObject> post(QString path, std::optional<QJsonObject> body = std::nullopt,
        Timeout timeout = kDefaultTimeout);
    // The same POST for bodies whose member order is part of what they say (telemetry records):
    // written as given instead of in QJsonObject's sorted order.
    QCoro::Task<QJsonObject> postOrdered(
        QString path, const OrderedJson& body, Timeout timeout = kDefaultTimeout);
    // The same POST for a body its caller already wrote as JSON (large uploads written directly).
    QCoro::Task<QJsonObject> postJson(
        QString path, QByteArray jsonBody, Timeout timeout = kDefaultTimeout);
    QCoro::Task<QJsonObject> put(QString path, QJsonObject body);
    // The same PUT with the body's member order kept (the user-preferences document).
    QCoro::Task<QJsonObject> putOrdered(QString path, const OrderedJson& body);
    QCoro::Task<QJsonObject> patch(QString path, QJsonObject body);
    // The same PATCH with the body's member order kept (the administrator's user changes).
    QCoro::Task<QJsonObject> patchOrdered(QString path, const OrderedJson& body);
    QCoro::Task<QJsonObject> del(QString path);
    QCoro::Task<QJsonArray> getList(QString path);
    QCoro::Task<QJsonObject> uploadFile(QString path, QByteArray bytes, QString fileName);

    QNetworkAccessManager* network() const { return m_network; }
    // What times this client's requests; callers pace their retries by it too.
    Clock& clock() const { return m_clock; }

private:
    struct RawReply {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
    };

    QNetworkRequest makeRequest(const QString& path, bool json) const;
    QCoro::Task<RawReply> send(
        QString path, QByteArray method, std::optional<QByteArray> body, Timeout timeout);
    static QJsonObject decode(const RawReply& reply);
    void reportFailure(const ApiFailure& failure) const;

    QString m_baseUrl;
    std::optional<QString> m_token;
    FailureHook m_onFailure;
    QNetworkAccessManager* m_network;
    Clock& m_clock;
};
