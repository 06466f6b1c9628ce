#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The claims of a JSON Web Token, read without checking its signature: the program only shows
// them. The service verifies the token before it trusts anything in it.
std::optional<QJsonObject> readUnverifiedClaims(const QString& token);
