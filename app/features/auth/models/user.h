#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <stdexcept>

// A member of the user object holds a value of the wrong JSON kind; the whole reply counts as a
// failed request.
class UserFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user as the service describes it. Nothing keeps a copy of it: features read it
// from authNotifierProvider each time.
struct User {
    QString id;
    QString firstName;
    QString lastName;
    QString email;
    std::optional<QString> avatar;
    qint64 monthlySecondsUsed = 0;
    qint64 monthlySecondsLimit = 1800;
    qint64 imageStorageLimitBytes = 104857600;
    qint64 imageStorageUsedBytes = 0;
    bool isAdmin = false;
    std::optional<QDateTime> currentPeriodStart;
    // The user-preferences document, as decoded.
    std::optional<QJsonObject> displaySettings;
    QString transcriptionEngine = QStringLiteral("cloud1");

    // Throws UserFormatException for a member of the wrong kind.
    static User fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // First and last name joined by a blank, trimmed.
    QString fullName() const;

    // Two records describe the same user when their ids match, whatever else differs.
    bool operator==(const User& other) const { return id == other.id; }
    // Every field equal: what a holder compares to know whether anything it shows changed.
    bool isIdenticalTo(const User& other) const;
};
