/*
 * Keeps one key and secret pair in the store and signs socket and channel names with it. Each
 * loadOrCreate draws a new pair, which the table takes only while it has no row, and then returns
 * whatever is stored.
 */
#include "service/realtime/realtime_credentials.h"

#include "service/store/service_store.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <sqlite3.h>

namespace service {

namespace {

QString randomKey(int length)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString key;
    key.reserve(length);
    // 36 is the alphabet's length without its terminating zero; the two must change together.
    for (int i = 0; i < length; ++i)
        key.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]));
    return key;
}

QString randomSecret()
{
    // Left uninitialized because generate overwrites all 32 bytes, which become 64 hex digits.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

RealtimeCredentials RealtimeCredentials::loadOrCreate(ServiceStore& store)
{
    SqlConnection& db = store.database();
    db.executeScript(QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS realtime_app (
            id INTEGER PRIMARY KEY CHECK (id = 1),
            app_key TEXT NOT NULL,
            app_secret TEXT NOT NULL
        ))"));
    // OR IGNORE keeps the first pair should two services share one data file.
    db.execute(QStringLiteral(
                   "INSERT OR IGNORE INTO realtime_app (id, app_key, app_secret) VALUES (1, ?, ?)"),
        randomKey(20), randomSecret());
    // Read back rather than returned from the values drawn above, since an earlier pair wins over
    // them.
    SqlStatement row
        = db.statement(QStringLiteral("SELECT app_key, app_secret FROM realtime_app WHERE id = 1"));
    if (!row.step())
        throw SqlError(SQLITE_ERROR, QStringLiteral("the realtime key could not be stored"));
    return RealtimeCredentials {.key = row.columnText(0), .secret = row.columnText(1)};
}

QString realtimeSignature(
    const RealtimeCredentials& credentials, const QString& socketId, const QString& channel)
{
    // The HMAC key is the secret's hex text as stored, not the bytes it encodes; whoever
    // recomputes a signature must use the same form.
    const QByteArray mac
        = QMessageAuthenticationCode::hash((socketId + QLatin1Char(':') + channel).toUtf8(),
            credentials.secret.toUtf8(), QCryptographicHash::Sha256);
    return credentials.key + QLatin1Char(':') + QString::fromLatin1(mac.toHex());
}

} // namespace service
