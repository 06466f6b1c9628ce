/*
 * Declares a page widget that holds two views of the same kind of data, a table and a card list,
 * each with its own model of one shared type. Sort column, sort direction, search text and the
 * debounce timer live in the page itself, not in either view. Widgets are kept as plain pointers
 * that start out null, and the two dialogs are held weakly because they can go away before the
 * page does.
 */
#pragma once

#include "features/admin/models/admin_models.h"
#include "platform/state/provider_container.h"

#include <QPointer>
#include <QWidget>
#include <memory>

// Forward declarations are enough for types held by pointer. The two dialogs are included in full
// because editor() and adder() turn a QPointer into a raw pointer inline, which needs the complete
// type.
class AdminUsersTableModel;
class ClockTimer;
#include "features/admin/widgets/add_admin_user_dialog.h"
#include "features/admin/widgets/edit_admin_user_dialog.h"
class OrlindeInput;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTableView;
class SystemInfoStrip;
class TextEditingController;

// The administrators' list of users at "/admin/people": system strip, search and filters, and
// the users as a sortable table (720 px and wider) or as cards.
class AdminPeoplePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 720;
    static constexpr std::chrono::milliseconds kSearchDebounce {300};

    explicit AdminPeoplePage(ProviderContainer& container, QWidget* parent = nullptr);
    // Must be defined where ClockTimer and TextEditingController are complete, since the
    // unique_ptr members delete them.
    ~AdminPeoplePage() override;

    // What a test looks at.
    OrlindeInput* searchField() const { return m_search; }
    // The index runs from 0 to 3 and is not checked.
    QPushButton* filterChip(int index) const { return m_chips[index]; }
    QLabel* countBadge() const { return m_badge; }
    QTableView* table() const { return m_table; }
    QListView* cards() const { return m_cards; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* retryButton() const { return m_retry; }
    QWidget* currentContent() const;
    int sortColumn() const { return m_sortColumn; }
    bool sortDescending() const { return m_sortDescending; }
    EditAdminUserDialog* editor() const { return m_editor; }
    QPushButton* addButton() const { return m_add; }
    AddAdminUserDialog* adder() const { return m_adder; }

    // The count badge's text: "12 users", "1 user", "3 of 12".
    static QString countText(qsizetype shown, qsizetype total);

    void openEdit(const AdminUser& user);
    // The form that adds an account, beside the editing of the existing ones.
    void openAdd();
    void onSort(int column, bool descending);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class WideTableDelegate;
    class UserCardDelegate;

    void onSearchChanged(const QString& text);
    void refresh();
    void showRows();
    void restyle();
    bool isNarrow() const;

    // Held by reference, so the container must outlive the page.
    ProviderContainer& m_container;
    std::unique_ptr<TextEditingController> m_searchText;
    std::unique_ptr<ClockTimer> m_debounce;
    SystemInfoStrip* m_strip = nullptr;
    QWidget* m_toolbar = nullptr;
    OrlindeInput* m_search = nullptr;
    QPushButton* m_chips[4] {};
    QLabel* m_badge = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_messagePane = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_retry = nullptr;
    QTableView* m_table = nullptr;
    AdminUsersTableModel* m_tableModel = nullptr;
    QListView* m_cards = nullptr;
    AdminUsersTableModel* m_cardModel = nullptr;
    int m_sortColumn = 2;
    bool m_sortDescending = true;
    bool m_wasNarrow = false;
    // Becomes null by itself when the dialog is destroyed, so editor() does not return a dangling
    // pointer.
    QPointer<EditAdminUserDialog> m_editor;
    QPushButton* m_add = nullptr;
    QPointer<AddAdminUserDialog> m_adder;
    // Declared last and so destroyed first, while the timer and the search text still exist.
    ProviderSubscription m_subscription;
};
