#pragma once

#include "features/admin/models/admin_models.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QList>
#include <optional>

enum class AdminFilter { all, active, blocked, admins };

struct AdminPeopleQuery {
    QString search;
    AdminFilter filter = AdminFilter::all;

    AdminPeopleQuery copyWith(
        std::optional<QString> search = {}, std::optional<AdminFilter> filter = {}) const
    {
        return {search.value_or(this->search), filter.value_or(this->filter)};
    }
    bool operator==(const AdminPeopleQuery&) const = default;
};

struct AdminPeopleState {
    AdminPeopleQuery query;
    bool loading = true;
    QList<AdminUser> users;
    std::optional<QString> error;

    struct Changes {
        std::optional<AdminPeopleQuery> query;
        std::optional<bool> loading;
        std::optional<QList<AdminUser>> users;
        std::optional<QString> error;
        bool clearError = false;
    };
    AdminPeopleState copyWith(Changes changes) const;

    // The users the page shows: those whose name or e-mail holds the search text (trimmed, any
    // case) and that pass the filter, in the list's order.
    QList<AdminUser> filtered() const;

    bool operator==(const AdminPeopleState&) const = default;
};

// The service's users for the administration pages. Built on first read, it loads at once and
// then keeps the list, the search and the filter for the rest of the run, sign-outs included.
class AdminPeople : public Notifier<AdminPeopleState> {
    Q_OBJECT
public:
    explicit AdminPeople(Ref& ref);

    QCoro::Task<void> load();
    void setSearch(const QString& text);
    void setFilter(AdminFilter filter);
    // Replaces the user in place with the service's answer; a failure reaches the caller and
    // leaves the state alone.
    QCoro::Task<void> updateUser(QString id, std::optional<qint64> monthlySecondsLimit = {},
        std::optional<qint64> imageStorageLimitBytes = {}, std::optional<bool> isBlocked = {},
        std::optional<bool> isAdmin = {});

    // Adds an account and puts it first in the list (the list is newest first); a failure
    // reaches the caller and leaves the state alone.
    QCoro::Task<void> addUser(QString email, QString firstName, QString lastName, QString password);

    static constexpr auto kLoadError = "Could not load users. Try again.";
};

extern const NotifierProvider<AdminPeople> adminPeopleProvider;
