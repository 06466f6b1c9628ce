/*
 * Edits one user's limits and flags in a dialog and sends the changes to the service. open()
 * builds the editor, wraps it in the dialog and lends it the Save button. save() checks both
 * numbers, locks the controls and starts sendUpdate(), which awaits the service and returns
 * through finishSave() if the dialog is still there. m_saving holds off a second save meanwhile,
 * and m_saved is what finished reports once the dialog closes.
 */
#include "features/admin/widgets/edit_admin_user_dialog.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_spinner.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/dismissible_dialog.h"
#include "core/ui/text_scale.h"
#include "features/admin/models/admin_format.h"
#include "features/admin/providers/admin_people.h"
#include "platform/state/provider_container.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace AppColors;

namespace {
// The user holds seconds and bytes, the fields show minutes and megabytes: 5400 seconds appear as
// 90, and 104857600 bytes as 100.
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kBytesPerMegabyte = 1048576;
} // namespace

AdminSwitch::AdminSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void AdminSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppThemeApplier::isDark(this);
    QRgb track = isChecked() ? sky : (dark ? slate600 : slate300);
    if (!isEnabled())
        track = withAlpha(track, 0.45);
    // In the 40 by 24 widget the track is 38 by 18, starting at (1, 3). The knob is 18 - 4 = 14
    // wide and sits at x = 3 when off and at 39 - 2 - 14 = 23 when on, 2 px from the track's end
    // either way.
    const QRectF box = QRectF(rect()).adjusted(1, 3, -1, -3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(track));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    const double knob = box.height() - 4;
    const double x = isChecked() ? box.right() - 2 - knob : box.left() + 2;
    painter.setBrush(qcolor(white));
    painter.drawEllipse(QRectF(x, box.top() + 2, knob, knob));
}

EditAdminUserDialog* EditAdminUserDialog::open(
    ProviderContainer& container, QWidget* context, const AdminUser& user)
{
    if (!context)
        return nullptr;
    // Created without a parent and handed to the dialog as its content.
    auto* editor = new EditAdminUserDialog(container, user);
    DismissibleDialog* dialog = DismissibleDialog::open(context,
        DismissibleDialog::Params {.title = QStringLiteral("Edit user"),
            .message = user.email,
            .content = editor,
            .closeLabel = QStringLiteral("Cancel"),
            .maxWidth = 480});
    // Must be set before restyle(), which styles the dialog's title, and before any save, which
    // locks its close button.
    editor->m_dialog = dialog;
    dialog->addAction(editor->m_save);
    dialog->guardUnsavedChanges(
        [editor] { return editor->hasChanges(); }, [editor] { editor->save(); });
    // m_saved is read when the dialog closes, not when this is connected, so a save made in
    // between counts.
    connect(dialog, &DismissibleDialog::closed, editor,
        [editor] { emit editor->finished(editor->m_saved); });
    // Called here rather than in the constructor, where m_dialog is still null and the title could
    // not be reached.
    editor->restyle();
    return editor;
}

EditAdminUserDialog::EditAdminUserDialog(ProviderContainer& container, const AdminUser& user)
    : m_container(container)
    , m_user(user)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(numberField(QStringLiteral("Transcription limit (minutes / month)"),
        admin_format::newAccountMinutesNote(), &m_minutes));
    layout->addWidget(numberField(QStringLiteral("Image storage limit (MB)"),
        admin_format::newAccountStorageNote(), &m_megabytes));
    layout->addWidget(switchRow(QStringLiteral("Blocked"),
        QStringLiteral("Blocked users can sign in but every API call returns 403."), &m_blocked));
    layout->addWidget(switchRow(QStringLiteral("Admin"),
        QStringLiteral("Admins can see this page and edit any user."), &m_admin));
    // The fields exist only once numberField() and switchRow() have stored them through their
    // pointer arguments, so the filling comes after the layout.
    m_minutes->setText(QString::number(user.monthlySecondsLimit / kSecondsPerMinute));
    m_megabytes->setText(QString::number(user.imageStorageLimitBytes / kBytesPerMegabyte));
    m_blocked->setChecked(user.isBlocked);
    m_admin->setChecked(user.isAdmin);

    m_save = makeButton(ButtonVariant::filled, QStringLiteral("Save"), this);
    m_save->setMinimumWidth(80);
    setButtonFixedHeight(m_save, 40);
    m_save->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_save, &QPushButton::clicked, this, &EditAdminUserDialog::save);
}

QWidget* EditAdminUserDialog::numberField(
    const QString& label, const QString& help, QLineEdit** field)
{
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* title = new QLabel(label, box);
    m_titles.append(title);
    column->addWidget(title);
    auto* edit = new QLineEdit(box);
    // Lets through digits alone, so no sign or decimal point can be typed. An empty field passes
    // too and is left for save() to judge.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    edit->setMinimumHeight(36);
    column->addWidget(edit);
    auto* line = new QLabel(help, box);
    line->setWordWrap(true);
    // Titles and help lines are collected in lists because restyle() sets their colours later.
    m_helps.append(line);
    column->addWidget(line);
    *field = edit;
    return box;
}

QWidget* EditAdminUserDialog::switchRow(
    const QString& title, const QString& subtitle, AdminSwitch** toggle)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* heading = new QLabel(title, row);
    m_titles.append(heading);
    auto* line = new QLabel(subtitle, row);
    line->setWordWrap(true);
    m_helps.append(line);
    texts->addWidget(heading);
    texts->addWidget(line);
    layout->addLayout(texts, 1);
    *toggle = new AdminSwitch(row);
    layout->addWidget(*toggle, 0, Qt::AlignVCenter);
    return row;
}

// Compares the texts with the same division the constructor used, so a freshly opened editor has
// no changes even if a limit is not a whole minute: 5430 seconds give "90" on both sides. While
// saving the answer is false, as the edits are already on their way.
bool EditAdminUserDialog::hasChanges() const
{
    if (m_saving)
        return false;
    return m_minutes->text() != QString::number(m_user.monthlySecondsLimit / kSecondsPerMinute)
        || m_megabytes->text() != QString::number(m_user.imageStorageLimitBytes / kBytesPerMegabyte)
        || m_blocked->isChecked() != m_user.isBlocked || m_admin->isChecked() != m_user.isAdmin;
}

void EditAdminUserDialog::restyle()
{
    const bool dark = AppThemeApplier::isDark(this);
    const QRgb main = dark ? slate200 : slate800;
    const QRgb muted = dark ? slate400 : slate500;
    for (QLabel* title : std::as_const(m_titles))
        TextScale::applyStyle(title, AppTypography::label({.fontSize = 14, .color = main}));
    for (QLabel* help : std::as_const(m_helps))
        TextScale::applyStyle(help, AppTypography::caption({.fontSize = 12, .color = muted}));
    for (QLineEdit* edit : {m_minutes, m_megabytes}) {
        edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px "
                                           "solid %3; border-radius: 10px; padding: 0 10px; }")
                                .arg(qcolor(dark ? slate800 : slate50).name(), qcolor(main).name(),
                                    qcolor(dark ? slate600 : slate300).name()));
        TextScale::applyStyle(edit, AppTypography::body({.fontSize = 15, .color = main}));
    }
    // The dialog is held by a QPointer and may be gone, and its title label may be null.
    if (m_dialog && m_dialog->titleLabel())
        TextScale::applyStyle(m_dialog->titleLabel(), AppTypography::heading(18, {.color = main}));
    m_save->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: "
                       "none; border-radius: 10px; padding: 0 18px; "
                       "font-weight: 600; } QPushButton:disabled { background: %2; }")
            .arg(qcolor(sky).name(), qcolor(withAlpha(sky, 0.6)).name(QColor::HexArgb)));
}

// Locks or unlocks the switches and both buttons, and swaps the Save label for the spinner.
void EditAdminUserDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_blocked->setEnabled(!saving);
    m_admin->setEnabled(!saving);
    m_save->setEnabled(!saving);
    if (m_dialog)
        m_dialog->closeButton()->setEnabled(!saving);
    // The kit's ring in place of the label; the button keeps its size while it waits.
    if (saving) {
        // The width is pinned before the label is cleared; otherwise the button could shrink to
        // its minimum.
        m_save->setFixedWidth(m_save->width());
        m_save->setText(QString());
        // Made on the first save and only hidden afterwards, so a retry uses the same one.
        if (!m_saveSpinner) {
            m_saveSpinner = new AppSpinner(16, AppColors::white, 2, m_save);
            m_saveSpinner->setObjectName(QStringLiteral("saveSpinner"));
        }
        // Centres the 16 px ring: a button of 80 by 40 puts it at (32, 12).
        m_saveSpinner->move((m_save->width() - 16) / 2, (m_save->height() - 16) / 2);
        m_saveSpinner->show();
    } else {
        if (m_saveSpinner)
            m_saveSpinner->hide();
        m_save->setText(QStringLiteral("Save"));
        // setFixedWidth() set both the minimum and the maximum, so both have to be put back.
        m_save->setMinimumWidth(80);
        m_save->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

namespace {

// Carries one update across the wait. The id and values are copies because save() has returned by
// the time the answer comes, and the editor is a QPointer because it may be deleted meanwhile.
// people is a reference and must outlive the request.
QCoro::Task<void> sendUpdate(QPointer<EditAdminUserDialog> editor, AdminPeople& people, QString id,
    std::optional<qint64> seconds, std::optional<qint64> bytes, std::optional<bool> blocked,
    std::optional<bool> admin)
{
    bool ok = true;
    try {
        co_await people.updateUser(id, seconds, bytes, blocked, admin);
    } catch (...) {
        // Whatever was thrown, the editor learns only that the save failed.
        ok = false;
    }
    // With the editor deleted or the dialog dismissed there is nobody to report to, so the result
    // is dropped.
    if (!editor || !editor->dialog() || editor->dialog()->isDismissed())
        co_return;
    editor->finishSave(ok);
}

} // namespace

void EditAdminUserDialog::save()
{
    // The Save button and the dialog's guard both lead here, so a second call during a save is
    // ignored.
    if (m_saving)
        return;
    const std::optional<qint64> minutes = admin_format::parseLimit(m_minutes->text());
    // A text that does not parse and a number that cannot be scaled both end as an empty optional
    // and share one message.
    const std::optional<qint64> seconds
        = minutes ? admin_format::scaled(*minutes, kSecondsPerMinute) : std::nullopt;
    if (!seconds) {
        AppNotification::error(this, QString::fromLatin1(kMinutesError));
        return;
    }
    // Checked only after the minutes passed, so with both fields wrong the minutes are reported
    // first. Nothing is sent until both are valid.
    const std::optional<qint64> megabytes = admin_format::parseLimit(m_megabytes->text());
    const std::optional<qint64> bytes
        = megabytes ? admin_format::scaled(*megabytes, kBytesPerMegabyte) : std::nullopt;
    if (!bytes) {
        AppNotification::error(this, QString::fromLatin1(kMegabytesError));
        return;
    }
    // Comes before launch(), since a task that failed at once would unlock the editor first and
    // leave it locked afterwards.
    setSaving(true);
    // An empty optional marks a value equal to the one the editor opened with: 5400 against 5400
    // gives none, 7200 against 5400 gives 7200. With no change at all updateUser() is still
    // called, with four empty optionals.
    const auto changed = [](auto value, auto before) {
        return value != before ? std::optional(value) : std::nullopt;
    };
    launch(sendUpdate(this, m_container.read(adminPeopleProvider), m_user.id,
               changed(*seconds, m_user.monthlySecondsLimit),
               changed(*bytes, m_user.imageStorageLimitBytes),
               changed(m_blocked->isChecked(), m_user.isBlocked),
               changed(m_admin->isChecked(), m_user.isAdmin)),
        QStringLiteral("EditAdminUserDialog.save"));
}

void EditAdminUserDialog::finishSave(bool ok)
{
    if (ok) {
        AppNotification::success(this, QStringLiteral("User updated."));
        // Set before dismiss(), because the closed handler reads it. m_saving stays true here, so
        // hasChanges() is false while the dialog goes away.
        m_saved = true;
        if (m_dialog)
            m_dialog->dismiss();
        return;
    }
    AppNotification::error(this, QString::fromLatin1(kSaveError));
    // The fields keep what was typed, so the user can try again.
    setSaving(false);
}
