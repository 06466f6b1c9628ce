#pragma once

#include "core/ui/dismissible_dialog.h"
#include "features/admin/models/admin_models.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
class ProviderContainer;
class QLineEdit;
class AppSpinner;
class QPushButton;
class TextEditingController;

// A small on/off switch in the accent colour.
class AdminSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit AdminSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The editor of one user's limits and standing, shown in the kit's dismissible dialog; its
// "Close" button is the dialog's "Cancel". Only what differs from the user it opened with is
// sent.
class EditAdminUserDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kMinutesError
        = "Transcription limit must be a positive number of minutes.";
    static constexpr auto kMegabytesError = "Image storage limit must be a positive number of MB.";
    static constexpr auto kSaveError = "Could not save changes.";

    // Opens the editor over the window of `context`; null without one.
    static EditAdminUserDialog* open(
        ProviderContainer& container, QWidget* context, const AdminUser& user);

    DismissibleDialog* dialog() const { return m_dialog; }
    QLineEdit* minutesField() const { return m_minutes; }
    QLineEdit* megabytesField() const { return m_megabytes; }
    AdminSwitch* blockedSwitch() const { return m_blocked; }
    AdminSwitch* adminSwitch() const { return m_admin; }
    QPushButton* saveButton() const { return m_save; }
    bool isSaving() const { return m_saving; }
    // What a click beside the dialog would lose: edits not yet on their way to the service.
    bool hasChanges() const;

    void save();
    // The service answered the save: closes on success, else reports and stays editable.
    void finishSave(bool ok);

signals:
    // The dialog closed; true after a saved change.
    void finished(bool saved);

private:
    EditAdminUserDialog(ProviderContainer& container, const AdminUser& user);
    QWidget* numberField(const QString& label, const QString& help, QLineEdit** field);
    QWidget* switchRow(const QString& title, const QString& subtitle, AdminSwitch** toggle);
    void setSaving(bool saving);
    void restyle();

    ProviderContainer& m_container;
    AdminUser m_user;
    QPointer<DismissibleDialog> m_dialog;
    QLineEdit* m_minutes = nullptr;
    QLineEdit* m_megabytes = nullptr;
    AdminSwitch* m_blocked = nullptr;
    AdminSwitch* m_admin = nullptr;
    QPushButton* m_save = nullptr;
    AppSpinner* m_saveSpinner = nullptr;
    QList<class QLabel*> m_titles;
    QList<class QLabel*> m_helps;
    bool m_saving = false;
    bool m_saved = false;
};
