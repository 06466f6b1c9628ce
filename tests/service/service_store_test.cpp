/*
 * Checks the accounts and access tokens kept in an SQL database: how they are created, found,
 * expired, revoked and carried over when a file is opened again. The main path creates an account,
 * issues a token for its id and hands the token's plain text back to find the owner. Tests of
 * expiry give the store a clock that reads a local variable, so they move time by changing that
 * variable. Others change rows with SQL, past the store's own methods, to see that what it
 * remembers goes when the row does. No test shares a store with another.
 */
#include "service/store/service_store.h"
#include "support/file_modes.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace service;

namespace {

// The email is the only part that varies, since two accounts cannot share one. Avatar and isAdmin
// keep their defaults, and the cases that expect no administrator rely on that.
NewAccount account(const QString& email)
{
    NewAccount a;
    a.firstName = QStringLiteral("Ada");
    a.lastName = QStringLiteral("Lovelace");
    a.email = email;
    return a;
}

TEST(ServiceStore, KeepsOnlyTheHashOfEachToken)
{
    ServiceStore store({});
    const UserRecord user = store.createAccount(account("ada@example.org"));
    const IssuedToken first = store.issueToken(user.id);
    const IssuedToken second = store.issueToken(user.id);

    EXPECT_GE(first.plainText.size(), 40);
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]+$").match(first.plainText).hasMatch());
    EXPECT_NE(first.plainText, second.plainText);

    // Ordered by id, so the first row belongs to the token issued first. The hash is stored as the
    // 64 lower-case hexadecimal digits that toHex makes of a SHA-256 digest.
    auto rows = store.database().statement(
        QStringLiteral("SELECT token_hash FROM personal_access_tokens ORDER BY id"));
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.columnText(0),
        QCryptographicHash::hash(first.plainText.toUtf8(), QCryptographicHash::Sha256).toHex());
    auto plain = store.database().statement(
        QStringLiteral(
            "SELECT count(*) FROM personal_access_tokens WHERE token_hash = ? OR name = ?"),
        first.plainText, first.plainText);
    ASSERT_TRUE(plain.step());
    EXPECT_EQ(plain.columnInt64(0), 0);
}

TEST(ServiceStore, FindsAndRevokesTokens)
{
    ServiceStore store({});
    const UserRecord user = store.createAccount(account("ada@example.org"));
    const IssuedToken token = store.issueToken(user.id);

    const auto owner = store.findToken(token.plainText);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->userId, user.id);
    EXPECT_EQ(owner->tokenId, token.id);
    EXPECT_FALSE(store.findToken(token.plainText.left(token.plainText.size() - 1)));
    EXPECT_FALSE(store.findToken(QString()));

    EXPECT_TRUE(store.revokeToken(token.id));
    EXPECT_FALSE(store.findToken(token.plainText));
    // The result tells whether there was a token to delete, so a second call gives false and is no
    // error.
    EXPECT_FALSE(store.revokeToken(token.id));
}

TEST(ServiceStore, ATokenExpiresALifetimeAfterItsLastUse)
{
    QDateTime now(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    const qint64 day = 24 * 3600;
    // The clock captures `now` by reference, so each assignment to it below moves the store's
    // time. The lifetime is in seconds, 864000 here.
    ServiceStore store(
        {}, [&] { return now; }, 10 * day);
    const UserRecord user = store.createAccount(account("ada@example.org"));
    const IssuedToken used = store.issueToken(user.id);
    const IssuedToken idle = store.issueToken(user.id);
    EXPECT_EQ(store.tokenExpiry(idle.id), now.addSecs(10 * day));

    // Used every nine days, a token outlives its first lifetime many times over.
    for (int i = 0; i < 5; ++i) {
        // Each use comes a day before the end and moves the end on: used on day 9 the token lasts
        // to day 19, and after the fifth use, on day 45, to day 55.
        now = now.addSecs(9 * day);
        ASSERT_TRUE(store.findToken(used.plainText)) << "use " << i;
        EXPECT_EQ(store.tokenExpiry(used.id), now.addSecs(10 * day));
    }
    EXPECT_FALSE(store.findToken(idle.plainText));
    // The failed findToken just above removed the row, so the order of these two checks matters.
    EXPECT_FALSE(store.tokenExpiry(idle.id)) << "an expired token is deleted when presented";

    // Lands exactly on day 55. A token is good only while the time is before its expiry, not at
    // it.
    now = now.addSecs(10 * day);
    EXPECT_FALSE(store.findToken(used.plainText)) << "expires at the very end of its lifetime";
}

// A token once presented is answered from memory; every change to its row or its owner's,
// however it is made, shows on the very next use.
TEST(ServiceStore, AKnownTokenFollowsEveryChangeOfItsRows)
{
    // `blocked` and `admin` are compared only when `found` is true, as there is no owner to look
    // at otherwise.
    struct Case {
        const char* what;
        std::function<void(ServiceStore&, qint64 userId, const IssuedToken&)> change;
        bool found;
        bool blocked;
        bool admin;
    };
    // Builds a change from a statement whose single placeholder takes the user's id. The inner
    // lambda keeps just the pointer, which is enough for string literals, as they last as long as
    // the program.
    const auto sql = [](const char* statement) {
        return [statement](ServiceStore& store, qint64 userId, const IssuedToken&) {
            store.database().execute(QString::fromLatin1(statement), userId);
        };
    };
    const std::vector<Case> cases {
        {"revoked",
            [](ServiceStore& store, qint64, const IssuedToken& token) {
                store.revokeToken(token.id);
            },
            false, false, false},
        {"all tokens deleted at once",
            [](ServiceStore& store, qint64, const IssuedToken&) {
                // When a DELETE has no WHERE, SQLite may empty the table without visiting its
                // rows, and then its update hook is not called. Code that watches for changes row
                // by row has to allow for this.
                store.database().executeScript(
                    QStringLiteral("DELETE FROM personal_access_tokens"));
            },
            false, false, false},
        {"expiry moved into the past",
            [](ServiceStore& store, qint64, const IssuedToken& token) {
                store.database().execute(
                    QStringLiteral("UPDATE personal_access_tokens SET expires_at = ? WHERE id = ?"),
                    QStringLiteral("2020-01-01T00:00:00.000Z"), token.id);
            },
            false, false, false},
        {"account deleted", sql("DELETE FROM users WHERE id = ?"), false, false, false},
        {"all accounts deleted",
            [](ServiceStore& store, qint64, const IssuedToken&) {
                // Only the users table is named, yet the token has to stop working along with its
                // owner.
                store.database().executeScript(QStringLiteral("DELETE FROM users"));
            },
            false, false, false},
        {"blocked", sql("UPDATE users SET is_blocked = 1 WHERE id = ?"), true, true, false},
        {"made an administrator", sql("UPDATE users SET is_admin = 1 WHERE id = ?"), true, false,
            true},
        {"blocked, then rolled back",
            [](ServiceStore& store, qint64 userId, const IssuedToken& token) {
                // Never committed, so leaving the lambda undoes the update. The lookup after it
                // must then say not blocked, although the one inside the transaction has seen the
                // blocked state.
                SqlTransaction transaction(store.database());
                store.database().execute(
                    QStringLiteral("UPDATE users SET is_blocked = 1 WHERE id = ?"), userId);
                // Read, and so known, while the change is not yet committed.
                const auto inside = store.findToken(token.plainText);
                ASSERT_TRUE(inside && inside->isBlocked);
            },
            true, false, false},
    };
    for (const Case& c : cases) {
        ServiceStore store({});
        const UserRecord user = store.createAccount(account("ada@example.org"));
        const IssuedToken token = store.issueToken(user.id);
        // Makes the token known before the change. Without this first use the later lookup would
        // have no remembered answer to get wrong, and the case would prove little.
        ASSERT_TRUE(store.findToken(token.plainText)) << c.what;
        c.change(store, user.id, token);
        const auto owner = store.findToken(token.plainText);
        ASSERT_EQ(owner.has_value(), c.found) << c.what;
        if (owner) {
            EXPECT_EQ(owner->isBlocked, c.blocked) << c.what;
            EXPECT_EQ(owner->isAdmin, c.admin) << c.what;
        }
    }
}

TEST(ServiceStore, AKnownTokenStillExpiresOnTime)
{
    QDateTime now(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    ServiceStore store(
        {}, [&] { return now; }, 3600);
    const UserRecord user = store.createAccount(account("ada@example.org"));
    const IssuedToken token = store.issueToken(user.id);
    ASSERT_TRUE(store.findToken(token.plainText));
    // Too soon after the last renewal to be renewed again: it still ends an hour after issue.
    now = now.addSecs(30);
    ASSERT_TRUE(store.findToken(token.plainText));
    // 09:00:30 plus 3570 s is 10:00:00, the end set at issue; a renewal would have given 10:00:30.
    EXPECT_EQ(store.tokenExpiry(token.id), now.addSecs(3600 - 30));
    // The test changes no row before the next lookup, so only a comparison with the clock can end
    // the token here.
    now = now.addSecs(3600 - 30);
    EXPECT_FALSE(store.findToken(token.plainText));
    EXPECT_FALSE(store.tokenExpiry(token.id));
}

TEST(ServiceStore, AUserMemoLastsUntilThatUsersRowChanges)
{
    ServiceStore store({});
    const UserRecord ada = store.createAccount(account("ada@example.org"));
    const UserRecord bob = store.createAccount(account("bob@example.org"));
    store.setUserMemo(ada.id, "ada");
    store.setUserMemo(bob.id, "bob");
    EXPECT_EQ(store.userMemo(ada.id), QByteArray("ada"));

    // Written with SQL directly, and still the memo must go. Bob's stays, so a change drops the
    // memo of its own row and not all of them.
    store.database().execute(
        QStringLiteral("UPDATE users SET first_name = 'Augusta' WHERE id = ?"), ada.id);
    EXPECT_FALSE(store.userMemo(ada.id));
    EXPECT_EQ(store.userMemo(bob.id), QByteArray("bob"));

    store.database().execute(QStringLiteral("DELETE FROM users WHERE id = ?"), bob.id);
    EXPECT_FALSE(store.userMemo(bob.id));
}

TEST(ServiceStore, ExpiredTokensAreClearedWhenANewOneIsIssued)
{
    QDateTime now(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    ServiceStore store(
        {}, [&] { return now; }, 3600);
    const UserRecord user = store.createAccount(account("ada@example.org"));
    const IssuedToken forgotten = store.issueToken(user.id);
    // One second past the lifetime. The forgotten token is never presented, so it is left to the
    // next issueToken to delete it.
    now = now.addSecs(3601);
    store.issueToken(user.id);
    EXPECT_FALSE(store.tokenExpiry(forgotten.id));
}

TEST(ServiceStore, TokensOfAFileFromBeforeExpiryKeepWorking)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("service.db");
    const QString plain = QStringLiteral("k").repeated(ServiceStore::tokenLength);
    {
        // The tables as an older service wrote them.
        SqlConnection old = SqlConnection::openPrivate(path);
        // There is no expires_at and no is_blocked column here, so a store opened on this file has
        // to cope with tables that lack them.
        old.executeScript(QStringLiteral(R"(
            CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT,
                first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '',
                email TEXT NOT NULL UNIQUE COLLATE NOCASE, avatar TEXT,
                is_admin INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
            CREATE TABLE personal_access_tokens (id INTEGER PRIMARY KEY AUTOINCREMENT,
                user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
                name TEXT NOT NULL, token_hash TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL);
            INSERT INTO users (email, created_at) VALUES ('ada@example.org', '2020-01-01T00:00:00.000Z');
        )"));
        // The hash comes from the store's own hashToken, so that a lookup by the plain text can
        // match this row.
        old.execute(
            QStringLiteral("INSERT INTO personal_access_tokens (user_id, name, token_hash, "
                           "created_at) VALUES (1, 'google', ?, '2020-01-01T00:00:00.000Z')"),
            QString::fromLatin1(ServiceStore::hashToken(plain)));
    }

    const QDateTime upgradedAt(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    QDateTime now = upgradedAt;
    ServiceStore store(
        path, [&] { return now; }, 3600);
    const auto owner = store.findToken(plain);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->userId, 1);
    // The lifetime runs from the new store's clock. Counted from created_at in 2020, the token
    // would have ended long before this first use.
    EXPECT_EQ(store.tokenExpiry(owner->tokenId), upgradedAt.addSecs(3600));
    now = now.addSecs(3600);
    EXPECT_FALSE(store.findToken(plain));
}

TEST(ServiceStore, EmailAddressesAreUniqueWhateverTheirCase)
{
    ServiceStore store({});
    store.createAccount(account("Ada@Example.org"));
    try {
        store.createAccount(account("ada@example.ORG"));
        FAIL() << "a second account with the same address was created";
    } catch (const SqlError& error) {
        // SqlError also stands for other failures, such as a path that cannot be opened, so its
        // kind is checked too.
        EXPECT_TRUE(error.isConstraintViolation());
    }
    ASSERT_TRUE(store.findUserByEmail("ADA@example.org"));
}

TEST(ServiceStore, AccountsAndTokensSurviveReopeningTheFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("service.db");
    const QDateTime created = QDateTime(QDate(2024, 3, 1), QTime(9, 30), Qt::UTC);

    qint64 userId = 0;
    QString token;
    {
        ServiceStore store(path, [&] { return created; });
        NewAccount a = account("ada@example.org");
        a.avatar = QStringLiteral("https://example.org/ada.png");
        a.isAdmin = true;
        userId = store.createAccount(a).id;
        token = store.issueToken(userId).plainText;
    }

    // A day later the token must still be valid, so the default lifetime has to be longer than a
    // day. The shifted clock also shows that createdAt is read from the file and not taken from
    // the present.
    ServiceStore reopened(path, [&] { return created.addDays(1); });
    const auto user = reopened.findUser(userId);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->firstName, "Ada");
    EXPECT_EQ(user->avatar, std::optional<QString>("https://example.org/ada.png"));
    EXPECT_TRUE(user->isAdmin);
    EXPECT_EQ(user->createdAt, created);
    ASSERT_TRUE(reopened.findToken(token));
    EXPECT_EQ(reopened.findToken(token)->userId, userId);
}

TEST(ServiceStore, TheDataFileIsForItsOwnerAlone)
{
    ScopedUmask usual;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fresh = folder.filePath("service.db");
    {
        ServiceStore store(fresh);
        store.createAccount(account("ada@example.org"));
        EXPECT_EQ(fileMode(fresh), 0600);
    }

    // One an older service left readable by others.
    ASSERT_TRUE(setFileMode(fresh, 0644));
    // Opening has to tighten the mode of a file that is already there, not just set it on
    // creation. The account found below shows that the file was kept and not made anew.
    ServiceStore reopened(fresh);
    EXPECT_EQ(fileMode(fresh), 0600);
    EXPECT_TRUE(reopened.findUserByEmail("ada@example.org"));
}

TEST(ServiceStore, AnUnusableFileIsAnError)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_THROW(ServiceStore(folder.path()), SqlError); // a folder, not a file
}

} // namespace
