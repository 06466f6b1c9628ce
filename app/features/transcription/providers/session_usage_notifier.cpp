#include "features/transcription/providers/session_usage_notifier.h"

#include "core/time/iso8601.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/state/ref.h"

#include <QSettings>

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Text keys hold text; anything else was not written by us and reads as absent.
std::optional<QString> readStoredText(const QSettings& prefs, const char* name)
{
    const QVariant value = prefs.value(key(name));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// The settings file gives integers back as text; anything that is not a whole number reads
// as absent.
std::optional<qint64> readInteger(const QSettings& prefs, const char* name)
{
    const QVariant value = prefs.value(key(name));
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

SessionUsageNotifier::SessionUsageNotifier(Ref& ref)
    : Notifier(ref)
    , m_prefs(std::make_unique<QSettings>())
{
    // The stored session first, then the signed-in user's figures over it.
    hydrateFromPrefs();
    if (const auto& user = ref.read(authNotifierProvider).state().user)
        applyUserSnapshot(user->monthlySecondsLimit, user->monthlySecondsUsed);
    ref.listen(authNotifierProvider, [this](const AuthState& previous, const AuthState& next) {
        if (!next.user
            || (previous.user && next.user && *previous.user == *next.user
                && previous.user->monthlySecondsUsed == next.user->monthlySecondsUsed
                && previous.user->monthlySecondsLimit == next.user->monthlySecondsLimit))
            return;
        // While a session runs its own figures are newer than the user record's.
        if (!state().sessionId || !state().sessionStartedAt)
            applyUserSnapshot(next.user->monthlySecondsLimit, next.user->monthlySecondsUsed);
    });
}

SessionUsageNotifier::~SessionUsageNotifier() = default;

void SessionUsageNotifier::hydrateFromPrefs()
{
    const auto id = readStoredText(*m_prefs, kSessionIdKey);
    const auto startText = readStoredText(*m_prefs, kStartedAtKey);
    const qint64 used = readInteger(*m_prefs, kUsedAtStartKey).value_or(0);
    const qint64 limit = readInteger(*m_prefs, kLimitKey).value_or(0);
    SessionUsageState next;
    next.sessionStartUsedSeconds = used;
    next.sessionLimitSeconds = limit;
    if (id && startText) {
        next.sessionId = *id;
        next.sessionStartedAt = iso8601::parse(*startText);
    }
    setState(next);
}

void SessionUsageNotifier::applyUserSnapshot(qint64 limit, qint64 used)
{
    m_prefs->setValue(key(kUsedAtStartKey), used);
    m_prefs->setValue(key(kLimitKey), limit);
    setState(state().copyWith({.sessionStartUsedSeconds = used, .sessionLimitSeconds = limit}));
}

void SessionUsageNotifier::removeSessionKeys()
{
    m_prefs->remove(key(kSessionIdKey));
    m_prefs->remove(key(kStartedAtKey));
}

QCoro::Task<> SessionUsageNotifier::hydrateFromStart(
    qint64 limit, QString sessionId, QDateTime startedAt, qint64 usedAtStart)
{
    m_prefs->setValue(key(kSessionIdKey), sessionId);
    m_prefs->setValue(key(kStartedAtKey), iso8601::toLocalText(startedAt));
    m_prefs->setValue(key(kUsedAtStartKey), usedAtStart);
    m_prefs->setValue(key(kLimitKey), limit);
    SessionUsageState next;
    next.sessionId = std::move(sessionId);
    next.sessionStartedAt = std::move(startedAt);
    next.sessionStartUsedSeconds = usedAtStart;
    next.sessionLimitSeconds = limit;
    setState(next);
    co_return;
}

QCoro::Task<> SessionUsageNotifier::applyEndedUsage(qint64 limit, qint64 used)
{
    removeSessionKeys();
    m_prefs->setValue(key(kUsedAtStartKey), used);
    m_prefs->setValue(key(kLimitKey), limit);
    SessionUsageState next;
    next.sessionStartUsedSeconds = used;
    next.sessionLimitSeconds = limit;
    setState(next);
    co_return;
}

QCoro::Task<> SessionUsageNotifier::clearLocal(bool kickedFromElsewhere)
{
    removeSessionKeys();
    setState(state().copyWith({.sessionEndedElsewhere = kickedFromElsewhere,
        .clearSessionId = true,
        .clearSessionStartedAt = true}));
    co_return;
}

QCoro::Task<> SessionUsageNotifier::queuePendingEnd(QString reason, QString sessionId)
{
    m_prefs->setValue(key(kPendingEndIdKey), sessionId);
    m_prefs->setValue(key(kPendingEndReasonKey), reason);
    co_return;
}

QCoro::Task<std::optional<PendingSessionEnd>> SessionUsageNotifier::readPendingEnd()
{
    const auto id = readStoredText(*m_prefs, kPendingEndIdKey);
    const auto reason = readStoredText(*m_prefs, kPendingEndReasonKey);
    if (!id || !reason)
        co_return std::nullopt;
    co_return PendingSessionEnd {.id = *id, .reason = *reason};
}

QCoro::Task<> SessionUsageNotifier::clearPendingEnd()
{
    m_prefs->remove(key(kPendingEndIdKey));
    m_prefs->remove(key(kPendingEndReasonKey));
    co_return;
}

void SessionUsageNotifier::acknowledgeKick()
{
    setState(state().copyWith({.sessionEndedElsewhere = false}));
}

const NotifierProvider<SessionUsageNotifier> sessionUsageProvider {
    "sessionUsageProvider", [](Ref& ref) { return std::make_unique<SessionUsageNotifier>(ref); }};
