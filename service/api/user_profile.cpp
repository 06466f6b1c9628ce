/*
 * Extends the users table with profile columns and builds the JSON that describes a user. The
 * overload taking an id looks up the record and hands it to the other, which adds the profile
 * columns to userToJson's members. Display settings are written as compact JSON text and parsed
 * back on reading, and ensureUserProfileColumns has to run before either.
 */
#include "service/api/user_profile.h"

#include "platform/accounts/account_quota.h"
#include "service/store/service_store.h"

#include <QJsonDocument>

namespace service {

void ensureUserProfileColumns(SqlConnection& db)
{
    const QString users = QStringLiteral("users");
    // SQLite accepts an added NOT NULL column only with a non-null default, which rows already in
    // the table take on too.
    db.addColumnIfMissing(users, QStringLiteral("monthly_seconds_used"),
        QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
    // The limit is written into the schema as a number, so a later change of the constant does not
    // reach databases that already have the column.
    db.addColumnIfMissing(users, QStringLiteral("monthly_seconds_limit"),
        QStringLiteral("INTEGER NOT NULL DEFAULT %1")
            .arg(account_quota::kNewAccountMonthlySeconds));
    db.addColumnIfMissing(users, QStringLiteral("image_storage_limit_bytes"),
        QStringLiteral("INTEGER NOT NULL DEFAULT %1")
            .arg(account_quota::kNewAccountImageStorageBytes));
    db.addColumnIfMissing(users, QStringLiteral("image_storage_used_bytes"),
        QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
    db.addColumnIfMissing(users, QStringLiteral("current_period_start"), QStringLiteral("TEXT"));
    db.addColumnIfMissing(users, QStringLiteral("display_settings"), QStringLiteral("TEXT"));
    db.addColumnIfMissing(users, QStringLiteral("transcription_engine"),
        QStringLiteral("TEXT NOT NULL DEFAULT 'cloud1'"));
}

QJsonObject userJson(ServiceStore& store, const UserRecord& user)
{
    QJsonObject json = userToJson(user);
    // Columns are read by position below, so the SELECT order and the indexes 0 to 6 must change
    // together.
    auto row = store.database().statement(
        QStringLiteral(
            "SELECT monthly_seconds_used, monthly_seconds_limit, image_storage_limit_bytes, "
            "image_storage_used_bytes, current_period_start, display_settings, "
            "transcription_engine FROM users WHERE id = ?"),
        user.id);
    if (!row.step())
        return json;
    json.insert(QStringLiteral("monthly_seconds_used"), row.columnInt64(0));
    json.insert(QStringLiteral("monthly_seconds_limit"), row.columnInt64(1));
    json.insert(QStringLiteral("image_storage_limit_bytes"), row.columnInt64(2));
    json.insert(QStringLiteral("image_storage_used_bytes"), row.columnInt64(3));
    const auto periodStart = row.columnOptionalText(4);
    json.insert(QStringLiteral("current_period_start"),
        periodStart ? QJsonValue(*periodStart) : QJsonValue());
    // Starts as null and stays so for a NULL column, malformed text or JSON that is not an object,
    // such as [1]; the member is still sent.
    QJsonValue document;
    if (const auto text = row.columnOptionalText(5)) {
        const QJsonDocument parsed = QJsonDocument::fromJson(text->toUtf8());
        if (parsed.isObject())
            document = parsed.object();
    }
    json.insert(QStringLiteral("display_settings"), document);
    json.insert(QStringLiteral("transcription_engine"), row.columnText(6));
    return json;
}

std::optional<QJsonObject> userJson(ServiceStore& store, qint64 userId)
{
    const auto user = store.findUser(userId);
    if (!user)
        return std::nullopt;
    return userJson(store, *user);
}

// Replaces the whole document without merging, and returns false when no user has the id. An empty
// object is stored as {} and reads back as an object, not null.
bool storeDisplaySettings(ServiceStore& store, qint64 userId, const QJsonObject& document)
{
    return store.database().execute(
               QStringLiteral("UPDATE users SET display_settings = ? WHERE id = ?"),
               QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)), userId)
        > 0;
}

} // namespace service
