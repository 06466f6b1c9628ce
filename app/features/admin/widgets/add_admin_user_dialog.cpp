/*
 * Builds the form for a new account, checks the entry locally and sends it through AdminPeople,
 * which also puts the new user in its list. open() wires the form into a DismissibleDialog. save()
 * then locks the form and launches a coroutine that reports back through finishSave(). That either
 * dismisses the dialog or unlocks the form for another try. m_saving guards this cycle, and
 * m_added carries the outcome to the finished signal.
 */
#include "features/admin/widgets/add_admin_user_dialog.h"

#include "core/async/async.h"
#include "core/services/api_exception.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "features/admin/providers/admin_people.h"
#include "platform/state/provider_container.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The same number is written out in kPasswordError and in the password field's help text, so the
// three have to change together.
constexpr int kShortestFirstPassword = 8;

// A free coroutine that holds the dialog by QPointer and the strings by value, so neither a closed
// dialog nor a caller that has returned leaves it with dangling data.
QCoro::Task<void> sendNewAccount(QPointer<AddAdminUserDialog> dialog, AdminPeople& people,
    QString email, QString firstName, QString lastName, QString password)
{
    bool ok = true;
    QString message;
    try {
        auto adding = people.addUser(email, firstName, lastName, password);
        co_await std::move(adding);
    } catch (const ApiException& error) {
        // With any status other than 422 the message stays empty, and finishSave() falls back to
        // kAddError.
        ok = false;
        // The service says what was wrong with the entry ("The email has already been taken.").
        if (error.statusCode == 422)
            message = error.message;
    } catch (...) {
        ok = false;
    }
    // The form may have been destroyed or dismissed during the request. Then there is nobody to
    // tell, though an account that was created is already in the list, because addUser() finished
    // first.
    if (!dialog || !dialog->dialog() || dialog->dialog()->isDismissed())
        co_return;
    dialog->finishSave(ok, message);
}

} // namespace

AddAdminUserDialog* AddAdminUserDialog::open(ProviderContainer& container, QWidget* context)
{
    if (!context)
        return nullptr;
    auto* editor = new AddAdminUserDialog(container);
    DismissibleDialog* dialog = DismissibleDialog::open(context,
        DismissibleDialog::Params {.title = QStringLiteral("Add person"),
            .message = QStringLiteral(
                "They sign in with this e-mail address and first password, then choose a "
                "password of their own."),
            .content = editor,
            .closeLabel = QStringLiteral("Cancel"),
            .maxWidth = 480});
    // Set before restyle() below, which reaches the dialog's title label through this pointer.
    editor->m_dialog = dialog;
    dialog->addAction(editor->m_add);
    // The guard asks the first callback whether closing would lose anything; the second one saves
    // the entry.
    dialog->guardUnsavedChanges(
        [editor] { return editor->hasChanges(); }, [editor] { editor->save(); });
    // The flag is read when the dialog closes, not when this is connected: true after a successful
    // save, false after Cancel.
    connect(dialog, &DismissibleDialog::closed, editor,
        [editor] { emit editor->finished(editor->m_added); });
    editor->restyle();
    editor->m_email->setFocus();
    return editor;
}

bool AddAdminUserDialog::hasChanges() const
{
    // While a request runs the entry is already on its way, so closing would lose nothing.
    if (m_saving)
        return false;
    // Blanks alone do not count as an entry, not even in the password field, although save() takes
    // the password untrimmed.
    for (const QLineEdit* field : {m_email, m_firstName, m_lastName, m_password}) {
        if (!field->text().trimmed().isEmpty())
            return true;
    }
    return false;
}

AddAdminUserDialog::AddAdminUserDialog(ProviderContainer& container)
    : m_container(container)
{
    // Has to exist before the first textField() call, which appends to it; the order of those
    // calls is the order on screen.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    m_email = textField(QStringLiteral("E-mail"), {});
    m_firstName = textField(QStringLiteral("First name"), {});
    m_lastName = textField(QStringLiteral("Last name"), {});
    m_password = textField(QStringLiteral("First password"),
        QStringLiteral("At least 8 characters. Give it to the person yourself; they change it "
                       "when they first sign in."));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // Shown as typed: the administrator passes it on.
    m_password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);

    // Not added to this layout: open() hands the button to the dialog as an action.
    m_add = makeButton(ButtonVariant::filled, QStringLiteral("Add"), this);
    m_add->setMinimumWidth(80);
    setButtonFixedHeight(m_add, 40);
    m_add->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_add, &QPushButton::clicked, this, &AddAdminUserDialog::save);
}

QLineEdit* AddAdminUserDialog::textField(const QString& label, const QString& help)
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = new QLabel(label, box);
    // The labels are collected here because restyle() sets their fonts and colours later.
    m_titles.append(title);
    column->addWidget(title);
    auto* edit = new QLineEdit(box);
    edit->setMinimumHeight(36);
    title->setBuddy(edit);
    column->addWidget(edit);
    if (!help.isEmpty()) {
        auto* line = new QLabel(help, box);
        line->setWordWrap(true);
        m_helps.append(line);
        column->addWidget(line);
    }
    layout()->addWidget(box);
    return edit;
}

void AddAdminUserDialog::restyle()
{
    using namespace AppColors;
    const bool dark = AppThemeApplier::isDark(this);
    const QRgb main = dark ? slate200 : slate800;
    const QRgb muted = dark ? slate400 : slate500;
    for (QLabel* title : std::as_const(m_titles))
        TextScale::applyStyle(title, AppTypography::label({.fontSize = 14, .color = main}));
    for (QLabel* help : std::as_const(m_helps))
        TextScale::applyStyle(help, AppTypography::caption({.fontSize = 12, .color = muted}));
    for (QLineEdit* edit : {m_email, m_firstName, m_lastName, m_password}) {
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px "
                                           "solid %3; border-radius: 10px; padding: 0 10px; }")
                                .arg(qcolor(dark ? slate800 : slate50).name(), qcolor(main).name(),
                                    qcolor(dark ? slate600 : slate300).name()));
        TextScale::applyStyle(edit, AppTypography::body({.fontSize = 15, .color = main}));
    }
    if (m_dialog && m_dialog->titleLabel())
        TextScale::applyStyle(m_dialog->titleLabel(), AppTypography::heading(18, {.color = main}));
    // HexArgb keeps the 0.6 alpha in the colour's name. The plain name() would drop it, and the
    // disabled button would look like the enabled one.
    m_add->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: "
                       "none; border-radius: 10px; padding: 0 18px; "
                       "font-weight: 600; } QPushButton:disabled { background: %2; }")
            .arg(qcolor(sky).name(), qcolor(withAlpha(sky, 0.6)).name(QColor::HexArgb)));
}

void AddAdminUserDialog::setSaving(bool saving)
{
    // Blocks a second save() and makes hasChanges() answer false until finishSave() clears it on
    // failure.
    m_saving = saving;
    for (QLineEdit* edit : {m_email, m_firstName, m_lastName, m_password})
        edit->setEnabled(!saving);
    m_add->setEnabled(!saving);
    if (m_dialog)
        m_dialog->closeButton()->setEnabled(!saving);
    m_add->setText(saving ? QStringLiteral("…") : QStringLiteral("Add"));
}

void AddAdminUserDialog::save()
{
    if (m_saving)
        return;
    // Only a rough check: "a@" passes, "anna" does not. Finer judgement is left to the service,
    // whose 422 answer is shown to the user.
    const QString email = m_email->text().trimmed();
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        AppNotification::error(this, QString::fromLatin1(kEmailError));
        return;
    }
    // Counted and sent untrimmed, since blanks may be part of a password: seven letters and a
    // blank make 8 and pass.
    if (m_password->text().size() < kShortestFirstPassword) {
        AppNotification::error(this, QString::fromLatin1(kPasswordError));
        return;
    }
    // Locked before the launch, so a second click returns at the guard above instead of sending
    // the account twice.
    setSaving(true);
    launch(sendNewAccount(this, m_container.read(adminPeopleProvider), email,
               m_firstName->text().trimmed(), m_lastName->text().trimmed(), m_password->text()),
        QStringLiteral("AddAdminUserDialog.save"));
}

void AddAdminUserDialog::finishSave(bool ok, const QString& message)
{
    if (ok) {
        AppNotification::success(this, QStringLiteral("Person added."));
        // Must come before dismiss(), because the closed handler reads it to report the result.
        // The form stays locked on this path.
        m_added = true;
        if (m_dialog)
            m_dialog->dismiss();
        return;
    }
    AppNotification::error(this, message.isEmpty() ? QString::fromLatin1(kAddError) : message);
    setSaving(false);
}
