#pragma once

#include "core/ui/dismissible_dialog.h"

#include <QPointer>
#include <QWidget>

class ProviderContainer;
class QLabel;
class QLineEdit;
class QPushButton;

// Adds an account: e-mail, name and a first password, which the person replaces with their own
// at their first sign-in. Shown in the kit's dismissible dialog beside the user editor.
class AddAdminUserDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kEmailError = "Enter the person's e-mail address.";
    static constexpr auto kPasswordError = "The first password needs at least 8 characters.";
    static constexpr auto kAddError = "Could not add the person.";

    // Opens the dialog over the window of `context`; null without one.
    static AddAdminUserDialog* open(ProviderContainer& container, QWidget* context);

    DismissibleDialog* dialog() const { return m_dialog; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* firstNameField() const { return m_firstName; }
    QLineEdit* lastNameField() const { return m_lastName; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* addButton() const { return m_add; }
    bool isSaving() const { return m_saving; }
    // What a click beside the dialog would lose: edits not yet on their way to the service.
    bool hasChanges() const;

    void save();
    // The service answered: closes on success, else reports `message` and stays editable.
    void finishSave(bool ok, const QString& message = {});

signals:
    void finished(bool added);

private:
    AddAdminUserDialog(ProviderContainer& container);
    QLineEdit* textField(const QString& label, const QString& help);
    void setSaving(bool saving);
    void restyle();

    ProviderContainer& m_container;
    QPointer<DismissibleDialog> m_dialog;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_firstName = nullptr;
    QLineEdit* m_lastName = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_add = nullptr;
    QList<QLabel*> m_titles;
    QList<QLabel*> m_helps;
    bool m_saving = false;
    bool m_added = false;
};
