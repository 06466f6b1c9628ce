/*
 * Sends the administrators' requests through the API client and turns the JSON replies into
 * models. Each call is a coroutine that builds its path or body, awaits the client and passes the
 * reply to a fromJson reader or to readList. Nothing is cached, so every call asks the service
 * again. Where an account or a list has the wrong shape an AdminReadException is thrown, save in
 * listUsers(), which is lenient.
 */
#include "features/admin/data/admin_repository.h"

#include "core/json/ordered_json.h"
#include "core/services/api_client.h"

#include <QJsonArray>

QCoro::Task<QList<AdminUser>> AdminRepository::listUsers()
{
    const QJsonObject reply = co_await m_api.get(QStringLiteral("/api/v1/admin/users"));
    QList<AdminUser> users;
    // The one lenient list: anything but an array is no users, and foreign elements are skipped.
    const QJsonValue list = reply.value(u"users");
    if (!list.isArray())
        co_return users;
    for (const QJsonValue& element : list.toArray()) {
        if (element.isObject())
            users.append(AdminUser::fromJson(element.toObject()));
    }
    co_return users;
}

// The arguments are taken by value because a coroutine keeps such parameters in its own frame,
// while a reference could outlive the caller's object once the call is suspended.
QCoro::Task<AdminUser> AdminRepository::updateUser(QString id,
    std::optional<qint64> monthlySecondsLimit, std::optional<qint64> imageStorageLimitBytes,
    std::optional<bool> isBlocked, std::optional<bool> isAdmin)
{
    // The tests below ask whether a value was given, not what it is: isBlocked = false or a limit
    // of 0 is still sent, and only an absent optional is left out.
    OrderedJson::Object members;
    if (monthlySecondsLimit)
        members.emplace_back(QStringLiteral("monthly_seconds_limit"), *monthlySecondsLimit);
    if (imageStorageLimitBytes)
        members.emplace_back(QStringLiteral("image_storage_limit_bytes"), *imageStorageLimitBytes);
    if (isBlocked)
        members.emplace_back(QStringLiteral("is_blocked"), *isBlocked);
    if (isAdmin)
        members.emplace_back(QStringLiteral("is_admin"), *isAdmin);
    // The id goes through the path builder: an id with a slash or a question mark stays one
    // segment instead of reaching another route.
    const QString path = ApiPath(QStringLiteral("/api/v1/admin/users")).segment(id);
    const QJsonObject reply
        = co_await m_api.patchOrdered(path, OrderedJson::object(std::move(members)));
    const QJsonValue user = reply.value(u"user");
    // There is no sensible empty account to return, so a reply without a "user" object fails the
    // call, even though the service may already have made the change.
    if (!user.isObject())
        throw AdminReadException(QStringLiteral("\"user\" is not an object"));
    co_return AdminUser::fromJson(user.toObject());
}

QCoro::Task<AdminUser> AdminRepository::createUser(
    QString email, QString firstName, QString lastName, QString password)
{
    // All four members are sent even when empty; no checking is done here.
    OrderedJson::Object members;
    members.emplace_back(QStringLiteral("email"), email);
    members.emplace_back(QStringLiteral("first_name"), firstName);
    members.emplace_back(QStringLiteral("last_name"), lastName);
    members.emplace_back(QStringLiteral("password"), password);
    const QJsonObject reply = co_await m_api.postOrdered(
        QStringLiteral("/api/v1/admin/users"), OrderedJson::object(std::move(members)));
    const QJsonValue user = reply.value(u"user");
    if (!user.isObject())
        throw AdminReadException(QStringLiteral("\"user\" is not an object"));
    co_return AdminUser::fromJson(user.toObject());
}

QCoro::Task<SystemInfo> AdminRepository::getSystem()
{
    const QJsonObject reply = co_await m_api.get(QStringLiteral("/api/v1/admin/system"));
    // The reader gets the whole reply, as the system figures are not wrapped in a member of their
    // own.
    co_return SystemInfo::fromJson(reply);
}

namespace {

// Reads a list strictly. T needs a static fromJson that takes a QJsonObject. One bad element fails
// the whole call, so a caller does not get a shortened list that looks complete.
template<typename T> QList<T> readList(const QJsonObject& reply, QStringView key)
{
    const QJsonValue value = reply.value(key);
    QList<T> items;
    // A missing or null member counts as an empty list; a member of another type, such as a string
    // or an object, throws below.
    if (value.isUndefined() || value.isNull())
        return items;
    if (!value.isArray())
        throw AdminReadException(QStringLiteral("\"%1\" is not a list").arg(key));
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject())
            throw AdminReadException(
                QStringLiteral("\"%1\" holds an element that is not an object").arg(key));
        items.append(T::fromJson(element.toObject()));
    }
    return items;
}

} // namespace

// Converts before formatting, so 14:00 at UTC+2 becomes "2025-06-10T12:00:00.000Z". The Z is added
// by hand and would be untrue without toUTC().
QString AdminEventsRepository::utcIso(const QDateTime& time)
{
    const QDateTime utc = time.toUTC();
    // QDateTime keeps milliseconds only, so the microsecond digits never appear.
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char('Z');
}

QCoro::Task<QList<AdminEvent>> AdminEventsRepository::list()
{
    // One request with a limit of 200 and no paging, so older events beyond the limit are not
    // fetched.
    const QJsonObject reply = co_await m_api.get(
        ApiPath(QStringLiteral("/api/v1/admin/events")).query(QStringLiteral("limit"), 200));
    co_return readList<AdminEvent>(reply, u"events");
}

QCoro::Task<QList<AdminEventStat>> AdminEventsRepository::stats(std::optional<QDateTime> from)
{
    ApiPath path(QStringLiteral("/api/v1/admin/events/stats"));
    // Without a start the parameter is left out altogether.
    if (from)
        path.query(QStringLiteral("from"), utcIso(*from));
    const QJsonObject reply = co_await m_api.get(path);
    co_return readList<AdminEventStat>(reply, u"stats");
}

QCoro::Task<AdminEventTimeseries> AdminEventsRepository::timeseries(
    QString range, std::optional<QString> userId)
{
    ApiPath path(QStringLiteral("/api/v1/admin/events/timeseries"));
    path.query(QStringLiteral("range"), range);
    // An absent user leaves "user_id" out, which differs from sending it empty.
    if (userId)
        path.query(QStringLiteral("user_id"), *userId);
    const QJsonObject reply = co_await m_api.get(path);
    co_return AdminEventTimeseries::fromJson(reply);
}

QCoro::Task<DetectLatencyData> AdminEventsRepository::detectLatency(QString range)
{
    const QJsonObject reply
        = co_await m_api.get(ApiPath(QStringLiteral("/api/v1/admin/events/detect-latency"))
                                 .query(QStringLiteral("range"), range));
    co_return DetectLatencyData::fromJson(reply);
}
