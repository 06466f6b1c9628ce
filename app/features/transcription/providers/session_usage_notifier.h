#pragma once

#include "features/transcription/models/session_usage_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <memory>

class QSettings;
struct User;

// A session end that failed, kept for the next launch to send again.
struct PendingSessionEnd {
    QString id;
    QString reason;
    bool operator==(const PendingSessionEnd&) const = default;
};

// The running transcription session of this device and the quota figures, kept across
// restarts in the preference store: quitting ends no session, so the next launch resumes the
// same one and still counts its time.
class SessionUsageNotifier : public Notifier<SessionUsageState> {
    Q_OBJECT
public:
    static constexpr auto kSessionIdKey = "orlinde_session_id";
    static constexpr auto kStartedAtKey = "orlinde_session_started_at";
    static constexpr auto kUsedAtStartKey = "orlinde_session_used_at_start";
    static constexpr auto kLimitKey = "orlinde_session_limit";
    static constexpr auto kPendingEndIdKey = "orlinde_session_pending_end_id";
    static constexpr auto kPendingEndReasonKey = "orlinde_session_pending_end_reason";

    explicit SessionUsageNotifier(Ref& ref);
    ~SessionUsageNotifier() override;

    // After a successful start.
    QCoro::Task<> hydrateFromStart(
        qint64 limit, QString sessionId, QDateTime startedAt, qint64 usedAtStart);
    // After a successful end: no session, the figures the service returned.
    QCoro::Task<> applyEndedUsage(qint64 limit, qint64 used);
    // Forgets the running session and keeps the figures; with the flag, because another device
    // took it over, which the console then tells the person.
    QCoro::Task<> clearLocal(bool kickedFromElsewhere = false);

    // One pending end at most: a later one replaces it.
    QCoro::Task<> queuePendingEnd(QString reason, QString sessionId);
    // Only when both keys hold text.
    QCoro::Task<std::optional<PendingSessionEnd>> readPendingEnd();
    QCoro::Task<> clearPendingEnd();

    // The console has told the person that another device took the session over.
    void acknowledgeKick();

private:
    void hydrateFromPrefs();
    void applyUserSnapshot(qint64 limit, qint64 used);
    void removeSessionKeys();

    std::unique_ptr<QSettings> m_prefs;
};

// User-bound: sign-out disposes it and the next read builds it from the next user.
extern const NotifierProvider<SessionUsageNotifier> sessionUsageProvider;
