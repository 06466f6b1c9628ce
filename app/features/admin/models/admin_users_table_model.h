#pragma once

#include "features/admin/models/admin_models.h"

#include <QAbstractTableModel>
#include <QList>

// The people table's columns, in order; the last has no label.
enum class AdminUserColumn { name, email, joined, transcription, storage, status, admin, edit };
inline constexpr int kAdminUserColumnCount = 8;

bool isSortableAdminUserColumn(int column);
// A copy of `users` in ascending order of the column's key (names and e-mail addresses by
// character codes, absent join dates first, usage as real fractions), reversed when descending.
QList<AdminUser> sortedAdminUsers(const QList<AdminUser>& users, int column, bool descending);

// The users shown in the people table, one row each. The cells are drawn by the page's delegate
// from the row's user (UserRole); DisplayRole gives the plain text of each cell.
class AdminUsersTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int UserRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void setUsers(QList<AdminUser> users);
    const QList<AdminUser>& users() const { return m_users; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<AdminUser> m_users;
};

Q_DECLARE_METATYPE(AdminUser)
