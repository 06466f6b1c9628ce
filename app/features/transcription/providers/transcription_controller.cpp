#include "features/transcription/providers/transcription_controller.h"

#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "platform/state/ref.h"

#include <QJsonObject>

TranscriptionController::TranscriptionController(Ref& ref)
    : Notifier(
        ref, TranscriptionState {.detectionMode = modeOf(ref.read(authNotifierProvider).state())})
{
    ref.listen(authNotifierProvider, [this](const AuthState& auth) {
        if (!auth.user)
            return;
        const AutoFireMode mode = modeOf(auth);
        if (mode != state().detectionMode) {
            TranscriptionState next = state();
            next.detectionMode = mode;
            setState(next);
        }
    });
}

AutoFireMode TranscriptionController::modeOf(const AuthState& auth)
{
    if (!auth.user || !auth.user->displaySettings)
        return AutoFireMode::hybrid;
    const QJsonValue detection = auth.user->displaySettings->value(QStringLiteral("detection"));
    const QJsonValue name = detection.toObject().value(QStringLiteral("autoFire"));
    return autoFireModeFromName(name.toString()).value_or(AutoFireMode::hybrid);
}

QCoro::Task<void> TranscriptionController::stop(QString reason)
{
    TranscriptionState next = state();
    next.idleWarning = false;
    setState(next);
    emit stopped(reason);
    co_return;
}

void TranscriptionController::dismissIdleWarning()
{
    setIdleWarning(false);
}

void TranscriptionController::clearDetections()
{
    TranscriptionState next = state();
    next.detections.clear();
    setState(next);
}

void TranscriptionController::cycleAutoFireMode()
{
    switch (state().detectionMode) {
    case AutoFireMode::manual:
        setAutoFireMode(AutoFireMode::hybrid);
        return;
    case AutoFireMode::hybrid:
        setAutoFireMode(AutoFireMode::autoLive);
        return;
    case AutoFireMode::autoLive:
        setAutoFireMode(AutoFireMode::manual);
        return;
    }
}

void TranscriptionController::setAutoFireMode(AutoFireMode mode)
{
    if (mode == state().detectionMode)
        return;
    TranscriptionState next = state();
    next.detectionMode = mode;
    setState(next);
    ref().read(displaySettingsWriterProvider).schedule();
}

void TranscriptionController::setIdleWarning(bool idle)
{
    TranscriptionState next = state();
    next.idleWarning = idle;
    setState(next);
}

const NotifierProvider<TranscriptionController> transcriptionControllerProvider {
    "transcriptionControllerProvider",
    [](Ref& ref) { return std::make_unique<TranscriptionController>(ref); }};
