#pragma once

#include "features/transcription/services/mic_recorder.h"

#include <QCoroTask>
#include <QList>
#include <optional>

// A microphone that speaks when told.
class BenchMic : public MicRecorder {
public:
    QCoro::Task<QList<InputDevice>> listInputDevices() override { co_return QList<InputDevice> {}; }
    QCoro::Task<> start(std::optional<QString>) override
    {
        recording = true;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        recording = false;
        co_return;
    }
    bool isRecording() const override { return recording; }
    void dispose() override { recording = false; }
    bool recording = false;
};
