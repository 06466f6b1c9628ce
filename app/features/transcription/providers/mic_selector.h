#pragma once

#include "features/transcription/models/mic_selector_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <memory>

class ClockTimer;
class MicRecorder;
class QSettings;

// Keeps the list of inputs fresh (at once, then every 2 s), remembers the chosen input by its
// label, selects it again whenever it is listed, and falls back to the default when it goes,
// telling the person once. A failed first listing counts as the microphone not permitted.
class MicSelector : public Notifier<MicSelectorState> {
    Q_OBJECT
public:
    static constexpr auto kSelectedLabelKey = "orlinde_selected_mic_label";
    static constexpr auto kDefaultLabel = "__default__";
    static constexpr std::chrono::milliseconds kRefreshInterval {2000};

    explicit MicSelector(Ref& ref);
    ~MicSelector() override;

    QCoro::Task<> refresh(bool initial = false);
    QCoro::Task<> select(InputDevice device);
    QCoro::Task<> selectDefault();
    void acknowledgeUnplugMessage();

    // The stored label, "__default__" for the default; absent before anything was stored.
    std::optional<QString> storedLabel() const;

private:
    QCoro::Task<> startUp();
    void dispose();

    std::unique_ptr<MicRecorder> m_recorder;
    std::unique_ptr<QSettings> m_prefs; // obtained once, after the first turn
    std::unique_ptr<ClockTimer> m_timer;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// Program-wide: created on first use, never invalidated at sign-out.
extern const NotifierProvider<MicSelector> micSelectorProvider;
