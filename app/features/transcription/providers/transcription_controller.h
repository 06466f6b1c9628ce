#pragma once

#include "features/transcription/models/transcription_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QString>

struct AuthState;

// The transcription as far as this build has it: no microphone, speech stream or sessions yet,
// so nothing ever listens. It holds the state the console reads (detections, the idle warning,
// the auto-fire mode read from the user's preferences) and the operations the console calls.
class TranscriptionController : public Notifier<TranscriptionState> {
    Q_OBJECT
public:
    explicit TranscriptionController(Ref& ref);

    // Ends a running transcription with the reason; here only the idle warning ends, and
    // `stopped` tells who watches.
    QCoro::Task<void> stop(QString reason = QStringLiteral("manual"));
    // The silence clock starts again: the idle warning goes.
    void dismissIdleWarning();
    void clearDetections();

    // Manual, hybrid, auto and round again; the mode is saved with the user's preferences.
    void cycleAutoFireMode();
    // Saves only a change.
    void setAutoFireMode(AutoFireMode mode);

    // The silence check's verdict; the real check comes with the speech stream.
    void setIdleWarning(bool idle);

signals:
    void stopped(const QString& reason);

private:
    static AutoFireMode modeOf(const AuthState& auth);
};

// User-bound: sign-out disposes it with the other holders of the signed-in user.
extern const NotifierProvider<TranscriptionController> transcriptionControllerProvider;
