/*
 * Switches between scripture and song detection and carries the choice over to the next start.
 * Each switch goes to the state, the scripture flag, the bottom tab and QSettings in turn, while
 * construction restores only the first two.
 */
#include "detection_mode_notifier.h"

#include "core/providers/bottom_tabs_provider.h"
#include "features/transcription/providers/scripture_detection_enabled.h"
#include "platform/state/ref.h"

#include <QSettings>

QString detectionModeName(DetectionMode mode)
{
    return mode == DetectionMode::song ? QStringLiteral("song") : QStringLiteral("scripture");
}

// Matches exactly, case included: "Song" gives nullopt, and the constructor then keeps scripture.
std::optional<DetectionMode> detectionModeFromName(const QString& name)
{
    if (name == QLatin1String("scripture"))
        return DetectionMode::scripture;
    if (name == QLatin1String("song"))
        return DetectionMode::song;
    return std::nullopt;
}

DetectionModeNotifier::DetectionModeNotifier(Ref& ref)
    : Notifier(ref, DetectionMode::scripture)
{
    const QVariant stored = QSettings().value(QLatin1String(kSettingsKey));
    // A key never written yields an invalid QVariant, so the default stands and the flag is left
    // untouched.
    if (stored.typeId() != QMetaType::QString)
        return;
    if (const auto mode = detectionModeFromName(stored.toString())) {
        // Set before the sync, which takes the flag's value from state().
        setState(*mode);
        syncScriptureFlag();
    }
}

void DetectionModeNotifier::toggle()
{
    const DetectionMode next
        = state() == DetectionMode::scripture ? DetectionMode::song : DetectionMode::scripture;
    setState(next);
    syncScriptureFlag();
    ref()
        .read(bottomTabsProvider)
        .setActive(next == DetectionMode::song ? BottomTab::songs : BottomTab::context);
    QSettings().setValue(QLatin1String(kSettingsKey), detectionModeName(next));
}

void DetectionModeNotifier::syncScriptureFlag()
{
    // Song mode sets the flag to false, at which DetectionPipeline::sendForDetection() returns
    // before asking the service.
    ref().read(scriptureDetectionEnabledProvider).set(state() == DetectionMode::scripture);
}

const NotifierProvider<DetectionModeNotifier> detectionModeProvider {
    "detectionModeProvider", [](Ref& ref) { return std::make_unique<DetectionModeNotifier>(ref); }};
