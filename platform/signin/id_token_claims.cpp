/*
 * Takes the middle of a token's three dot-separated parts and decodes it as base64url JSON.
 */
#include "id_token_claims.h"

#include <QJsonDocument>
#include <QStringList>

std::optional<QJsonObject> readUnverifiedClaims(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    // Strict decoding: one illegal character yields nullopt instead of being skipped and garbling
    // the JSON.
    const auto decoded = QByteArray::fromBase64Encoding(parts[1].toLatin1(),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}
