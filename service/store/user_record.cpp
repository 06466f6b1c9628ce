/*
 * Builds a JSON object from a user row, leaving out its creation time.
 */
#include "service/store/user_record.h"

namespace service {

QJsonObject userToJson(const UserRecord& user)
{
    // A user without an avatar still gets the key, with null as its value.
    return QJsonObject {
        {QStringLiteral("id"), user.id},
        {QStringLiteral("first_name"), user.firstName},
        {QStringLiteral("last_name"), user.lastName},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("avatar"), user.avatar ? QJsonValue(*user.avatar) : QJsonValue()},
        {QStringLiteral("is_admin"), user.isAdmin},
    };
}

} // namespace service
