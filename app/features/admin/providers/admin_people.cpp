/*
 * Holds the administrators' list of users together with the search text, the filter and the load
 * status. Each change goes through copyWith and setState, so the state is replaced as a whole and
 * never edited in place. The first load is queued by the constructor. The requests are coroutines
 * that may outlive the notifier, so each one checks a QPointer to it after its await before
 * touching the state.
 */
#include "features/admin/providers/admin_people.h"

#include "core/async/async.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client_provider.h"
#include "features/admin/data/admin_repository.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

AdminPeopleState AdminPeopleState::copyWith(Changes changes) const
{
    // An empty optional in Changes means "leave as it is", so callers name only the fields they
    // replace.
    AdminPeopleState next = *this;
    if (changes.query)
        next.query = std::move(*changes.query);
    if (changes.loading)
        next.loading = *changes.loading;
    if (changes.users)
        next.users = std::move(*changes.users);
    if (changes.error)
        next.error = std::move(changes.error);
    // Checked last, so it wins over an error set in the same call. An empty optional cannot ask
    // for removal, hence the separate flag.
    if (changes.clearError)
        next.error.reset();
    return next;
}

QList<AdminUser> AdminPeopleState::filtered() const
{
    // Both sides are lowercased: " ANN " becomes "ann" and finds "Joanna". An empty needle lets
    // every user through to the filter.
    const QString needle = query.search.trimmed().toLower();
    QList<AdminUser> shown;
    for (const AdminUser& user : users) {
        if (!needle.isEmpty() && !user.fullName().toLower().contains(needle)
            && !user.email.toLower().contains(needle))
            continue;
        bool keep = true;
        switch (query.filter) {
        case AdminFilter::all:
            break;
        case AdminFilter::active:
            keep = !user.isBlocked;
            break;
        case AdminFilter::blocked:
            keep = user.isBlocked;
            break;
        case AdminFilter::admins:
            keep = user.isAdmin;
            break;
        }
        if (keep)
            shown.append(user);
    }
    return shown;
}

AdminPeople::AdminPeople(Ref& ref)
    : Notifier(ref, AdminPeopleState {})
{
    // Right after this turn of the event loop, so the reader that built the holder sees the
    // loading state first.
    QTimer::singleShot(0, this, [this] { launch(load(), QStringLiteral("AdminPeople.load")); });
}

QCoro::Task<void> AdminPeople::load()
{
    QPointer<AdminPeople> self(this);
    // Only the flag and the old error change here, so on a reload the previous users stay in the
    // state while the request runs.
    setState(state().copyWith({.loading = true, .clearError = true}));
    AdminRepository repository(ref().read(apiClientProvider));
    try {
        QList<AdminUser> users = co_await repository.listUsers();
        if (!self)
            co_return;
        setState(state().copyWith({.loading = false, .users = std::move(users)}));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        if (!self)
            co_return;
        // The details go to the log alone; the state gets the fixed text, and the users already
        // loaded are kept.
        qDebug().noquote() << "AdminPeople.load failed: " + error;
        setState(state().copyWith({.loading = false, .error = QString::fromLatin1(kLoadError)}));
    }
}

void AdminPeople::setSearch(const QString& text)
{
    setState(state().copyWith({.query = state().query.copyWith(text)}));
}

void AdminPeople::setFilter(AdminFilter filter)
{
    // The nullopt keeps the current search text, as setSearch() keeps the current filter.
    setState(state().copyWith({.query = state().query.copyWith(std::nullopt, filter)}));
}

QCoro::Task<void> AdminPeople::updateUser(QString id, std::optional<qint64> monthlySecondsLimit,
    std::optional<qint64> imageStorageLimitBytes, std::optional<bool> isBlocked,
    std::optional<bool> isAdmin)
{
    QPointer<AdminPeople> self(this);
    AdminRepository repository(ref().read(apiClientProvider));
    const AdminUser updated = co_await repository.updateUser(
        id, monthlySecondsLimit, imageStorageLimitBytes, isBlocked, isAdmin);
    if (!self)
        co_return;
    // Read after the await, so changes made to the list during the request are not overwritten. An
    // id no longer in the list changes nothing.
    QList<AdminUser> users = state().users;
    for (AdminUser& user : users) {
        if (user.id == id)
            user = updated;
    }
    setState(state().copyWith({.users = std::move(users)}));
}

QCoro::Task<void> AdminPeople::addUser(
    QString email, QString firstName, QString lastName, QString password)
{
    QPointer<AdminPeople> self(this);
    AdminRepository repository(ref().read(apiClientProvider));
    auto creating = repository.createUser(email, firstName, lastName, password);
    const AdminUser added = co_await std::move(creating);
    if (!self)
        co_return;
    // Taken after the await for the same reason as in updateUser(). If createUser() throws,
    // control never gets here.
    QList<AdminUser> users = state().users;
    users.prepend(added);
    setState(state().copyWith({.users = std::move(users)}));
}

const NotifierProvider<AdminPeople> adminPeopleProvider {
    "adminPeopleProvider", [](Ref& ref) { return std::make_unique<AdminPeople>(ref); }};
