/*
 * Declares the administration's records as plain values: each is made by its static fromJson(),
 * nested records by the reader of the record that holds them, and afterwards they can be copied
 * and compared freely. Optional members keep "not sent" apart from zero or an empty text, while
 * plain members carry a default. The records own their data and hold no link to the JSON they came
 * from.
 */
#pragma once

#include "core/services/api_exception.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>

// The administration's records as the service sends them. Every reader fails the whole reply
// (AdminReadException) when a member it needs is missing or of the wrong type; numbers must be
// finite and within 64 bits before they become integers.

class AdminReadException : public JsonFormatException {
public:
    explicit AdminReadException(const QString& message);
};

// One person with usage and limits. The two fraction methods divide used by limit and stay within
// 0 and 1, so a bar can be drawn from them directly even when a user is over the limit.
struct AdminUser {
    // Text even when the service sends a number; empty when it sends none.
    QString id;
    QString firstName;
    QString lastName;
    QString email;
    std::optional<QString> avatar;
    qint64 monthlySecondsUsed = 0;
    // In seconds, so 1800 is 30 minutes. The same default is written in fromJson() and has to be
    // kept in step.
    qint64 monthlySecondsLimit = 1800;
    qint64 imageStorageLimitBytes = 104857600;
    qint64 imageStorageUsedBytes = 0;
    bool isBlocked = false;
    bool isAdmin = false;
    // Empty when the date is absent or cannot be parsed; otherwise held in the zone the text gave,
    // not in local time.
    std::optional<QDateTime> createdAt;

    static AdminUser fromJson(const QJsonObject& json);

    QString fullName() const;
    QString initial() const;
    double transcriptionUsageFraction() const;
    double storageUsageFraction() const;

    // Compares member by member. QDateTime compares instants, so equal moments held in two zones
    // count as equal.
    bool operator==(const AdminUser&) const = default;
};

struct AdminEvent {
    qint64 id = 0;
    // In local time, converted while reading.
    QDateTime createdAt;
    std::optional<QString> userId;
    std::optional<QString> sessionId;
    QString category;
    QString name;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<qint64> durationMs;
    std::optional<QString> status;
    std::optional<QString> userAgent;
    QVariantMap metadata;

    static AdminEvent fromJson(const QJsonObject& json);
    bool operator==(const AdminEvent&) const = default;
};

// Figures for one group of events, told apart by category, name, provider, model and status.
struct AdminEventStat {
    QString category;
    QString name;
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<QString> status;
    qint64 count = 0;
    std::optional<qint64> avgMs;
    std::optional<qint64> p50Ms;
    std::optional<qint64> p95Ms;
    // Threshold in milliseconds → number of events under it. QMap keeps the keys ascending, which
    // percentUnder() relies on to find the neighbours of a threshold.
    QMap<qint64, qint64> underMs;

    static AdminEventStat fromJson(const QJsonObject& json);
    // The share of the group's events faster than `thresholdMs`, interpolated between the
    // thresholds the service counted.
    double percentUnder(qint64 thresholdMs) const;
    bool operator==(const AdminEventStat&) const = default;
};

struct AdminEventBucket {
    QDateTime t;
    qint64 count = 0;
    qint64 failCount = 0;
    // Empty when no percentile was sent, which is not the same as 0 ms.
    std::optional<qint64> p95Ms;

    static AdminEventBucket fromJson(const QJsonObject& json);
    bool operator==(const AdminEventBucket&) const = default;
};

struct AdminEventSeries {
    QString name;
    std::optional<QString> provider;
    QList<AdminEventBucket> buckets;

    static AdminEventSeries fromJson(const QJsonObject& json);
    bool operator==(const AdminEventSeries&) const = default;
};

struct AdminEventDeployMarker {
    QDateTime t;
    QString kind;

    static AdminEventDeployMarker fromJson(const QJsonObject& json);
    bool operator==(const AdminEventDeployMarker&) const = default;
};

struct AdminEventTimeseries {
    // The end of the window the reply covers, in local time; its start is checked on reading but
    // not kept.
    QDateTime to;
    QList<AdminEventSeries> series;
    QList<AdminEventDeployMarker> deployMarkers;

    static AdminEventTimeseries fromJson(const QJsonObject& json);
    bool operator==(const AdminEventTimeseries&) const = default;
};

// Counts of detection calls by outcome. `total` is taken from the reply and not summed from the
// others.
struct DetectLatencyKpis {
    qint64 total = 0;
    qint64 success = 0;
    qint64 timeout = 0;
    qint64 error = 0;
    qint64 empty = 0;

    static DetectLatencyKpis fromJson(const QJsonObject& json);
    bool operator==(const DetectLatencyKpis&) const = default;
};

struct DetectLatencyBucket {
    QDateTime t;
    // Empty also for a value of the wrong type, as these two percentiles are read without the
    // usual type error.
    std::optional<qint64> p50Ms;
    std::optional<qint64> p95Ms;

    static DetectLatencyBucket fromJson(const QJsonObject& json);
    bool operator==(const DetectLatencyBucket&) const = default;
};

struct DetectLatencyData {
    QList<DetectLatencyBucket> buckets;
    DetectLatencyKpis kpis;

    static DetectLatencyData fromJson(const QJsonObject& json);
    bool operator==(const DetectLatencyData&) const = default;
};

struct SystemInfo {
    QString geminiModel;
    // A flag that is missing from the reply reads as false, so false does not tell "not loaded"
    // from "not reported".
    bool geminiKeyLoaded = false;
    QString deepgramModel;
    bool deepgramKeyLoaded = false;
    QString appEnv;
    QString ssmPath;

    static SystemInfo fromJson(const QJsonObject& json);
    bool operator==(const SystemInfo&) const = default;
};

namespace admin_json {
// A JSON number as a 64-bit integer, truncated toward zero; nothing for NaN, infinities and
// values past the 64-bit range.
std::optional<qint64> toInt64(const QJsonValue& value);
} // namespace admin_json
