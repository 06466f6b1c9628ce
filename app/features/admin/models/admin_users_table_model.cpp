/*
 * Sorts the people list and serves it to a Qt view as a flat table. sortedAdminUsers() works on a
 * copy and knows nothing of the model; the model shows m_users in exactly the order setUsers()
 * received. Cell texts are built on request in data() through admin_format, while UserRole hands
 * out the whole user. AdminUserColumn numbers tie sorting, cells and header labels together, so a
 * new column has to be added in each of them.
 */
#include "features/admin/models/admin_users_table_model.h"

#include "features/admin/models/admin_format.h"

#include <algorithm>

// Relies on the enum's order: name to storage are 0 to 4 and sortable, while status, admin, edit
// and negative numbers are refused. A column placed between them becomes sortable by that alone.
bool isSortableAdminUserColumn(int column)
{
    return column >= int(AdminUserColumn::name) && column <= int(AdminUserColumn::storage);
}

QList<AdminUser> sortedAdminUsers(const QList<AdminUser>& users, int column, bool descending)
{
    QList<AdminUser> sorted = users;
    const auto byKey = [column](const AdminUser& a, const AdminUser& b) {
        switch (AdminUserColumn(column)) {
        case AdminUserColumn::name:
            // QString compares UTF-16 code units, not the locale's collation.
            return a.fullName() < b.fullName();
        case AdminUserColumn::email:
            return a.email < b.email;
        case AdminUserColumn::joined:
            // A missing date sorts before a present one, and two missing dates count as equal.
            // Answering true for both orders of a pair would break the strict ordering
            // std::stable_sort needs.
            if (!a.createdAt || !b.createdAt)
                return !a.createdAt && b.createdAt;
            return *a.createdAt < *b.createdAt;
        case AdminUserColumn::transcription:
            return a.transcriptionUsageFraction() < b.transcriptionUsageFraction();
        case AdminUserColumn::storage:
            return a.storageUsageFraction() < b.storageUsageFraction();
        // Without a key all users count as equal, so the stable sort leaves their order as it was.
        default:
            return false;
        }
    };
    if (AdminUserColumn(column) == AdminUserColumn::name) {
        // The full name is made once per user, not once per comparison.
        std::vector<std::pair<QString, qsizetype>> keys;
        keys.reserve(size_t(sorted.size()));
        // The index travels with its name, so the sorted keys can be turned back into users
        // afterwards.
        for (qsizetype i = 0; i < sorted.size(); ++i)
            keys.emplace_back(sorted[i].fullName(), i);
        std::stable_sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<AdminUser> ordered;
        ordered.reserve(sorted.size());
        for (const auto& [key, index] : keys)
            ordered.append(sorted[index]);
        sorted = std::move(ordered);
    } else {
        std::stable_sort(sorted.begin(), sorted.end(), byKey);
    }
    // Reversing also turns ties round: equal users A, B come out as B, A.
    if (descending)
        std::reverse(sorted.begin(), sorted.end());
    return sorted;
}

void AdminUsersTableModel::setUsers(QList<AdminUser> users)
{
    // The reset pair has to enclose the swap: views then drop their old indexes and read the rows
    // and cells anew.
    beginResetModel();
    m_users = std::move(users);
    endResetModel();
}

int AdminUsersTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gives 0; only the root reports the users.
    return parent.isValid() ? 0 : int(m_users.size());
}

int AdminUsersTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kAdminUserColumnCount;
}

// Display and tooltip share one text per cell, apart from the edit column. Other roles, and rows
// past the end of the list, give an empty QVariant.
QVariant AdminUsersTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_users.size())
        return {};
    const AdminUser& user = m_users[index.row()];
    if (role == UserRole)
        return QVariant::fromValue(user);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (AdminUserColumn(index.column())) {
    case AdminUserColumn::name:
        // A dash stands in for a user without a name, as it does below for one without a join
        // date.
        return user.fullName().isEmpty() ? QStringLiteral("—") : user.fullName();
    case AdminUserColumn::email:
        return user.email;
    case AdminUserColumn::joined:
        return user.createdAt ? admin_format::date(*user.createdAt) : QStringLiteral("—");
    case AdminUserColumn::transcription:
        return admin_format::minutes(user.monthlySecondsUsed) + QStringLiteral(" / ")
            + admin_format::minutes(user.monthlySecondsLimit);
    case AdminUserColumn::storage:
        return admin_format::bytes(user.imageStorageUsedBytes) + QStringLiteral(" / ")
            + admin_format::bytes(user.imageStorageLimitBytes);
    case AdminUserColumn::status:
        return user.isBlocked ? QStringLiteral("Blocked") : QStringLiteral("Active");
    case AdminUserColumn::admin:
        return user.isAdmin ? QStringLiteral("Admin") : QStringLiteral("User");
    // The edit cell has no text of its own, just a tooltip.
    case AdminUserColumn::edit:
        return role == Qt::ToolTipRole ? QVariant(QStringLiteral("Edit user")) : QVariant();
    }
    return {};
}

QVariant AdminUsersTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const labels[]
        = {"Name", "Email", "Joined", "Transcription", "Storage", "Status", "Admin", ""};
    // The range check guards the array access, so `labels` needs one entry per column, as many as
    // kAdminUserColumnCount.
    return section >= 0 && section < kAdminUserColumnCount ? QString::fromLatin1(labels[section])
                                                           : QString();
}
