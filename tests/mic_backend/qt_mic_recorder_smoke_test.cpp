#include "features/transcription/services/qt_mic_recorder.h"
#include "private_pulse_server.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

// Real audio from a real server, so this waits for captured audio rather than for a clock.
TEST(QtMicRecorderSmoke, CapturesHundredMillisecondChunksFromAVirtualInput)
{
    PrivatePulseServer pulse({});
    ASSERT_TRUE(pulse.problem().isEmpty()) << pulse.problem().toStdString();

    QtMicRecorder recorder;
    const QList<InputDevice> devices = runTask(recorder.listInputDevices());
    std::optional<QString> deviceId;
    for (const InputDevice& device : devices) {
        // The audio server's source name is the device's id.
        if (device.id == QLatin1String("orlinde_silence"))
            deviceId = device.id;
    }
    ASSERT_TRUE(deviceId.has_value()) << "the virtual input is not listed";

    QList<QByteArray> chunks;
    QObject::connect(&recorder, &MicRecorder::audioChunk,
        [&chunks](const QByteArray& chunk) { chunks.append(chunk); });
    runTask(recorder.start(deviceId));
    EXPECT_TRUE(recorder.isRecording());
    ASSERT_TRUE(waitUntil([&] { return chunks.size() >= 3; }, 20000))
        << "no audio arrived from the input";
    for (const QByteArray& chunk : chunks)
        EXPECT_EQ(chunk.size(), MicRecorder::kChunkBytes);
    runTask(recorder.stop());
    EXPECT_FALSE(recorder.isRecording());
    recorder.dispose();
}
