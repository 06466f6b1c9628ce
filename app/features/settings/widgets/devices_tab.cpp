/*
 * Builds the settings tab that lets devices follow over the network, chooses the listen address
 * and opens the pairing dialog. The tab keeps no settings of its own: the switch and the Apply
 * button send them to the notifier behind devicePairingProvider as an async setNetwork() call, and
 * the notifier's state comes back through the subscription into refresh(), which writes it into
 * the switch, the address field and the two labels. The constructor has to create those widgets
 * before it subscribes, because refresh() uses them without null checks.
 */
#include "features/settings/widgets/devices_tab.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_switch.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "features/follow/providers/device_pairing_notifier.h"
#include "features/follow/widgets/pair_device_dialog.h"
#include "features/settings/widgets/display_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

const QString kDevicesTabSource = QStringLiteral("settings-devices");

} // namespace

// A plain character constant rather than a QString, so the static needs no construction at program
// start. The constructor decodes it as UTF-8, so the source text has to stay in that encoding.
const char* const DevicesTab::kSafetyNote
    = "Paired devices can only follow the live display: they cannot change anything, and they "
      "cannot read notes, transcripts or accounts. Orlinde talks to them in plain HTTP, so "
      "anyone on the same network who listens in can see what is shown live and a pairing code "
      "while it is typed. Turn this on only on a network you trust, such as the church's own.";

DevicesTab::DevicesTab(ProviderContainer& container, bool isDark, QWidget* parent)
    : QScrollArea(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("devicesTab"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    const QRgb text = isDark ? slate200 : slate800;
    const QRgb muted = isDark ? slate400 : slate500;

    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    auto* toggleRow = new QHBoxLayout;
    auto* toggleLabel = new QLabel(QStringLiteral("Let devices on this network follow"), body);
    toggleLabel->setWordWrap(true);
    TextScale::applyStyle(
        toggleLabel, AppTypography::label({.fontSize = 15, .fontWeight = 700, .color = text}));
    toggleRow->addWidget(toggleLabel, 1);
    m_switch = new AppSwitch(body);
    m_switch->setObjectName(QStringLiteral("networkFollowSwitch"));
    m_switch->setAccessibleName(toggleLabel->text());
    // clicked is sent for the user's click but not for setChecked(), so the setChecked() in
    // refresh() cannot start another setNetwork() call. m_address is still null at this point; the
    // lambda reads it only when a click arrives.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        // The field's present text goes along with the flag, so flipping the switch also sends an
        // address that was typed but not yet applied.
        launch(
            m_container.read(devicePairingProvider).setNetwork(on, m_address->controller()->text()),
            kDevicesTabSource);
    });
    toggleRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(toggleRow);
    column->addSpacing(8);

    auto* note = new QLabel(QString::fromUtf8(kSafetyNote), body);
    note->setObjectName(QStringLiteral("networkSafetyNote"));
    note->setWordWrap(true);
    TextScale::applyStyle(note, AppTypography::caption({.color = muted}));
    column->addWidget(note);
    column->addSpacing(16);

    auto* addressTitle = new QLabel(QStringLiteral("Listen address"), body);
    TextScale::applyStyle(
        addressTitle, AppTypography::label({.fontSize = 14, .fontWeight = 600, .color = text}));
    column->addWidget(addressTitle);
    column->addSpacing(6);
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(8);
    // Enter in the field presses the Apply button, so both ways share one path. The lambda reads
    // m_apply when the text is submitted, which is why the field may be built before the button.
    m_address = new OrlindeInput({.hintText = QStringLiteral("All addresses of this computer"),
                                     .controller = new TextEditingController(QString(), this),
                                     .onSubmitted = [this](const QString&) { m_apply->click(); }},
        body);
    m_address->setObjectName(QStringLiteral("listenAddressInput"));
    addressRow->addWidget(m_address, 1);
    m_apply = makeButton(ButtonVariant::outlined, QStringLiteral("Apply"), body);
    connect(m_apply, &QPushButton::clicked, this, [this] {
        DevicePairingNotifier& pairing = m_container.read(devicePairingProvider);
        // Apply takes the on/off flag from the notifier's state, not from the switch, so this
        // button asks for a new address only.
        launch(pairing.setNetwork(pairing.state().networkEnabled, m_address->controller()->text()),
            kDevicesTabSource);
    });
    addressRow->addWidget(m_apply);
    column->addLayout(addressRow);
    column->addSpacing(8);
    m_addresses = new QLabel(body);
    m_addresses->setObjectName(QStringLiteral("followAddresses"));
    m_addresses->setWordWrap(true);
    m_addresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextScale::applyStyle(m_addresses, AppTypography::caption({.color = muted}));
    column->addWidget(m_addresses);
    m_error = new QLabel(body);
    m_error->setWordWrap(true);
    TextScale::applyStyle(m_error, AppTypography::caption({.color = red}));
    column->addWidget(m_error);
    column->addSpacing(16);

    m_pair = makeButton(ButtonVariant::filled, QStringLiteral("Pair a device"), body);
    m_pair->setObjectName(QStringLiteral("pairDeviceButton"));
    connect(
        m_pair, &QPushButton::clicked, this, [this] { PairDeviceDialog::open(this, m_container); });
    column->addWidget(m_pair, 0, Qt::AlignLeft);
    column->addStretch(1);
    setWidget(body);

    m_subscription = container.listen(devicePairingProvider, this, [this] { refresh(); });
    // The address field starts from what the service keeps.
    const QString stored = container.read(devicePairingProvider).state().listenAddress;
    m_address->controller()->setText(stored);
    refresh();
    launch(container.read(devicePairingProvider).loadNetwork(), kDevicesTabSource);
}

QString DevicesTab::addressesText() const
{
    return m_addresses->text();
}

// Runs once at the end of construction and again on each notice from the provider. It only copies
// state into widgets, so it may run any number of times.
void DevicesTab::refresh()
{
    const DevicePairingState& state = m_container.read(devicePairingProvider).state();
    m_switch->setChecked(state.networkEnabled);
    // A state change that arrives while the user is in the field must not overwrite the half-typed
    // text. The second test skips a write that would change nothing.
    if (!m_address->lineEdit()->hasFocus()
        && m_address->controller()->text() != state.listenAddress)
        m_address->controller()->setText(state.listenAddress);
    // The list of addresses is read only while following is on; two of them appear on one line,
    // split by a comma.
    m_addresses->setText(state.networkEnabled
            ? QStringLiteral("Devices follow at %1")
                  .arg(state.followUrls.join(QStringLiteral(", ")))
            : QStringLiteral("Only this computer reaches Orlinde now."));
    m_error->setText(state.error);
    // A hidden label takes no room in the column, so the gap above the pairing button does not
    // grow when there is nothing to report.
    m_error->setVisible(!state.error.isEmpty());
}
