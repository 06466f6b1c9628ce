#include "service/store/service_store.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace service;

namespace {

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

    auto rows = store.database().query(
        QStringLiteral("SELECT token_hash FROM personal_access_tokens ORDER BY id"));
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.columnText(0),
        QCryptographicHash::hash(first.plainText.toUtf8(), QCryptographicHash::Sha256).toHex());
    auto plain = store.database().query(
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
    EXPECT_FALSE(store.revokeToken(token.id));
}

TEST(ServiceStore, EmailAddressesAreUniqueWhateverTheirCase)
{
    ServiceStore store({});
    store.createAccount(account("Ada@Example.org"));
    try {
        store.createAccount(account("ada@example.ORG"));
        FAIL() << "a second account with the same address was created";
    } catch (const SqliteError& error) {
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

    ServiceStore reopened(path);
    const auto user = reopened.findUser(userId);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->firstName, "Ada");
    EXPECT_EQ(user->avatar, std::optional<QString>("https://example.org/ada.png"));
    EXPECT_TRUE(user->isAdmin);
    EXPECT_EQ(user->createdAt, created);
    ASSERT_TRUE(reopened.findToken(token));
    EXPECT_EQ(reopened.findToken(token)->userId, userId);
}

TEST(ServiceStore, AnUnusableFileIsAnError)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_THROW(ServiceStore(folder.path()), SqliteError); // a folder, not a file
}

} // namespace
