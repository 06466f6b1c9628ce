/*
 * Drives the administrators' people page through its widgets and checks the rows shown, the badge
 * and the requests sent. Most tests use a scripted server: it answers PATCH with patchAnswer and
 * other requests with the current users array, the provider keeps the loaded list, and the page
 * displays it sorted and filtered. The fake clock moves the search delay by hand, while answers
 * from the network are awaited with waitUntil(). The last part runs the same page against the
 * in-process service, to follow a new person from the add dialog to the first sign-in.
 */
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/ui/app_spinner.h"
#include "core/ui/dismissible_dialog.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/unsaved_changes_alert.h"
#include "features/admin/models/admin_users_table_model.h"
#include "features/admin/pages/admin_people_page.h"
#include "features/admin/providers/admin_people.h"
#include "features/admin/widgets/add_admin_user_dialog.h"
#include "features/admin/widgets/edit_admin_user_dialog.h"
#include "fixtures/local_service_fixture.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/installation_secret.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"
#include "support/wait_until.h"
#include "ui/ui_test_support.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// The storage limit is deliberately 5 bytes over 100 MB, so that the editor's rounding to whole
// megabytes shows in what it sends. An empty created leaves the member out, which gives a user
// without a joining date.
QJsonObject userJson(int id, const QString& first, const QString& email, qint64 limitSeconds,
    const QString& created, bool blocked = false)
{
    QJsonObject user {{"id", id}, {"first_name", first}, {"last_name", ""}, {"email", email},
        {"monthly_seconds_limit", limitSeconds}, {"image_storage_limit_bytes", 104857600 + 5},
        {"is_blocked", blocked}};
    if (!created.isEmpty())
        user.insert("created_at", created);
    return user;
}

// The page over a scripted service, on the global fake clock (toasts and the debounce).
class AdminPeoplePageTest : public ::testing::Test {
protected:
    AdminPeoplePageTest()
    {
        useTheme(false);
        users = {userJson(1, "ada", "ada@example.org", 90, "2025-01-02T00:00:00Z"),
            userJson(2, "Boaz", "boaz@example.org", 1800, ""),
            userJson(3, "Caleb", "caleb@example.org", 1800, "2025-03-01T00:00:00Z", true)};
        // The lambda reads users and patchAnswer when a request arrives, so a test can change
        // either one between two steps.
        server.setScript([this](const ScriptedHttpServer::Request& request) {
            if (request.method == "PATCH")
                return patchAnswer;
            return ScriptedHttpServer::reply(
                200, QJsonDocument(QJsonObject {{"users", users}}).toJson());
        });
        // Has to be in place before people() is first called, so that the list is loaded from the
        // scripted server.
        container().overrideWith(apiClientProvider,
            [this](Ref&) { return std::make_unique<ApiClient>(server.baseUrl()); });
    }
    ProviderContainer& container() { return global.container; }
    AdminPeople& people() { return container().read(adminPeopleProvider); }

    // The page sits in no layout, so it is given the window's size by hand. The wait covers the
    // first load, and the processed events let the page settle before a test looks at it.
    void showPage(int width)
    {
        window.resize(width, 900);
        page = new AdminPeoplePage(container(), &window);
        page->resize(window.size());
        window.show();
        ASSERT_TRUE(waitUntil([&] { return !people().state().loading; }));
        QApplication::processEvents();
    }
    // Reads the email column from the model the table displays, so the result reflects the current
    // sorting and filter, unlike people().state().users.
    QStringList tableEmails() const
    {
        QStringList emails;
        const auto* model = page->table()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            emails.append(model->index(row, 1).data().toString());
        return emails;
    }
    // Bodies come in the order of the server's request list, so last() is the latest save and the
    // size tells whether a refused save sent anything.
    QList<QByteArray> patchBodies() const
    {
        QList<QByteArray> bodies;
        for (const auto& request : server.requests()) {
            if (request.method == "PATCH")
                bodies.append(request.body);
        }
        return bodies;
    }

    GlobalFakeClock global;
    ScriptedHttpServer server;
    QJsonArray users;
    // The default answer returns ada with a limit of 60 s but with the storage limit still at
    // 104857605. The page takes the answer into its list, so these figures are what the next edit
    // starts from.
    ScriptedHttpServer::Answer patchAnswer = ScriptedHttpServer::reply(200,
        QJsonDocument(QJsonObject {{"user", userJson(1, "ada", "ada@example.org", 60, "")}})
            .toJson());
    QWidget window;
    // Owned by its parent widget, not by the fixture. Since window is declared after global and
    // server, it goes first on teardown, and the page never outlives the container it was given.
    AdminPeoplePage* page = nullptr;
};

// The short form appears when shown and total are equal, with the singular for exactly one; when
// they differ the badge names both.
TEST(AdminPeopleCount, BadgeReadsTotalsAndParts)
{
    EXPECT_EQ(AdminPeoplePage::countText(12, 12), "12 users");
    EXPECT_EQ(AdminPeoplePage::countText(1, 1), "1 user");
    EXPECT_EQ(AdminPeoplePage::countText(3, 12), "3 of 12");
    EXPECT_EQ(AdminPeoplePage::countText(0, 0), "0 users");
}

TEST(AdminPeopleSort, EachColumnAscendingThenReversed)
{
    const auto make = [](const QString& first, const QString& email,
                          std::optional<QDateTime> created, qint64 used) {
        AdminUser user;
        user.firstName = first;
        user.email = email;
        user.createdAt = created;
        // One figure fills both usage fields, which is why the transcription and storage rows
        // below expect the same order.
        user.monthlySecondsUsed = used;
        user.imageStorageUsedBytes = used;
        return user;
    };
    const QList<AdminUser> users {
        make("bea", "b@x", QDateTime(QDate(2025, 2, 1), QTime(), Qt::UTC), 900),
        make("Zed", "Z@x", std::nullopt, 0),
        make("Amy", "a@x", QDateTime(QDate(2024, 1, 1), QTime(), Qt::UTC), 1800),
    };
    const auto firsts = [](const QList<AdminUser>& list) {
        QStringList names;
        for (const AdminUser& user : list)
            names.append(user.firstName);
        return names;
    };
    struct Case {
        AdminUserColumn column;
        QStringList ascending;
    };
    const Case cases[] = {
        {AdminUserColumn::name, {"Amy", "Zed", "bea"}}, // upper case before lower case
        {AdminUserColumn::email, {"Z@x", "a@x", "b@x"}},
        {AdminUserColumn::joined, {"Zed", "Amy", "bea"}}, // no date counts as earliest
        {AdminUserColumn::transcription, {"Zed", "bea", "Amy"}},
        {AdminUserColumn::storage, {"Zed", "bea", "Amy"}},
    };
    for (const Case& c : cases) {
        const int column = int(c.column);
        QStringList expected = c.ascending;
        // The table lists addresses for this column, but firsts() returns first names: Z@x is Zed,
        // a@x is Amy and b@x is bea.
        if (c.column == AdminUserColumn::email)
            expected = {"Zed", "Amy", "bea"};
        EXPECT_EQ(firsts(sortedAdminUsers(users, column, false)), expected) << column;
        // No two users tie in any column, so the descending order must be the exact mirror of the
        // ascending one.
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(firsts(sortedAdminUsers(users, column, true)), expected) << column;
    }
}

TEST_F(AdminPeoplePageTest, StartsNewestFirstAndSortsByTheClickedHeader)
{
    showPage(1200);
    EXPECT_EQ(page->currentContent(), page->table());
    // Caleb joined in March and ada in January; Boaz has no date, counts as the earliest and so
    // comes last.
    EXPECT_EQ(
        tableEmails(), QStringList({"caleb@example.org", "ada@example.org", "boaz@example.org"}));
    EXPECT_EQ(page->countBadge()->text(), "3 users");

    // By name and ascending, the lower-case "ada" follows both capitalised names.
    page->onSort(0, false);
    EXPECT_EQ(
        tableEmails(), QStringList({"boaz@example.org", "caleb@example.org", "ada@example.org"}));

    // This chip leaves the blocked user, Caleb. The badge changes to the two-part form, and
    // checking this chip unchecks the first.
    page->filterChip(2)->click();
    EXPECT_EQ(tableEmails(), QStringList({"caleb@example.org"}));
    EXPECT_EQ(page->countBadge()->text(), "1 of 3");
    EXPECT_TRUE(page->filterChip(2)->isChecked());
    EXPECT_FALSE(page->filterChip(0)->isChecked());
}

TEST_F(AdminPeoplePageTest, SearchWaitsForAPauseInTyping)
{
    showPage(1200);
    QLineEdit* edit = page->searchField()->lineEdit();
    for (const char key : QByteArray("caleb")) {
        QTest::keyClick(edit, key);
        // Each key restarts the 300 ms wait. Five keys with 299 ms after each make 1495 ms in all,
        // yet no search starts; the single millisecond after the loop completes the last wait.
        global.clock.advance(299);
        EXPECT_EQ(people().state().query.search, "") << key;
    }
    global.clock.advance(1);
    EXPECT_EQ(people().state().query.search, "caleb");
    EXPECT_EQ(page->countBadge()->text(), "1 of 3");

    // The keys are added to the text already there, giving "calebzz", which matches nobody.
    QTest::keyClicks(edit, "zz");
    global.clock.advance(300);
    EXPECT_EQ(page->messageLabel()->text(), "No users match the current filter.");
}

TEST_F(AdminPeoplePageTest, NarrowWindowsShowCards)
{
    // The layout changes at 720 pixels: 719 is the widest that shows cards, and 720 the narrowest
    // that shows the table.
    showPage(719);
    EXPECT_EQ(page->currentContent(), page->cards());
    EXPECT_EQ(page->cards()->model()->rowCount(), 3);
    window.resize(720, 900);
    page->resize(window.size());
    QApplication::processEvents();
    EXPECT_EQ(page->currentContent(), page->table());
}

TEST_F(AdminPeoplePageTest, FailedLoadOffersRetryAndEmptyListSaysSo)
{
    // Replaces the script for every request, so the first load fails. The second call lets the
    // retry succeed with an empty list, which needs its own message and no retry button.
    server.answerAlways(ScriptedHttpServer::reply(500, R"({"message": "down"})"));
    showPage(1200);
    EXPECT_EQ(page->messageLabel()->text(), AdminPeople::kLoadError);
    EXPECT_TRUE(page->retryButton()->isVisible());

    server.answerAlways(ScriptedHttpServer::reply(200, R"({"users": []})"));
    page->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !people().state().loading; }));
    EXPECT_EQ(page->messageLabel()->text(), "No users yet.");
    EXPECT_FALSE(page->retryButton()->isVisible());
}

TEST_F(AdminPeoplePageTest, EditorSendsOnlyWhatChangedAndRefusesBadLimits)
{
    showPage(1200);
    // The provider keeps the service's order, so the first entry is ada even though the table
    // shows Caleb on top.
    AdminUser ada = people().state().users[0];
    ASSERT_EQ(ada.monthlySecondsLimit, 90);

    // 90 s opens as 1 minute; an untouched save sends the rounded limits.
    page->openEdit(ada);
    ASSERT_TRUE(page->editor());
    EXPECT_EQ(page->editor()->minutesField()->text(), "1");
    EXPECT_EQ(page->editor()->megabytesField()->text(), "100");
    page->editor()->save();
    ASSERT_TRUE(waitUntil([&] { return !page->editor(); }));
    // One minute becomes 60 s and 100 MB becomes 104857600 bytes. Both differ from the stored 90
    // and 104857605, so both are sent, while the unchanged switches are left out.
    EXPECT_EQ(patchBodies().last(),
        R"({"monthly_seconds_limit":60,"image_storage_limit_bytes":104857600})");
    EXPECT_EQ(people().state().users[0].monthlySecondsLimit, 60);

    // Read again because the list now holds the user from the server's answer; an editor opened on
    // the old copy would compare against 90 s.
    ada = people().state().users[0];
    page->openEdit(ada);
    EditAdminUserDialog* editor = page->editor();
    // The last figure is a valid number of minutes, but times 60 it is 9223372036854775860, just
    // over the 64-bit maximum of 9223372036854775807. It has to be refused before the
    // multiplication can wrap.
    for (const char* bad : {"", "99999999999999999999", "153722867280912931"}) {
        editor->minutesField()->setText(bad);
        editor->save();
        EXPECT_FALSE(editor->isSaving()) << bad;
    }
    editor->minutesField()->setText("1");
    // 2^43 megabytes times 2^20 bytes is 2^63, one more than the largest 64-bit value.
    editor->megabytesField()->setText("8796093022208");
    editor->save();
    EXPECT_FALSE(editor->isSaving());
    // Still the one request from the first save, so none of the refused figures reached the
    // server.
    EXPECT_EQ(patchBodies().size(), 1);

    // A refused save keeps what was typed.
    editor->megabytesField()->setText("100");
    editor->blockedSwitch()->setChecked(true);
    patchAnswer = ScriptedHttpServer::reply(422, R"({"message": "no"})");
    editor->save();
    // save() returns before the answer is handled, so the waiting state can be checked here before
    // waitUntil() lets the answer in.
    EXPECT_TRUE(editor->isSaving());
    // The kit's ring turns in the button while it waits.
    auto* ring = editor->saveButton()->findChild<AppSpinner*>("saveSpinner");
    ASSERT_TRUE(ring);
    // isVisibleTo() asks whether the ring would show if its button did, so the check does not
    // depend on the dialog being on screen.
    EXPECT_TRUE(ring->isVisibleTo(editor->saveButton()));
    EXPECT_TRUE(editor->saveButton()->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !editor->isSaving(); }));
    EXPECT_FALSE(ring->isVisibleTo(editor->saveButton()));
    EXPECT_EQ(editor->saveButton()->text(), "Save");
    // The minutes match the stored 60 s and are left out. The storage limit goes again, although
    // it was typed back to 100, because the earlier answer still carried 104857605.
    EXPECT_EQ(patchBodies().last(), R"({"image_storage_limit_bytes":104857600,"is_blocked":true})");
    EXPECT_EQ(page->editor(), editor);
    EXPECT_TRUE(editor->blockedSwitch()->isChecked());
    EXPECT_EQ(editor->megabytesField()->text(), "100");
}

// A click beside the editor or Escape with an edited limit asks before the edit goes: keep
// editing leaves it, discard closes without a request, save sends it. Untouched, both close
// at once, and so does the person adder while its fields are empty.
TEST_F(AdminPeoplePageTest, LeavingTheEditorWithAnEditAsksFirst)
{
    showPage(1200);
    // A dismissed dialog is deleted on a later turn of the loop.
    const auto editorGone
        = [&] { return !page->editor() || page->editor()->dialog()->isDismissed(); };
    const AdminUser ada = people().state().users[0];
    // The dialog's own area reaches beyond the editor's panel, so a point near its corner lands
    // beside the panel.
    const auto beside = [](DismissibleDialog* dialog) { clickAt(dialog, QPoint(4, 4)); };
    const auto escape = [](DismissibleDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
    for (const auto& leave : QList<std::function<void(DismissibleDialog*)>> {beside, escape}) {
        page->openEdit(ada);
        EditAdminUserDialog* editor = page->editor();
        ASSERT_TRUE(editor);
        // The stored 90 s opened as 1 minute, yet that rounding does not count as an edit.
        // Otherwise leaving an untouched editor would raise the question.
        ASSERT_FALSE(editor->hasChanges());
        leave(editor->dialog());
        ASSERT_TRUE(waitUntil([&] { return editorGone(); }));

        page->openEdit(ada);
        editor = page->editor();
        editor->minutesField()->setText("5");
        DismissibleDialog* dialog = editor->dialog();
        leave(dialog);
        ASSERT_TRUE(dialog->unsavedQuestion());
        EXPECT_FALSE(dialog->isDismissed());
        clickAt(dialog->unsavedQuestion()->keepEditingButton());
        QApplication::processEvents();
        // The same pointer shows that the editor was kept, not closed and opened anew with the
        // typed text lost.
        ASSERT_EQ(page->editor(), editor);
        EXPECT_EQ(editor->minutesField()->text(), "5");
        // Leaving a second time must ask again; the earlier choice to keep editing does not settle
        // the matter for good.
        leave(dialog);
        ASSERT_TRUE(dialog->unsavedQuestion());
        clickAt(dialog->unsavedQuestion()->discardButton());
        ASSERT_TRUE(waitUntil([&] { return editorGone(); }));
        // Checked in both rounds, so neither way of leaving has sent a request after a discard.
        EXPECT_TRUE(patchBodies().isEmpty());
    }

    page->openEdit(ada);
    EditAdminUserDialog* editor = page->editor();
    editor->adminSwitch()->setChecked(true);
    beside(editor->dialog());
    ASSERT_TRUE(editor->dialog()->unsavedQuestion());
    clickAt(editor->dialog()->unsavedQuestion()->saveButton());
    ASSERT_TRUE(waitUntil([&] { return editorGone(); }));
    ASSERT_EQ(patchBodies().size(), 1);
    // Looks for the one member because the body also carries the limits that rounding has changed.
    EXPECT_TRUE(patchBodies().last().contains(R"("is_admin":true)"));

    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    AddAdminUserDialog* adder = page->adder();
    ASSERT_TRUE(adder);
    adder->firstNameField()->setText("Naomi");
    beside(adder->dialog());
    ASSERT_TRUE(adder->dialog()->unsavedQuestion());
    clickAt(adder->dialog()->unsavedQuestion()->discardButton());
    ASSERT_TRUE(
        waitUntil([&] { return !page->adder() || page->adder()->dialog()->isDismissed(); }));
}

// People added or changed elsewhere are listed when the page is shown again, and the table
// stays on screen while the list is fetched.
TEST_F(AdminPeoplePageTest, ThePageShownAgainListsPeopleChangedMeanwhile)
{
    // Hiding and showing a page needs a parent that can switch between two, so this test builds
    // its own page instead of calling showPage().
    QStackedWidget stack(&window);
    window.resize(1200, 900);
    stack.resize(window.size());
    page = new AdminPeoplePage(container(), &stack);
    auto* other = new QWidget(&stack);
    stack.addWidget(page);
    stack.addWidget(other);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !people().state().loading; }));
    ASSERT_EQ(tableEmails().size(), 3);
    QWidget* shown = page->table()->isVisible() ? static_cast<QWidget*>(page->table()) : nullptr;
    ASSERT_TRUE(shown);

    stack.setCurrentWidget(other);
    // Added while the page is hidden and its first load is done, so Dinah can appear only through
    // another fetch.
    users.append(userJson(4, "Dinah", "dinah@example.org", 1800, "2025-04-01T00:00:00Z"));
    stack.setCurrentWidget(page);
    // Checked straight after the switch, before events are processed again, while the new fetch is
    // still under way.
    EXPECT_TRUE(people().state().loading);
    EXPECT_TRUE(page->table()->isVisible()) << "the table stays while the list is fetched";
    ASSERT_TRUE(waitUntil([&] { return !people().state().loading; }));
    QApplication::processEvents();
    EXPECT_TRUE(tableEmails().contains("dinah@example.org"));
    EXPECT_TRUE(page->table()->isVisible());
    // The stack owns the page and is destroyed when the test body ends, before the fixture;
    // clearing the pointer keeps it from dangling.
    page = nullptr;
}

// The whole road of a new person: the administrator adds them on the page, over the real
// service; they sign in on the provider's page with the first password and must choose their own.
TEST(AdminPeopleAdd, APersonTheAdministratorAddsSignsInAndMustChooseAPassword)
{
    service::LocalServiceOptions options;
    options.passwordHashCost = cheapPasswordHashes();
    LocalServiceFixture service(options);
    // The account has to be an administrator before the page is built, since the page loads the
    // list with that account's token.
    service.localService().store().database().execute(
        QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), service.user().id);
    GlobalFakeClock global;
    // The lambda refers to service, which is declared before global and therefore outlives the
    // container that holds the client.
    global.container.overrideWith(apiClientProvider, [&service](Ref&) {
        auto api = std::make_unique<ApiClient>(service.baseUrl());
        api->setToken(service.token());
        return api;
    });
    useTheme(false);
    QWidget window;
    window.resize(1200, 900);
    auto* page = new AdminPeoplePage(global.container, &window);
    page->resize(window.size());
    window.show();
    AdminPeople& people = global.container.read(adminPeopleProvider);
    ASSERT_TRUE(waitUntil([&] { return !people.state().loading; }));
    ASSERT_EQ(people.state().users.size(), 1);

    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    AddAdminUserDialog* adder = page->adder();
    ASSERT_TRUE(adder);
    adder->emailField()->setText("naomi@example.org");
    adder->firstNameField()->setText("Naomi");
    adder->lastNameField()->setText("Bethlehem");
    // Too short a password is caught in the dialog itself. The next one is accepted and starts a
    // save.
    adder->passwordField()->setText("short");
    QTest::mouseClick(adder->addButton(), Qt::LeftButton);
    EXPECT_FALSE(adder->isSaving()) << "refused before anything is sent";
    adder->passwordField()->setText("given to naomi");
    QTest::mouseClick(adder->addButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !page->adder(); }));
    ASSERT_EQ(people.state().users.size(), 2);
    // The new person is first in the list, ahead of the administrator who was there before.
    EXPECT_EQ(people.state().users[0].email, "naomi@example.org");
    EXPECT_EQ(people.state().users[0].fullName(), "Naomi Bethlehem");

    // The same address again: the service's reason, and the dialog stays.
    page->openAdd();
    adder = page->adder();
    // The address differs from the stored one in case alone, so the refusal also shows that case
    // does not make it a new person.
    adder->emailField()->setText("NAOMI@example.org");
    adder->passwordField()->setText("another password");
    adder->save();
    ASSERT_TRUE(waitUntil([&] { return !adder->isSaving(); }));
    EXPECT_EQ(page->adder(), adder);
    EXPECT_EQ(people.state().users.size(), 2);

    // Naomi at a browser: the first password is right, and she is asked for her own.
    QNetworkAccessManager browser;
    // The test stops before a code would be exchanged, so it needs no verifier to match the
    // challenge.
    QUrl authorize = service.url("/oauth/authorize");
    authorize.setQuery("response_type=code&client_id=orlinde-desktop&redirect_uri="
                       "http%3A%2F%2F127.0.0.1%3A45678%2F&state=s&code_challenge_method=S256&"
                       "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The form below is posted through the same network manager, which keeps the cookies of this
    // answer as a browser would.
    const HttpResult signInPage = runTask(sendHttp(browser, "GET", authorize));
    ASSERT_EQ(signInPage.status, 200);
    // The form must carry the ticket from the page just served. If the pattern finds nothing, the
    // ticket is empty and the checks after the post tell.
    const QString ticket = QRegularExpression(QStringLiteral("name=\"ticket\" value=\"([^\"]+)\""))
                               .match(QString::fromUtf8(signInPage.body))
                               .captured(1);
    QUrlQuery form;
    // The values are written percent-encoded because QUrlQuery expects them so and does not encode
    // an existing %40 a second time.
    form.addQueryItem("ticket", ticket);
    form.addQueryItem("email", "naomi%40example.org");
    form.addQueryItem("password", "given%20to%20naomi");
    const HttpResult first = runTask(sendHttp(browser, "POST", service.url("/oauth/authorize"),
        form.toString(QUrl::FullyEncoded).toUtf8(),
        {{"Content-Type", "application/x-www-form-urlencoded"},
            {"Origin", service.baseUrl().toLatin1()}}));
    // A finished sign-in would lead back to the redirect address with a code; here the service
    // answers with a page asking for a password of her own.
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body.contains("Choose your password")) << first.body.toStdString();

    // The editor's notes name the defaults the service has just given her, not other figures.
    page->openEdit(people.state().users[0]); // Naomi, the newest
    ASSERT_TRUE(page->editor());
    const QString minutes = page->editor()->minutesField()->text();
    const QString megabytes = page->editor()->megabytesField()->text();
    // 12 hours are 720 minutes. The reader's own fallback of 1800 s would show as 30, so this
    // figure must have come from the service.
    EXPECT_EQ(minutes, "720");
    QStringList notes;
    for (const QLabel* label : page->editor()->findChildren<QLabel*>()) {
        if (label->text().startsWith("Default for new users"))
            notes.append(label->text());
    }
    // The figures come from the editor's fields, so a note that names another default fails.
    // Comparing whole lists also fixes the order and catches a missing or additional note.
    EXPECT_EQ(notes,
        (QStringList {"Default for new users: " + minutes + " minutes (12 hours)",
            "Default for new users: " + megabytes + " MB"}));
}

} // namespace
