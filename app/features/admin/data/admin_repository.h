#pragma once

#include "features/admin/models/admin_models.h"

#include <QCoroTask>
#include <QList>
#include <optional>

class ApiClient;

// The users and the service's configuration, for administrators. Holds nothing but the client;
// every failure of the client or of a reader reaches the caller.
class AdminRepository {
public:
    explicit AdminRepository(ApiClient& api)
        : m_api(api)
    { }

    QCoro::Task<QList<AdminUser>> listUsers();
    // Sends only the members that are given, in this order: "monthly_seconds_limit",
    // "image_storage_limit_bytes", "is_blocked", "is_admin".
    QCoro::Task<AdminUser> updateUser(QString id, std::optional<qint64> monthlySecondsLimit = {},
        std::optional<qint64> imageStorageLimitBytes = {}, std::optional<bool> isBlocked = {},
        std::optional<bool> isAdmin = {});
    QCoro::Task<SystemInfo> getSystem();
    // Adds an account: POST "/api/v1/admin/users" with "email", "first_name", "last_name" and
    // "password" (a first password the person changes at their first sign-in); the reply's
    // "user" is the new account.
    QCoro::Task<AdminUser> createUser(
        QString email, QString firstName, QString lastName, QString password);

private:
    ApiClient& m_api;
};

// The service's event log, its statistics and its charts.
class AdminEventsRepository {
public:
    explicit AdminEventsRepository(ApiClient& api)
        : m_api(api)
    { }

    QCoro::Task<QList<AdminEvent>> list();
    QCoro::Task<QList<AdminEventStat>> stats(std::optional<QDateTime> from);
    QCoro::Task<AdminEventTimeseries> timeseries(QString range, std::optional<QString> userId);
    QCoro::Task<DetectLatencyData> detectLatency(QString range);

    // "2025-06-10T12:00:00.000Z", with three more digits when the time has microseconds.
    static QString utcIso(const QDateTime& time);

private:
    ApiClient& m_api;
};
