/*
 * Keeps speech-to-text keys as SHA-256 hashes and resolves a presented key to its owner. Storing
 * and lookup both go through keyHash, so a change to it makes keys already stored unfindable.
 */
#include "service/api/stt_keys.h"

#include "service/store/service_store.h"

#include <QCryptographicHash>

namespace service {

namespace {

// Only the hash is stored, so a copy of the data file hands out no working key.
QString keyHash(QStringView key)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

std::optional<qint64> sttKeyOwner(ServiceStore& store, QStringView key)
{
    if (key.isEmpty())
        return std::nullopt;
    auto row = store.database().statement(
        QStringLiteral("SELECT user_id, expires_at FROM stt_keys WHERE key_hash = ?"),
        keyHash(key));
    if (!row.step())
        return std::nullopt;
    const QDateTime expires = parsedTime(row.columnText(1));
    // The expiry moment itself already counts as expired, and an unreadable time is refused too.
    if (!expires.isValid() || expires <= store.now())
        return std::nullopt;
    return row.columnInt64(0);
}

void storeSttKey(ServiceStore& store, QStringView key, qint64 userId, const QDateTime& expires)
{
    SqlConnection& db = store.database();
    // Expired rows can linger until a later call reaches this DELETE, so sttKeyOwner checks the
    // expiry itself.
    db.execute(QStringLiteral("DELETE FROM stt_keys WHERE expires_at <= ?"), storedTime(store.now().toUTC()));
    db.execute(QStringLiteral("INSERT INTO stt_keys (key_hash, user_id, expires_at) VALUES (?, ?, ?)"),
        keyHash(key), userId, storedTime(expires));
}

} // namespace service
