#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace service {

// A user row as the service keeps it.
struct UserRecord {
    qint64 id = 0;
    QString firstName;
    QString lastName;
    QString email;
    std::optional<QString> avatar;
    bool isAdmin = false;
    QDateTime createdAt;
};

// What creating an account needs; the store fills in id and creation time.
struct NewAccount {
    QString firstName;
    QString lastName;
    QString email;
    std::optional<QString> avatar;
    bool isAdmin = false;
};

// The user object of the API's replies, keys in snake_case.
QJsonObject userToJson(const UserRecord& user);

} // namespace service
