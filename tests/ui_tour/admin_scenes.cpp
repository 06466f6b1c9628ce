/*
 * Stages the administration's people page in eight states for the tour, from a list still loading
 * to a filled-in form for a new person. A scene's builder first writes the users straight into the
 * local service's store, then resets the two holders and builds the page, so that what the page
 * loads is already in place. Where a scene has a second function, that one waits for both holders
 * to finish and then works the page's own search field, chips and dialogs. The store's rows
 * outlive a scene, while the administrator flag is written again by each builder.
 */
#include "core/ui/orlinde_input.h"
#include "features/admin/pages/admin_people_page.h"
#include "features/admin/providers/admin_people.h"
#include "features/admin/providers/admin_system_info.h"
#include "features/admin/widgets/add_admin_user_dialog.h"
#include "features/admin/widgets/edit_admin_user_dialog.h"
#include "platform/state/provider_container.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"
#include "tour.h"
#include "tour_waits.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The signed-in account as administrator (or not), a congregation's worth of users beside it,
// and the administration's holders made anew so that they fetch again.
void prepare(TourStage& stage, bool admin)
{
    service::ServiceStore& store = stage.service.localService().store();
    // Runs on every call, so the scene that takes the flag away is undone by the next one that
    // asks for an administrator.
    store.database().execute(QStringLiteral("UPDATE users SET is_admin = ? WHERE email = ?"), admin,
        stage.service.user().email);
    struct Member {
        const char* first;
        const char* last;
        const char* email;
        // Use and limit are both in seconds: Ruth's 9000 of 10800 is 150 of 180 minutes.
        qint64 secondsUsed;
        qint64 secondsLimit;
        qint64 bytesUsed;
        bool blocked;
        bool isAdmin;
        const char* created;
    };
    // The rows cover the edges of the list: no use at all, a missing last name on a blocked
    // account, and no name with a long address and 59 seconds, one short of a minute.
    static const Member members[] = {
        {"Naomi", "Elimelech", "naomi@gracechapel.org", 0, 10800, 0, false, false,
            "2024-11-03T10:00:00Z"},
        {"Ruth", "Moab", "ruth.moab@gracechapel.org", 9000, 10800, 90 * 1048576, false, false,
            "2025-01-12T10:00:00Z"},
        {"Boaz", "Bethlehem", "boaz@gracechapel.org", 5400, 10800, 65 * 1048576, false, true,
            "2025-02-20T10:00:00Z"},
        {"Orpah", "", "orpah@example.org", 600, 1800, 1800, true, false, "2025-04-01T10:00:00Z"},
        {"", "", "visitor.with.a.rather.long.address@example.org", 59, 1800, 0, false, false,
            "2025-05-30T10:00:00Z"},
    };
    for (const Member& m : members) {
        // Users stay in the store between scenes, so an address already there is skipped rather
        // than created twice.
        if (store.findUserByEmail(QString::fromLatin1(m.email)))
            continue;
        const service::UserRecord user = store.createAccount({.firstName = m.first,
            .lastName = m.last,
            .email = m.email,
            .avatar = std::nullopt,
            .isAdmin = m.isAdmin});
        // Use, limit, block and creation time are not passed to createAccount, so they are written
        // afterwards under the id it returned.
        store.database().execute(
            QStringLiteral("UPDATE users SET monthly_seconds_used = ?, monthly_seconds_limit = ?, "
                           "image_storage_used_bytes = ?, is_blocked = ?, created_at = ? "
                           "WHERE id = ?"),
            m.secondsUsed, m.secondsLimit, m.bytesUsed, m.blocked, QString::fromLatin1(m.created),
            user.id);
    }
    // Comes after the writes; a fetch started earlier could still see the old rows.
    stage.container.invalidate(adminPeopleProvider);
    stage.container.invalidate(adminSystemInfoProvider);
}

QWidget* peoplePage(TourStage& stage, bool admin = true)
{
    prepare(stage, admin);
    return stage.buildPage(AppPage::adminPeople);
}

AdminPeoplePage* findPeoplePage(TourStage& stage)
{
    // Gives null unless the page already stands under the window, so this belongs in a scene's
    // second function.
    return stage.window->findChild<AdminPeoplePage*>();
}

// The list and the system information arrive from the service.
void waitPeopleLoaded(TourStage& stage)
{
    // Runs the event loop for at most five seconds. A failed fetch ends the wait too, since the
    // test asks whether loading is over and not whether there is a value.
    QTest::qWaitFor(
        [&] {
            return !stage.container.read(adminPeopleProvider).state().loading
                && !stage.container.read(adminSystemInfoProvider).state().isLoading();
        },
        5000);
    waitForAnimations(stage.window);
}

void settleFor(TourStage& stage, int ms)
{
    // The clock is moved by hand, so a delay counted on it ends without real time passing.
    stage.clock.advance(ms);
    waitForAnimations(stage.window);
}

// The bool exists so that the registration runs while the program's globals are initialised. An
// entry without a second function, such as the loading one, is not waited for here.
const bool registeredAdminPeople = addTourScenes({
    {"admin-people", "loading", [](TourStage& stage) { return peoplePage(stage); }},
    {"admin-people", "loaded", [](TourStage& stage) { return peoplePage(stage); },
        waitPeopleLoaded},
    {"admin-people", "failed", [](TourStage& stage) { return peoplePage(stage, false); },
        waitPeopleLoaded},
    {"admin-people", "filtered", [](TourStage& stage) { return peoplePage(stage); },
        [](TourStage& stage) {
            waitPeopleLoaded(stage);
            AdminPeoplePage* page = findPeoplePage(stage);
            page->searchField()->lineEdit()->setText(QStringLiteral("grace"));
            // Lets a delay of up to 300 ms after typing run out before the chip is pressed.
            settleFor(stage, 300);
            page->filterChip(1)->click();
        }},
    {"admin-people", "no-match", [](TourStage& stage) { return peoplePage(stage); },
        [](TourStage& stage) {
            waitPeopleLoaded(stage);
            // No member written by prepare has this word in a name or address.
            findPeoplePage(stage)->searchField()->lineEdit()->setText(QStringLiteral("zebulun"));
            settleFor(stage, 300);
        }},
    {"admin-people", "editor", [](TourStage& stage) { return peoplePage(stage); },
        [](TourStage& stage) {
            waitPeopleLoaded(stage);
            AdminPeoplePage* page = findPeoplePage(stage);
            const auto& users = stage.container.read(adminPeopleProvider).state().users;
            for (const AdminUser& user : users) {
                // Found by name, so the order of the list does not matter.
                if (user.firstName == QLatin1String("Ruth"))
                    page->openEdit(user);
            }
        }},
    {"admin-people", "editor-refused", [](TourStage& stage) { return peoplePage(stage); },
        [](TourStage& stage) {
            waitPeopleLoaded(stage);
            AdminPeoplePage* page = findPeoplePage(stage);
            const auto& users = stage.container.read(adminPeopleProvider).state().users;
            // Needs a list that is not empty, which the wait above is there to provide.
            page->openEdit(users.first());
            // The emptied minutes are what makes this save one to refuse.
            page->editor()->minutesField()->clear();
            page->editor()->save();
        }},
    {"admin-people", "add-person", [](TourStage& stage) { return peoplePage(stage); },
        [](TourStage& stage) {
            waitPeopleLoaded(stage);
            AdminPeoplePage* page = findPeoplePage(stage);
            page->openAdd();
            // The fields are filled but the form is not sent, so Miriam does not join the users of
            // later scenes.
            page->adder()->emailField()->setText(QStringLiteral("miriam@gracechapel.org"));
            page->adder()->firstNameField()->setText(QStringLiteral("Miriam"));
            page->adder()->lastNameField()->setText(QStringLiteral("Levi"));
            page->adder()->passwordField()->setText(QStringLiteral("first-sunday-7"));
        }},
});

} // namespace
