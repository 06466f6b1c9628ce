#pragma once

#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <memory>
#include <optional>

class Clock;
class QSettings;

// When the running transcription started, on this device or on the followed one (a local
// time), or absent. This device's own start survives a restart in the preference store, so the
// next launch shows the same time while the controller resumes.
class TranscriptionTimer : public Notifier<std::optional<QDateTime>> {
    Q_OBJECT
public:
    static constexpr auto kStartedAtKey = "orlinde_tx_started_at";

    explicit TranscriptionTimer(Ref& ref);
    ~TranscriptionTimer() override;

    // The state changes before anything is awaited, so readers see it at once.
    QCoro::Task<> start();
    QCoro::Task<> stop();
    // Makes the state follow the store; text that is not a time changes nothing.
    QCoro::Task<> rehydrate();
    // Follow mode: the followed device's start time. The store is not written.
    void setRemoteStart(std::optional<QDateTime> startedAt);

    // True only while setRemoteStart changes the state: the follow publisher does not send
    // such a change back.
    bool applyingRemote() const { return m_applyingRemote; }

private:
    QSettings& prefs();
    std::optional<QDateTime> storedStart(bool* present);

    Clock& m_clock;
    std::unique_ptr<QSettings> m_prefs;
    bool m_applyingRemote = false;
};

extern const NotifierProvider<TranscriptionTimer> transcriptionTimerProvider;
