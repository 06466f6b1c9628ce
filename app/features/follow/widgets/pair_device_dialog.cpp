/*
 * Shows the dialog for pairing a follower device: QR code, six digits with a countdown, network
 * permission and the list of paired devices. The dialog keeps no pairing data of its own: its
 * buttons launch tasks on the pairing notifier, the notifier's state changes, and the subscription
 * calls refresh(), which writes the whole state into the widgets. restyle() sets the look of the
 * fixed labels, while the device rows get theirs as refresh() builds them. Closing withdraws the
 * code.
 */
#include "features/follow/widgets/pair_device_dialog.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"
#include "features/follow/providers/device_pairing_notifier.h"
#include "features/follow/render/qr_code.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

const QString kPairDialogSource = QStringLiteral("pair-device");

QRgb pairTextColor(bool dark)
{
    return dark ? slate50 : slate900;
}

QRgb pairMutedColor(bool dark)
{
    return dark ? slate400 : slate500;
}

} // namespace

// ---- QrCodeView ----

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pairQrCode"));
    setFixedSize(sizeHint());
}

void QrCodeView::setText(const QString& text)
{
    // refresh() passes the text on every change of the pairing state, countdown included, so an
    // unchanged one must not cause another paint.
    if (text == m_text)
        return;
    m_text = text;
    // Read out without the pairing secret a fragment may carry.
    setAccessibleName(text.isEmpty()
            ? QString()
            : QStringLiteral("QR code of %1")
                  .arg(QUrl(text).adjusted(QUrl::RemoveFragment).toString()));
    update();
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_text.isEmpty())
        return;
    // Black on white in the dark theme too, because scanners rely on dark modules on a light
    // ground.
    QrCode(m_text).paint(painter, QRectF(rect()), black, white);
}

// ---- PairDeviceDialog ----

PairDeviceDialog* PairDeviceDialog::open(QWidget* context, ProviderContainer& container)
{
    // Without a context there is no window to cover, so callers must expect null. Otherwise the
    // dialog deletes itself through close(), and the caller must not delete it.
    if (!context)
        return nullptr;
    auto* dialog = new PairDeviceDialog(context->window(), container);
    dialog->showOverWindow();
    dialog->setFocus(Qt::PopupFocusReason);
    DevicePairingNotifier& pairing = container.read(devicePairingProvider);
    // Both tasks run on their own and neither is waited for: the dialog is already visible, and
    // their results reach it through its subscription.
    launch(pairing.loadNetwork(), kPairDialogSource);
    launch(pairing.newCode(), kPairDialogSource);
    return dialog;
}

PairDeviceDialog::PairDeviceDialog(QWidget* window, ProviderContainer& container)
    : ScrimCard(window, 560)
    , m_container(container)
{
    setObjectName(QStringLiteral("pairDeviceDialog"));
    // Dismissing the card takes the same path as the Done button, so the code is withdrawn either
    // way.
    dismissWith([this] { close(); });
    QFrame* const box = card();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPadding, kPadding, kPadding, 16);
    layout->setSpacing(0);

    m_title = new QLabel(QStringLiteral("Pair a device"), box);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    m_intro = new QLabel(QStringLiteral("On the phone or tablet, scan the QR code: it pairs at "
                                        "once. Or open the address and enter the six digits. A "
                                        "paired device can only follow the live display."),
        box);
    m_intro->setWordWrap(true);
    layout->addWidget(m_intro);
    layout->addSpacing(16);

    auto* pairing = new QHBoxLayout;
    pairing->setSpacing(20);
    m_qr = new QrCodeView(box);
    pairing->addWidget(m_qr, 0, Qt::AlignTop);
    auto* facts = new QVBoxLayout;
    facts->setSpacing(6);
    m_code = new QLabel(box);
    m_code->setObjectName(QStringLiteral("pairCode"));
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    facts->addWidget(m_code);
    m_countdown = new QLabel(box);
    facts->addWidget(m_countdown);
    m_address = new QLabel(box);
    m_address->setObjectName(QStringLiteral("pairAddress"));
    m_address->setTextFormat(Qt::PlainText);
    m_address->setWordWrap(true);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    facts->addWidget(m_address);
    m_newCode = makeButton(ButtonVariant::outlined, QStringLiteral("New code"), box);
    connect(m_newCode, &QPushButton::clicked, this,
        [this] { launch(m_container.read(devicePairingProvider).newCode(), kPairDialogSource); });
    facts->addWidget(m_newCode, 0, Qt::AlignLeft);
    facts->addStretch(1);
    pairing->addLayout(facts, 1);
    layout->addLayout(pairing);
    layout->addSpacing(12);

    m_network = new QLabel(QStringLiteral("Devices on this network cannot reach Orlinde until you "
                                          "let them follow."),
        box);
    m_network->setWordWrap(true);
    layout->addWidget(m_network);
    m_allowNetwork = makeButton(
        ButtonVariant::outlined, QStringLiteral("Let devices on this network follow"), box);
    connect(m_allowNetwork, &QPushButton::clicked, this, [this] {
        DevicePairingNotifier& pairing = m_container.read(devicePairingProvider);
        // The present listen address is handed back unchanged, so the button only switches network
        // access on.
        launch(pairing.setNetwork(true, pairing.state().listenAddress), kPairDialogSource);
    });
    layout->addWidget(m_allowNetwork, 0, Qt::AlignLeft);
    layout->addSpacing(16);

    m_devicesTitle = new QLabel(QStringLiteral("Paired devices"), box);
    layout->addWidget(m_devicesTitle);
    layout->addSpacing(6);
    m_devices = new QWidget(box);
    m_devicesLayout = new QVBoxLayout(m_devices);
    m_devicesLayout->setContentsMargins(0, 0, 0, 0);
    m_devicesLayout->setSpacing(4);
    layout->addWidget(m_devices);

    m_error = new QLabel(box);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    layout->addWidget(m_error);
    layout->addSpacing(12);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_done = makeButton(ButtonVariant::filled, QStringLiteral("Done"), box);
    setButtonFixedHeight(m_done, 36);
    m_done->setMinimumWidth(96);
    connect(m_done, &QPushButton::clicked, this, [this] { close(); });
    actions->addWidget(m_done);
    layout->addLayout(actions);

    // Listening starts only after every widget that refresh() writes to has been made. The direct
    // calls then fill and style the dialog from the state as it stands, without waiting for a
    // change.
    m_subscription = container.listen(devicePairingProvider, this, [this] { refresh(); });
    refresh();
    restyleNow();
    reposition();
}

// Minutes are not split into hours and seconds always take two digits: 125 gives "2:05", 3600
// gives "60:00", and a negative count is held at "0:00".
QString PairDeviceDialog::countdownOf(int secondsLeft)
{
    const int seconds = std::max(0, secondsLeft);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Rewrites everything from the state, so it can run at any time and any number of times once the
// constructor has built the widgets.
void PairDeviceDialog::refresh()
{
    const DevicePairingState& state = m_container.read(devicePairingProvider).state();
    const bool hasCode = !state.code.isEmpty();
    // There are three cases. With no code, dashes and a request for a new one are shown. With a
    // code whose digits have ended, the dashes stay but the countdown goes on for the QR code.
    // Otherwise "123456" appears as 123 and 456 with a thin space between them.
    const bool digitsWork = hasCode && !state.codeEnded;
    // Three and three digits read out more easily.
    m_code->setText(digitsWork ? state.code.left(3) + QChar(0x2009) + state.code.mid(3)
                               : QStringLiteral("\u2013\u2013\u2013 \u2013\u2013\u2013"));
    if (!hasCode)
        m_countdown->setText(QStringLiteral("No code is valid now. Ask for a new one."));
    else if (state.codeEnded)
        m_countdown->setText(QStringLiteral("Wrong guesses from other devices ended the six "
                                            "digits. The QR code still pairs for %1.")
                                 .arg(countdownOf(state.secondsLeft)));
    else
        m_countdown->setText(QStringLiteral("Valid for %1").arg(countdownOf(state.secondsLeft)));
    m_countdown->setWordWrap(true);
    m_address->setText(state.followUrl());
    // The QR code pairs by itself while a pairing is open; otherwise it only leads to the page.
    m_qr->setText(state.pairUrl().isEmpty() ? state.followUrl() : state.pairUrl());
    m_network->setVisible(!state.networkEnabled);
    m_allowNetwork->setVisible(!state.networkEnabled);

    // The rows are rebuilt from scratch. takeAt() hands over the layout item, which has to be
    // deleted here, but the widget goes through deleteLater(), since a click on its own Revoke
    // button may have led to this call.
    while (QLayoutItem* item = m_devicesLayout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const bool dark = AppThemeApplier::isDark(parentWidget());
    if (state.devices.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No devices paired yet."), m_devices);
        TextScale::applyStyle(
            none, AppTypography::body({.fontSize = 14, .color = pairMutedColor(dark)}));
        m_devicesLayout->addWidget(none);
    }
    for (const PairedDevice& device : state.devices) {
        auto* row = new QWidget(m_devices);
        row->setObjectName(QStringLiteral("pairedDevice"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // The device named itself.
        auto* name = new QLabel(row);
        name->setObjectName(QStringLiteral("pairedDeviceName"));
        // Must stay plain text: by default QLabel guesses the format, and a name chosen on another
        // device could be drawn as markup.
        name->setTextFormat(Qt::PlainText);
        name->setText(device.name);
        TextScale::applyStyle(name,
            AppTypography::body({.fontSize = 14, .fontWeight = 600, .color = pairTextColor(dark)}));
        line->addWidget(name);
        auto* since = new QLabel(
            QStringLiteral("paired %1")
                .arg(QLocale().toString(device.pairedAt.toLocalTime(), QLocale::ShortFormat)),
            row);
        TextScale::applyStyle(
            since, AppTypography::caption({.fontSize = 12, .color = pairMutedColor(dark)}));
        // The stretch goes to this label, which pushes Revoke to the far end of the row.
        line->addWidget(since, 1);
        auto* revoke = makeButton(ButtonVariant::text, QStringLiteral("Revoke"), row);
        revoke->setObjectName(QStringLiteral("revoke:") + device.name);
        // The id is copied for the click handler because `device` refers into the state, which may
        // have been replaced by the time of the click.
        const qint64 id = device.id;
        connect(revoke, &QPushButton::clicked, this, [this, id] {
            launch(m_container.read(devicePairingProvider).revoke(id), kPairDialogSource);
        });
        line->addWidget(revoke);
        m_devicesLayout->addWidget(row);
    }
    m_error->setText(state.error);
    m_error->setVisible(!state.error.isEmpty());
    // Rows, the network notice and the error line come and go, so the card's height may have
    // changed.
    reposition();
}

// Covers only the labels that live as long as the dialog. Light or dark is decided by the parent
// window, as in refresh(), so that labels and rows match.
void PairDeviceDialog::restyle()
{
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(m_title, AppTypography::heading(20, {.color = pairTextColor(dark)}));
    const TextStyle body = AppTypography::body({.fontSize = 14, .color = pairMutedColor(dark)});
    TextScale::applyStyle(m_intro, body);
    TextScale::applyStyle(m_network, body);
    TextScale::applyStyle(m_countdown, body);
    TextScale::applyStyle(m_address,
        AppTypography::body({.fontSize = 14, .fontWeight = 600, .color = pairTextColor(dark)}));
    TextStyle code = AppTypography::heading(40, {.color = pairTextColor(dark)});
    code.letterSpacing = 4;
    TextScale::applyStyle(m_code, code);
    TextScale::applyStyle(m_devicesTitle,
        AppTypography::label({.fontSize = 13, .fontWeight = 700, .color = pairMutedColor(dark)}));
    TextScale::applyStyle(m_error, AppTypography::body({.fontSize = 13, .color = red}));
}

// Takes out the thin space that refresh() put in, so the digits come back as "123456". It works on
// a copy of the text and leaves the label alone; when the digits are not valid the result is the
// dashes.
QString PairDeviceDialog::shownCode() const
{
    return m_code->text().remove(QChar(0x2009));
}

QString PairDeviceDialog::shownAddress() const
{
    return m_address->text();
}

QString PairDeviceDialog::countdownText() const
{
    return m_countdown->text();
}

// Finds the button by the object name refresh() gave it, so the prefix must be the same in both
// places. The result is null when no row has that name. Names need not be unique, which is why the
// click itself goes by id.
QPushButton* PairDeviceDialog::revokeButton(const QString& deviceName) const
{
    return findChild<QPushButton*>(QStringLiteral("revoke:") + deviceName);
}

void PairDeviceDialog::close()
{
    // Done and a dismissal can both arrive here, but the code is withdrawn and closed() emitted
    // only once.
    if (m_closed)
        return;
    m_closed = true;
    launch(m_container.read(devicePairingProvider).withdrawCode(), kPairDialogSource);
    leaveWindow();
    // Deletion is deferred because this may be running inside the click of a child button, and so
    // that receivers of closed() still find a live object.
    deleteLater();
    emit closed();
}
