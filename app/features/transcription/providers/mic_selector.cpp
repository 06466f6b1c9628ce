/*
 * Polls the recorder for its inputs, matches them by label against the current selection or, when
 * there is none, against the label in the settings, and publishes the outcome as one state.
 * select() and selectDefault() change the state first and the stored label second; refresh() only
 * reads that label. The coroutines that wait for a listing hold a weak pointer to m_alive and test
 * it before touching the object again.
 */
#include "features/transcription/providers/mic_selector.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "features/transcription/services/mic_recorder.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QSettings>

namespace {

// Labels must match exactly; of two devices with the same label the earlier one wins.
std::optional<InputDevice> firstWithLabel(const QList<InputDevice>& devices, const QString& label)
{
    for (const InputDevice& device : devices) {
        if (device.label == label)
            return device;
    }
    return std::nullopt;
}

} // namespace

MicSelector::MicSelector(Ref& ref)
    : Notifier(ref)
    , m_recorder(ref.read(micRecorderFactoryProvider)())
{
    ref.onDispose([this] { dispose(); });
    launch(startUp());
}

MicSelector::~MicSelector()
{
    // The onDispose callback may have run already: m_recorder stays set after it, so its dispose()
    // can be called a second time here.
    dispose();
}

void MicSelector::dispose()
{
    m_timer.reset();
    if (m_recorder)
        m_recorder->dispose();
}

QCoro::Task<> MicSelector::startUp()
{
    const std::weak_ptr<int> alive = m_alive;
    m_prefs = std::make_unique<QSettings>();
    co_await refresh(true);
    // The expiry test comes first, since m_recorder is itself a member of an object that may be
    // gone.
    if (alive.expired() || !m_recorder)
        co_return;
    // Created only after the first listing has finished, so the two never overlap. These refreshes
    // pass initial as false: a later failure keeps the last list and selection.
    m_timer = ref().read(clockProvider).createTimer(TimerMode::repeating, [this] {
        launch(refresh());
    });
    m_timer->start(kRefreshInterval);
}

std::optional<QString> MicSelector::storedLabel() const
{
    if (!m_prefs)
        return std::nullopt;
    const QVariant value = m_prefs->value(QLatin1String(kSelectedLabelKey));
    // A missing key gives an invalid variant, which ends here too.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QCoro::Task<> MicSelector::refresh(bool initial)
{
    const std::weak_ptr<int> alive = m_alive;
    QList<InputDevice> devices;
    try {
        devices = co_await m_recorder->listInputDevices();
    } catch (...) {
        if (!alive.expired() && initial)
            setState(state().copyWith({.permissionDenied = true}));
        co_return;
    }
    if (alive.expired())
        co_return;

    // Read after the wait, so a choice made while the listing ran is kept.
    MicSelectorState next = state().copyWith({.permissionDenied = false});
    const std::optional<QString> stored = storedLabel();
    if (next.selected) {
        const QString label = next.selected->label;
        if (const auto fresh = firstWithLabel(devices, label)) {
            next = next.copyWith({.useDefault = false, .selected = *fresh, .clearMessage = true});
        } else if (!devices.isEmpty()) {
            qDebug().noquote() << QStringLiteral("Mic unplugged: %1 → Default").arg(label);
            try {
                ref()
                    .read(clientEventLoggerProvider)
                    .log(QStringLiteral("client_error"),
                        {{QStringLiteral("lost_label"), label},
                            {QStringLiteral("fallback_label"), QStringLiteral("Default")},
                            {QStringLiteral("remaining_count"), qint64(devices.size())}},
                        QStringLiteral("stt_device_lost"), {.status = QStringLiteral("error")});
            } catch (...) {
                // Telemetry is best effort.
                UncaughtErrors::logSwallowed("[mic] logging a lost microphone");
            }
            // The stored label is left alone. With "USB Mic" chosen and only "Built-in" listed,
            // the selection is cleared here; once "USB Mic" is listed again, the branch for no
            // selection finds it by the stored label.
            next = next.copyWith({.useDefault = true,
                .lastUnplugMessage = QStringLiteral("Mic disconnected, switched to Default"),
                .clearSelected = true});
        } else {
            // An empty list drops the selection without a message or a logged event.
            next = next.copyWith({.useDefault = true, .clearSelected = true, .clearMessage = true});
        }
    } else {
        const std::optional<InputDevice> restored
            = stored && *stored != QLatin1String(kDefaultLabel) ? firstWithLabel(devices, *stored)
                                                                : std::nullopt;
        if (restored)
            next
                = next.copyWith({.useDefault = false, .selected = *restored, .clearMessage = true});
        else
            next = next.copyWith({.useDefault = true, .clearSelected = true, .clearMessage = true});
    }
    next.devices = devices;
    setState(next);
}

QCoro::Task<> MicSelector::select(InputDevice device)
{
    // Copied before the device is moved into the state.
    const QString label = device.label;
    setState(state().copyWith(
        {.useDefault = false, .selected = std::move(device), .clearMessage = true}));
    if (!m_prefs)
        m_prefs = std::make_unique<QSettings>();
    m_prefs->setValue(QLatin1String(kSelectedLabelKey), label);
    co_return;
}

QCoro::Task<> MicSelector::selectDefault()
{
    setState(state().copyWith({.useDefault = true, .clearSelected = true, .clearMessage = true}));
    if (!m_prefs)
        m_prefs = std::make_unique<QSettings>();
    // Overwrites the old label; otherwise the next refresh would find that device listed and
    // select it again.
    m_prefs->setValue(QLatin1String(kSelectedLabelKey), QLatin1String(kDefaultLabel));
    co_return;
}

void MicSelector::acknowledgeUnplugMessage()
{
    if (state().lastUnplugMessage)
        setState(state().copyWith({.clearMessage = true}));
}

const NotifierProvider<MicSelector> micSelectorProvider {
    "micSelectorProvider", [](Ref& ref) { return std::make_unique<MicSelector>(ref); }};
