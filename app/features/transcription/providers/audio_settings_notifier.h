#pragma once

#include "features/transcription/models/audio_settings.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <memory>

class ClockTimer;

// Saves the engine to the service 500 ms after the last change (or at once on flushNow); the
// reply's user replaces the signed-in user, which rebuilds the settings from what was stored.
class AudioSettingsWriter : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce {500};
    static constexpr auto kPath = "/api/v1/user/transcription-engine";

    explicit AudioSettingsWriter(Ref& ref);
    ~AudioSettingsWriter() override;

    void schedule();
    // Cancels a pending save and saves now, even when nothing changed; failures reach the
    // caller.
    QCoro::Task<void> flushNow();
    bool hasPendingSave() const;

private:
    QCoro::Task<void> save();
    QCoro::Task<void> saveScheduled();

    Ref& m_ref;
    std::unique_ptr<ClockTimer> m_timer;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

// The engine of the signed-in user ("cloud1" when nobody is signed in); rebuilt whenever the
// sign-in state is replaced.
class AudioSettingsNotifier : public Notifier<AudioSettings> {
public:
    explicit AudioSettingsNotifier(Ref& ref);

    void setEngine(const QString& engine);
    void update(const AudioSettings& settings);
    QCoro::Task<void> flushNow();

private:
    AudioSettingsWriter& m_writer;
};

extern const ObjectProvider<AudioSettingsWriter> audioSettingsWriterProvider;
extern const NotifierProvider<AudioSettingsNotifier> audioSettingsNotifierProvider;
