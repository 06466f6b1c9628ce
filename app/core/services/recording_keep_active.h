#pragma once

#include "platform/channels/method_channel.h"

#include <QCoroTask>
#include <optional>

// Keeps the process active (the executable holds off idle sleep) while at least one user needs
// it, such as a running transcription. Only the steps from 0 to 1 and from 1 to 0 reach the
// executable, over `orlinde.power_activity`; the count changes before the call goes out, so
// calls in quick succession reach it in order. Failures of the channel are swallowed.
class RecordingKeepActive {
public:
    static constexpr const char* channelName = "orlinde.power_activity";

    explicit RecordingKeepActive(std::optional<MethodChannel> channel = std::nullopt);

    // The process-wide switch; the start-up hands it the channel.
    static RecordingKeepActive& instance();
    void setChannel(std::optional<MethodChannel> channel);

    QCoro::Task<> begin();
    QCoro::Task<> end();

    int count() const { return m_count; }

private:
    std::optional<MethodChannel> m_channel;
    int m_count = 0;
};
