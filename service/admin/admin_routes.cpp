// The administrators' routes: every user with their quotas and standing, new accounts, changes
// to one user, what the service runs on, and the event log. An administrator cannot block or demote
// themselves, so there is always one left who can undo a change.

#include "service/admin/event_log.h"
#include "service/api/api_router.h"
#include "service/api/api_routes.h"
#include "service/api/service_context.h"
#include "service/api/user_profile.h"
#include "service/identity/password_sign_in.h"
#include "service/passage/bible_index_loader.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "service/stt/local_stt_server.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <cmath>

namespace service {

namespace {

// The bound also keeps the cast to qint64 in limitMember exact, since 2^53 is far below the
// largest qint64.
constexpr double kMaxLimit = 9007199254740992.0; // 2^53: what a double still holds exactly

// adminUser reads these columns by position, 0 for id through 12 for created_at. Adding, removing
// or moving a name here means renumbering there, or values land under the wrong JSON key without
// any error.
const QString kUserColumns = QStringLiteral(
    "id, first_name, last_name, email, avatar, monthly_seconds_used, monthly_seconds_limit, "
    "image_storage_limit_bytes, image_storage_used_bytes, current_period_start, is_blocked, "
    "is_admin, created_at");

// Reads the row the statement stands on, so the caller must have had a true step() first. The
// statement must select exactly kUserColumns.
QJsonObject adminUser(const SqlStatement& row)
{
    // A NULL column becomes a JSON null, so the key stays in the object. Only avatar and
    // current_period_start are read this way.
    const auto optionalText = [&](int column) {
        const auto text = row.columnOptionalText(column);
        return text ? QJsonValue(*text) : QJsonValue();
    };
    return QJsonObject {
        {QStringLiteral("id"), row.columnInt64(0)},
        {QStringLiteral("first_name"), row.columnText(1)},
        {QStringLiteral("last_name"), row.columnText(2)},
        {QStringLiteral("email"), row.columnText(3)},
        {QStringLiteral("avatar"), optionalText(4)},
        {QStringLiteral("monthly_seconds_used"), row.columnInt64(5)},
        {QStringLiteral("monthly_seconds_limit"), row.columnInt64(6)},
        {QStringLiteral("image_storage_limit_bytes"), row.columnInt64(7)},
        {QStringLiteral("image_storage_used_bytes"), row.columnInt64(8)},
        {QStringLiteral("current_period_start"), optionalText(9)},
        {QStringLiteral("is_blocked"), row.columnInt64(10) != 0},
        {QStringLiteral("is_admin"), row.columnInt64(11) != 0},
        {QStringLiteral("created_at"), row.columnText(12)},
    };
}

// Gives nothing when no user has this id. Only the fixed column list is pasted into the SQL; the
// id is bound as a parameter.
std::optional<QJsonObject> findAdminUser(ServiceStore& store, qint64 id)
{
    auto row = store.database().statement(
        QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(kUserColumns), id);
    if (!row.step())
        return std::nullopt;
    return adminUser(row);
}

// Nothing means the key was absent and the limit stays as it is. A key that is present must hold a
// valid number, so an explicit null is refused and does not count as absent.
std::optional<qint64> limitMember(const QJsonObject& body, const QString& key)
{
    if (!body.contains(key))
        return std::nullopt;
    const QJsonValue value = body.value(key);
    // The default of -1 covers values that are not numbers: the string "5" gives -1 and is refused
    // below. 3600 passes, while 1.5 fails because its floor is 1.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !std::isfinite(number) || number < 0 || number > kMaxLimit
        || std::floor(number) != number)
        throwInvalid(
            key, QStringLiteral("The %1 field must be a whole number from 0 to 2^53.").arg(key));
    return qint64(number);
}

// Three outcomes: absent, true and false. Callers must keep absent apart from false, since only a
// present flag is written. 0, 1, "true" and null are all refused.
std::optional<bool> flagMember(const QJsonObject& body, const QString& key)
{
    if (!body.contains(key))
        return std::nullopt;
    if (!body.value(key).isBool())
        throwInvalid(key, QStringLiteral("The %1 field must be true or false.").arg(key));
    return body.value(key).toBool();
}

// An absent or null member comes back as an empty text, so a caller that needs a value must check
// for that itself, as addAccount does for the email. Spaces at the ends are cut before the length
// is measured and do not count towards maxLength.
QString newAccountText(const QJsonObject& body, const QString& key, qsizetype maxLength)
{
    const QJsonValue value = body.value(key);
    if (!value.isUndefined() && !value.isNull() && !value.isString())
        throwInvalidField(key, QStringLiteral("must be a string"));
    const QString text = value.toString().trimmed();
    if (text.size() > maxLength)
        throwInvalidField(
            key, QStringLiteral("must not be greater than %1 characters").arg(maxLength));
    return text;
}

// A new account: the administrator gives a first password, which the person must change at
// their first sign-in.
QCoro::Task<ApiResponse> addAccount(
    ServiceStore* store, PasswordSignIn* passwords, ApiRequest request)
{
    // All checks of the input come before the password is hashed, so a bad request ends without
    // that work and without touching the database.
    const QString email = newAccountText(request.json, QStringLiteral("email"), 254);
    // Asks only for one @ with something on both sides and no white space: "a@b" passes, "a@b@c"
    // and "a b@c" do not.
    static const QRegularExpression plainAddress(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    if (email.isEmpty())
        throwInvalidField(QStringLiteral("email"), QStringLiteral("is required"));
    if (!plainAddress.match(email).hasMatch())
        throwInvalidField(QStringLiteral("email"), QStringLiteral("must be a valid email address"));
    const QString firstName = newAccountText(request.json, QStringLiteral("first_name"), 100);
    const QString lastName = newAccountText(request.json, QStringLiteral("last_name"), 100);
    // Unlike the other texts, the password is not trimmed: spaces at its ends are part of it.
    const QJsonValue password = request.json.value(u"password");
    if (!password.isString())
        throwInvalidField(QStringLiteral("password"), QStringLiteral("is required"));
    if (const auto problem = PasswordSignIn::passwordProblem(password.toString()))
        throwInvalid(QStringLiteral("password"), *problem);
    // Spares the hashing when the address is already taken. It does not settle the matter, because
    // the coroutine may be suspended before the account is written.
    if (store->findUserByEmail(email))
        throwInvalid(QStringLiteral("email"), QStringLiteral("The email has already been taken."));

    auto hashing = passwords->hash(password.toString());
    // Other requests can run while this waits, so what was read from the store before this point
    // may no longer hold.
    const std::optional<QByteArray> hash = co_await std::move(hashing);
    // Nothing has been written yet, so a failed hash leaves no account behind.
    if (!hash)
        throw ApiError(
            HttpStatus::ServiceUnavailable, QStringLiteral("The password could not be stored."));
    // Taken while the password was hashed?
    if (store->findUserByEmail(email))
        throwInvalid(QStringLiteral("email"), QStringLiteral("The email has already been taken."));
    NewAccount account;
    account.email = email;
    account.firstName = firstName;
    account.lastName = lastName;
    // The account and its password are committed together, so no account is left without the
    // password the administrator gave. There is no co_await from the second email check to the
    // commit; adding one would let another request in between.
    SqlTransaction transaction(store->database());
    const UserRecord user = store->createAccount(account);
    passwords->storePassword(user.id, *hash, true);
    transaction.commit();
    // The user is read back from the table, so the answer also holds the columns that were not set
    // in the new account here, such as the limits and created_at.
    co_return ApiResponse::json(
        QJsonObject {{QStringLiteral("user"), *findAdminUser(*store, user.id)}},
        HttpStatus::Created);
}

} // namespace

// The handlers copy the pointers they need and not the context, so the objects behind them must
// live as long as the routes can be called.
void registerAdminRoutes(ApiRouter& router, ServiceContext& context)
{
    ServiceStore* store = context.store;
    RealtimeServer* realtime = context.realtime;
    EventLog* events = context.events;
    BibleIndexLoader* bibleIndex = context.bibleIndex;
    LocalSttServer* stt = context.stt;
    PasswordSignIn* passwords = context.passwords;
    ensureUserProfileColumns(store->database());

    // Newest accounts come first; the id decides between equal creation times, so the order stays
    // the same from one call to the next.
    router.add(HttpMethod::Get, QStringLiteral("/api/v1/admin/users"), RouteAuth::Admin,
        [store](const ApiRequest&) {
            // The page counts and filters the whole list itself.
            auto rows = store->database().statement(
                QStringLiteral("SELECT %1 FROM users ORDER BY created_at DESC, id DESC")
                    .arg(kUserColumns));
            QJsonArray users;
            while (rows.step())
                users.append(adminUser(rows));
            return ApiResponse::json(QJsonObject {{QStringLiteral("users"), users}});
        });

    // The lambda is not a coroutine itself. It hands the pointers and the moved request to
    // addAccount by value, so they live in that coroutine's own frame while it waits.
    router.addAsync(HttpMethod::Post, QStringLiteral("/api/v1/admin/users"), RouteAuth::Admin,
        [store, passwords](
            ApiRequest request) { return addAccount(store, passwords, std::move(request)); });

    // Changes only the members present in the body, and an empty object changes nothing and
    // returns the user as is. Every member is checked before the first write, so one bad value
    // refuses the whole request.
    router.add(HttpMethod::Patch, QStringLiteral("/api/v1/admin/users/{id}"), RouteAuth::Admin,
        [store, realtime](const ApiRequest& request) {
            bool numeric = false;
            const qint64 id = request.param(QStringLiteral("id")).toLongLong(&numeric);
            // An id that is not a number, such as "abc", ends in the same 404 as an unknown one.
            // The old state is kept to tell after the commit what really changed.
            const std::optional<QJsonObject> before
                = numeric ? findAdminUser(*store, id) : std::nullopt;
            if (!before)
                throw ApiError(HttpStatus::NotFound, QStringLiteral("User not found."));

            // The lines below pick these keys by index, so their order matters.
            static const QStringList known {QStringLiteral("monthly_seconds_limit"),
                QStringLiteral("image_storage_limit_bytes"), QStringLiteral("is_blocked"),
                QStringLiteral("is_admin")};
            for (const QString& key : request.json.keys()) {
                if (!known.contains(key))
                    throwInvalid(
                        key, QStringLiteral("The %1 field cannot be changed here.").arg(key));
            }
            const auto seconds = limitMember(request.json, known[0]);
            const auto bytes = limitMember(request.json, known[1]);
            const auto blocked = flagMember(request.json, known[2]);
            const auto admin = flagMember(request.json, known[3]);
            // An absent flag equals neither true nor false, so only an explicit request is caught.
            // Administrators may still change their own limits.
            if (id == request.userId && blocked == true)
                throwInvalid(known[2], QStringLiteral("You cannot block yourself."));
            if (id == request.userId && admin == false)
                throwInvalid(
                    known[3], QStringLiteral("You cannot remove your own administrator rights."));

            SqlConnection& db = store->database();
            // One transaction for up to four updates, so that a request with several members takes
            // effect as a whole.
            SqlTransaction transaction(db);
            if (seconds)
                db.execute(
                    QStringLiteral("UPDATE users SET monthly_seconds_limit = ? WHERE id = ?"),
                    *seconds, id);
            if (bytes)
                db.execute(
                    QStringLiteral("UPDATE users SET image_storage_limit_bytes = ? WHERE id = ?"),
                    *bytes, id);
            if (blocked)
                db.execute(
                    QStringLiteral("UPDATE users SET is_blocked = ? WHERE id = ?"), *blocked, id);
            if (admin)
                db.execute(
                    QStringLiteral("UPDATE users SET is_admin = ? WHERE id = ?"), *admin, id);
            transaction.commit();

            // Their open connections were let in under the old standing; a reconnect asks again.
            const bool wasBlocked = before->value(u"is_blocked").toBool();
            const bool wasAdmin = before->value(u"is_admin").toBool();
            // Only a real change to blocked or away from administrator closes connections;
            // repeating the present value or changing a limit leaves them open. This comes after
            // the commit so that a reconnect meets the new standing.
            if (realtime && ((blocked == true && !wasBlocked) || (admin == false && wasAdmin)))
                realtime->closeUserConnections(id);
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("user"), *findAdminUser(*store, id)}});
        });

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/admin/system"), RouteAuth::Admin,
        [bibleIndex, stt](const ApiRequest&) {
            // The local stand-ins in the members the hosted services fill; "loaded" is whether
            // the stand-in is ready to answer.
            const bool detectionReady = bibleIndex && bibleIndex->isLoaded();
            QJsonObject transcription {
                {QStringLiteral("deepgram_model"), stt ? stt->modelName() : QStringLiteral("none")},
                {QStringLiteral("deepgram_key_loaded"), stt && stt->unavailableReason().isEmpty()},
                {QStringLiteral("engine"), stt ? stt->engineName() : QStringLiteral("none")},
            };
            // An empty reason means the engine is available. The member is therefore left out when
            // it is, and also when there is no engine at all.
            if (stt && !stt->unavailableReason().isEmpty())
                transcription.insert(QStringLiteral("engine_error"), stt->unavailableReason());
            return ApiResponse::json(QJsonObject {
                {QStringLiteral("detection"),
                    QJsonObject {
                        {QStringLiteral("gemini_model"), QStringLiteral("local scripture reader")},
                        {QStringLiteral("gemini_key_loaded"), detectionReady},
                    }},
                {QStringLiteral("transcription"), transcription},
                {QStringLiteral("environment"),
                    QJsonObject {
                        {QStringLiteral("app_env"), QStringLiteral("local")},
                        {QStringLiteral("ssm_path"), QString()},
                    }},
            });
        });

    router.add(HttpMethod::Get, QStringLiteral("/api/v1/admin/events"), RouteAuth::Admin,
        [events](const ApiRequest& request) {
            // Used only when the query has no limit. An empty or malformed one, such as "limit="
            // or "2.5", fails the conversion and is refused; a number out of range is refused too,
            // not cut to fit.
            int limit = 200;
            if (request.query.hasQueryItem(QStringLiteral("limit"))) {
                bool ok = false;
                limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
                if (!ok || limit < 1 || limit > EventLog::kMaxListed)
                    throwInvalid(QStringLiteral("limit"),
                        QStringLiteral("The limit field must be a whole number from 1 to %1.")
                            .arg(EventLog::kMaxListed));
            }
            return ApiResponse::json(
                QJsonObject {{QStringLiteral("events"), events->newest(limit)}});
        });
}

} // namespace service
