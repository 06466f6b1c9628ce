/*
 * Holds the start time of the running transcription as observable state and mirrors local starts
 * and stops to the preference store. Construction and rehydrate read the store back, while a
 * remote start changes the state alone. The tasks await nothing, so each has finished its work by
 * the time the call returns.
 */
#include "features/transcription/providers/transcription_timer.h"

#include "core/async/clock.h"
#include "core/time/iso8601.h"
#include "platform/state/ref.h"

#include <QScopeGuard>
#include <QSettings>

TranscriptionTimer::TranscriptionTimer(Ref& ref)
    : Notifier(ref)
    , m_clock(ref.read(clockProvider))
{
    bool present = false;
    // Missing or unreadable text leaves the state absent.
    if (const auto stored = storedStart(&present))
        setState(stored);
}

TranscriptionTimer::~TranscriptionTimer() = default;

QSettings& TranscriptionTimer::prefs()
{
    if (!m_prefs)
        m_prefs = std::make_unique<QSettings>();
    return *m_prefs;
}

std::optional<QDateTime> TranscriptionTimer::storedStart(bool* present)
{
    const QVariant value = prefs().value(QLatin1String(kStartedAtKey));
    *present = value.isValid();
    // `present` is already set here, so rehydrate can tell a value it cannot read, which keeps the
    // state, from a missing key, which clears it.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return iso8601::parse(value.toString());
}

QCoro::Task<> TranscriptionTimer::start()
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.wallMs(), Qt::LocalTime);
    setState(now);
    prefs().setValue(QLatin1String(kStartedAtKey), iso8601::toLocalText(now));
    co_return;
}

QCoro::Task<> TranscriptionTimer::stop()
{
    setState(std::nullopt);
    prefs().remove(QLatin1String(kStartedAtKey));
    co_return;
}

QCoro::Task<> TranscriptionTimer::rehydrate()
{
    bool present = false;
    const auto stored = storedStart(&present);
    if (!present) {
        setState(std::nullopt);
    } else if (stored && stored != state()) {
        setState(stored);
    }
    co_return;
}

void TranscriptionTimer::setRemoteStart(std::optional<QDateTime> startedAt)
{
    // An equal time notifies nobody.
    if (startedAt == state())
        return;
    m_applyingRemote = true;
    // Lowered on every way out, even if setState throws.
    const auto lower = qScopeGuard([this] { m_applyingRemote = false; });
    setState(std::move(startedAt));
}

const NotifierProvider<TranscriptionTimer> transcriptionTimerProvider {"transcriptionTimerProvider",
    [](Ref& ref) { return std::make_unique<TranscriptionTimer>(ref); }};
