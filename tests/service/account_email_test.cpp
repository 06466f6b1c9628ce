// An account is found by its e-mail address in any letter case, beyond ASCII too: when it signs
// in with a password, and when a second account would take the same address. Accounts written
// before the folded key are found as well.

#include "service/identity/password_sign_in.h"
#include "service/store/service_store.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using service::PasswordSignIn;
using service::ServiceStore;

TEST(AccountEmail, AnyCaseOfTheAddressSignsInToTheOneAccount)
{
    const struct {
        const char* added;
        const char* typed;
    } cases[] = {
        {"ÉMILE@ex.org", "émile@ex.org"},
        {"ÉMILE@ex.org", "ÉMILE@EX.ORG"},
        {"émile@ex.org", "Émile@Ex.Org"},
        {"ЖАННА@ex.org", "жанна@Ex.org"},
        {"ΣΟΦΊΑ@ex.org", "σοφία@ex.org"},
        {"ΌΛΟΣ@ex.org", "όλος@ex.org"}, // a final sigma
        {"E\u0301mile@ex.org", "émile@ex.org"}, // decomposed as typed on some keyboards
        {" ada@example.org ", "ADA@EXAMPLE.ORG"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.added);
        LocalServiceFixture service;
        ServiceStore& store = service.localService().store();
        service::NewAccount account;
        account.email = QString::fromUtf8(row.added);
        const qint64 id = store.createAccount(account).id;
        service.setPassword(id, "a password for tests");

        const auto found = store.findUserByEmail(QString::fromUtf8(row.typed));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->id, id);
        const PasswordSignIn::Outcome outcome = runTask(service.localService().passwords().check(
            QString::fromUtf8(row.typed), "a password for tests", "127.0.0.1"));
        EXPECT_EQ(outcome.verdict, PasswordSignIn::Verdict::signedIn);
        EXPECT_EQ(outcome.userId, id);
        EXPECT_FALSE(store.findUserByEmail(QString::fromUtf8(row.typed).replace("@", "x@")));
    }
}

TEST(AccountEmail, AccountsOfAnOlderFileAreFoundInAnyCase)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("service.db");
    {
        SqlConnection old = SqlConnection::openPrivate(path);
        old.executeScript(QStringLiteral(R"(
            CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT,
                first_name TEXT NOT NULL DEFAULT '', last_name TEXT NOT NULL DEFAULT '',
                email TEXT NOT NULL UNIQUE COLLATE NOCASE, avatar TEXT,
                is_admin INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
            INSERT INTO users (email, created_at) VALUES ('ÉMILE@Ex.org', '2020-01-01T00:00:00.000Z');
        )"));
    }
    ServiceStore store(path);
    const auto found = store.findUserByEmail(QString::fromUtf8("émile@ex.org"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->email, QString::fromUtf8("ÉMILE@Ex.org")) << "shown as it was typed";
}
