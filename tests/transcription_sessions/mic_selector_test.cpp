/*
 * Tests the microphone selector and the recorders without audio hardware: a scripted recorder
 * lists the devices a test names, and a fake clock drives both the polling and the playback. The
 * first read of the selector's state builds it and makes the first listing, so a test sets its
 * script before that read; invalidating the provider stands for a restart of the program. The
 * chosen label is kept in QSettings, outside the container, and so survives such a restart. The
 * later tests build WAV files, play them through the file recorder and compare the samples, then
 * check which recorder the factory makes.
 */
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/client_event_logger.h"
#include "core/services/client_event_logger_provider.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/services/pcm_converter.h"
#include "features/transcription/services/qt_mic_recorder.h"
#include "features/transcription/services/wav_file_mic_recorder.h"
#include "support/fake_clock_provider.h"
#include "support/log_capture.h"
#include "support/task_runner.h"

#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Lists whatever the test says, or fails when told to.
class ScriptedMicRecorder : public MicRecorder {
public:
    // Shared by the test and each recorder the factory makes, so a change to it shows at the next
    // listing, and the count runs on from one recorder to another.
    struct Script {
        QList<InputDevice> devices;
        bool fail = false;
        int listings = 0;
    };
    explicit ScriptedMicRecorder(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    { }
    QCoro::Task<QList<InputDevice>> listInputDevices() override
    {
        // Counted before the failure is raised, so refused listings count too.
        ++m_script->listings;
        if (m_script->fail)
            throw MicRecorderError("listing refused");
        // A copy: QCoro moves from what co_return names.
        QList<InputDevice> devices = m_script->devices;
        co_return devices;
    }
    // The selector tests are about listing alone, so starting and stopping finish at once and no
    // audio is ever sent.
    QCoro::Task<> start(std::optional<QString>) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    bool isRecording() const override { return false; }
    void dispose() override { }

private:
    std::shared_ptr<Script> m_script;
};

const InputDevice usb {"usb-1", "USB Mic"};
const InputDevice builtIn {"builtin", "Built-in Microphone"};
const InputDevice headset {"headset", "Headset"};

class MicSelectorTest : public ::testing::Test {
protected:
    MicSelectorTest()
    {
        // A label left in the settings by an earlier test would be restored at the first read and
        // change where this one starts.
        QSettings().remove(MicSelector::kSelectedLabelKey);
        // The overrides go in before anything is read from the container. Each call of the factory
        // makes a new recorder, but all of them look at the same script.
        container.overrideWith(micRecorderFactoryProvider, [this](Ref&) -> MicRecorderFactory {
            return [this] { return std::make_unique<ScriptedMicRecorder>(script); };
        });
        // Telemetry goes nowhere: the queue is read, never uploaded.
        container.overrideWith(apiClientProvider, [](Ref& ref) {
            return std::make_unique<ApiClient>("http://127.0.0.1:9", ref.read(clockProvider));
        });
    }
    ~MicSelectorTest() override { QSettings().remove(MicSelector::kSelectedLabelKey); }

    MicSelector& selector() { return container.read(micSelectorProvider); }
    const MicSelectorState& state() { return selector().state(); }
    // One refresh interval on the fake clock is one more listing, with no real waiting.
    void poll() { clock.advance(MicSelector::kRefreshInterval); }
    QList<OrderedJson> deviceLostEvents()
    {
        QList<OrderedJson> found;
        // Reading leaves the records in the queue, so the result covers the whole test so far.
        // That is why a count still at 1 after another poll means that no second event was raised.
        for (const OrderedJson& record :
            container.read(clientEventLoggerProvider).queuedRecords()) {
            if (record.toJsonValue().toObject()["name"] == "stt_device_lost")
                found.append(record);
        }
        return found;
    }

    std::shared_ptr<ScriptedMicRecorder::Script> script
        = std::make_shared<ScriptedMicRecorder::Script>();
    ProviderContainer container;
    // Declared after the container because members are initialized in order and this one needs it.
    // It runs before the constructor's body, so the fake clock is in place before any provider is
    // read.
    FakeClock& clock = useFakeClock(container);
};

} // namespace

TEST_F(MicSelectorTest, StartsOnTheDefaultAndRestoresTheStoredLabel)
{
    // Must come before the first state(), which builds the selector and lists the devices.
    script->devices = {builtIn, usb};
    EXPECT_TRUE(state().useDefault);
    EXPECT_EQ(state().devices, script->devices);
    EXPECT_FALSE(state().selected.has_value());

    runTask(selector().select(usb));
    // The label is stored, not the id, which is what lets the same device be found again under
    // another id.
    EXPECT_EQ(QSettings().value(MicSelector::kSelectedLabelKey).toString(), "USB Mic");

    // The next launch lists a fresh entry with the same label, under another id.
    container.invalidate(micSelectorProvider);
    const InputDevice replugged {"usb-2", "USB Mic"};
    // Setting the list after the invalidation is early enough: the selector is rebuilt only at the
    // next read.
    script->devices = {builtIn, replugged};
    EXPECT_FALSE(state().useDefault);
    EXPECT_EQ(state().selected, replugged);
    EXPECT_FALSE(state().lastUnplugMessage.has_value());

    // A stored device that is not there leaves the default, without a message.
    container.invalidate(micSelectorProvider);
    script->devices = {builtIn};
    EXPECT_TRUE(state().useDefault);
    EXPECT_FALSE(state().lastUnplugMessage.has_value());

    runTask(selector().selectDefault());
    // Choosing the default is stored as a marker of its own and replaces the label, so the next
    // start does not go back to the USB microphone.
    EXPECT_EQ(QSettings().value(MicSelector::kSelectedLabelKey).toString(), "__default__");
    container.invalidate(micSelectorProvider);
    EXPECT_TRUE(state().useDefault);
}

TEST_F(MicSelectorTest, UnpluggingFallsBackOnceWithAMessageAndPluggingInReselects)
{
    script->devices = {builtIn, usb};
    runTask(selector().select(usb));
    LogCapture log;

    // The headset takes the place of the lost device, so the new listing holds two entries; that
    // is the remaining_count of 2 in the event below.
    script->devices = {builtIn, headset};
    poll();
    EXPECT_TRUE(state().useDefault);
    EXPECT_FALSE(state().selected.has_value());
    EXPECT_EQ(state().lastUnplugMessage, "Mic disconnected, switched to Default");
    const QList<OrderedJson> events = deviceLostEvents();
    ASSERT_EQ(events.size(), 1);
    const QJsonObject event = events.front().toJsonValue().toObject();
    EXPECT_EQ(event["category"], "client_error");
    EXPECT_EQ(event["status"], "error");
    EXPECT_EQ(event["metadata"].toObject(),
        (QJsonObject {
            {"lost_label", "USB Mic"}, {"fallback_label", "Default"}, {"remaining_count", 2}}));
    EXPECT_EQ(log.linesStartingWith("Mic unplugged: USB Mic → Default").size(), 1);

    // The next listing clears the message and raises no second event.
    poll();
    EXPECT_FALSE(state().lastUnplugMessage.has_value());
    EXPECT_EQ(deviceLostEvents().size(), 1);

    // Plugged in again: selected at the next poll from the stored label.
    script->devices = {builtIn, usb};
    poll();
    // This works only because the fallback left the stored label alone. Had it written the
    // default's marker, there would be nothing to match the returning device against.
    EXPECT_EQ(state().selected, usb);
    EXPECT_FALSE(state().useDefault);

    runTask(selector().select(usb));
    script->devices = {builtIn};
    poll();
    // Acknowledging clears the message at once, with no poll in between; above it was the next
    // listing that cleared it.
    selector().acknowledgeUnplugMessage();
    EXPECT_FALSE(state().lastUnplugMessage.has_value());
}

TEST_F(MicSelectorTest, EveryDeviceGoneFallsBackSilently)
{
    script->devices = {usb};
    runTask(selector().select(usb));
    // An empty list differs from losing one device of several: the selection still returns to the
    // default, but with neither a message nor an event.
    script->devices = {};
    poll();
    EXPECT_TRUE(state().useDefault);
    EXPECT_FALSE(state().lastUnplugMessage.has_value());
    EXPECT_TRUE(deviceLostEvents().isEmpty());
    EXPECT_TRUE(state().devices.isEmpty());
}

TEST_F(MicSelectorTest, OnlyAFailedFirstListingMeansNoPermission)
{
    // Set before the first read, so the very first listing fails. With no earlier list to fall
    // back on, that counts as permission denied until a later poll succeeds.
    script->fail = true;
    EXPECT_TRUE(state().permissionDenied);
    EXPECT_TRUE(state().devices.isEmpty());
    script->fail = false;
    script->devices = {builtIn};
    poll();
    EXPECT_FALSE(state().permissionDenied);
    EXPECT_EQ(state().devices.size(), 1);

    // Once a listing has succeeded, a failed one changes nothing: the last known devices stay and
    // permission is not reported as denied.
    script->fail = true;
    poll();
    EXPECT_FALSE(state().permissionDenied);
    EXPECT_EQ(state().devices.size(), 1);
}

TEST_F(MicSelectorTest, TheFirstOfTwoDevicesWithOneLabelIsUsed)
{
    const InputDevice first {"a", "USB Mic"};
    const InputDevice second {"b", "USB Mic"};
    // Written straight to the settings, as if an earlier run had stored it. The label fits both
    // devices, so the order of the listing decides, and the poll must not move the choice to the
    // second.
    QSettings().setValue(MicSelector::kSelectedLabelKey, "USB Mic");
    script->devices = {builtIn, first, second};
    EXPECT_EQ(state().selected, first);
    poll();
    EXPECT_EQ(state().selected, first);
}

TEST_F(MicSelectorTest, ThePollStopsWithTheHolder)
{
    script->devices = {builtIn};
    selector();
    poll();
    poll();
    const int listings = script->listings;
    // One listing when the selector is built and one for each of the two polls.
    EXPECT_EQ(listings, 3);
    container.invalidate(micSelectorProvider);
    poll();
    // Nothing reads the provider after the invalidation, so no new selector is built; a further
    // listing could only come from a timer that outlived the old one.
    EXPECT_EQ(script->listings, listings);
}

namespace {

// A PCM WAV file of the given layout; samples interleaved.
QByteArray wavBytes(
    int rate, int channels, int bits, const QList<qint16>& samples, quint16 format = 1)
{
    QByteArray data;
    for (qint16 sample : samples) {
        char bytes[2];
        qToLittleEndian(sample, bytes);
        // With 8 bits only the first byte is kept, which in little-endian order is the low one:
        // {1, 2, 3} becomes three bytes.
        data.append(bytes, bits / 8 >= 2 ? 2 : 1);
    }
    QByteArray out("RIFF");
    const auto u32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto u16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    // The RIFF size leaves out its own first 8 bytes. It covers "WAVE" (4), the LIST block (12),
    // the fmt block (24) and the head of the data block (8), 48 in all, plus the samples.
    u32(quint32(36 + 8 + 4 + data.size()));
    out.append("WAVE");
    out.append("LIST");
    u32(4);
    out.append("INFO"); // an extra block readers must skip
    out.append("fmt ");
    u32(16);
    // Format 1 is integer PCM and 3 is floating point; the "float" case passes 3 to get a file
    // that differs in this field alone.
    u16(format);
    u16(quint16(channels));
    u32(quint32(rate));
    // Bytes per second, then bytes per frame: 44.1 kHz stereo at 16 bits gives 176400 and 4.
    u32(quint32(rate * channels * bits / 8));
    u16(quint16(channels * bits / 8));
    u16(quint16(bits));
    out.append("data");
    u32(quint32(data.size()));
    out.append(data);
    return out;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    // The file is closed, and so written out, as the function returns. The path is good only while
    // the caller's temporary folder exists.
    return path;
}

} // namespace

TEST(WavFileMicRecorder, PlaysTheFileInRealTimeChunksThatAddUpToItsSamples)
{
    QTemporaryDir dir;
    QList<qint16> samples;
    // 4123 samples fill two chunks of 1600 and leave 923 for a short third. The formula gives no
    // value twice within that length, so a lost, repeated or swapped chunk shows in the
    // comparison.
    for (int i = 0; i < 16000 / 4 + 123; ++i) // 0.25 s and a bit
        samples.append(qint16((i * 37) % 20000 - 10000));
    const QByteArray file = wavBytes(16000, 1, 16, samples);
    FakeClock clock;
    WavFileMicRecorder recorder(writeFile(dir, "sermon.wav", file), clock);
    const auto devices = runTask(recorder.listInputDevices());
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices.front().label, "Audio file: sermon.wav");

    QList<QByteArray> chunks;
    bool finished = false;
    QObject::connect(&recorder, &MicRecorder::audioChunk,
        [&chunks](const QByteArray& chunk) { chunks.append(chunk); });
    QObject::connect(&recorder, &MicRecorder::finished, [&finished] { finished = true; });
    runTask(recorder.start(std::nullopt));
    // Starting sends nothing by itself; the first chunk is due once its 100 ms have passed.
    EXPECT_TRUE(chunks.isEmpty());
    clock.advance(100);
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks.front().size(), MicRecorder::kChunkBytes);
    clock.advance(1000);
    EXPECT_TRUE(finished);
    // The samples are the last thing in the file, so its right end is the expected audio without
    // the header. Equality also shows that the last chunk is not padded.
    EXPECT_EQ(chunks.join(), file.right(samples.size() * 2));
}

TEST(WavFileMicRecorder, OtherLayoutsAreConvertedAndUnusableFilesNamed)
{
    QTemporaryDir dir;
    // 0.5 s of stereo at 44.1 kHz: left and right equal, so the downmix keeps the values.
    QList<qint16> stereo;
    // 22050 frames at 44100 a second last half a second, which at 16000 a second is 8000 samples;
    // the check below leaves two either way for rounding.
    for (int i = 0; i < 22050; ++i) {
        stereo.append(qint16(i % 1000));
        stereo.append(qint16(i % 1000));
    }
    const QString stereoPath = writeFile(dir, "stereo.wav", wavBytes(44100, 2, 16, stereo));
    const QByteArray converted = WavFileMicRecorder::readAsTargetPcm(stereoPath);
    EXPECT_NEAR(converted.size() / 2, 8000, 2);
    EXPECT_EQ(qFromLittleEndian<qint16>(converted.constData()), 0);

    // Played, the file is converted as it goes, in the same 100 ms chunks, to the same samples.
    FakeClock clock;
    {
        WavFileMicRecorder recorder(stereoPath, clock);
        QList<QByteArray> chunks;
        bool finished = false;
        QObject::connect(&recorder, &MicRecorder::audioChunk,
            [&chunks](const QByteArray& chunk) { chunks.append(chunk); });
        QObject::connect(&recorder, &MicRecorder::finished, [&finished] { finished = true; });
        runTask(recorder.start(std::nullopt));
        clock.advance(1000);
        EXPECT_TRUE(finished);
        // 8000 samples at 1600 to a chunk make five.
        ASSERT_EQ(chunks.size(), 5);
        EXPECT_EQ(chunks.front().size(), MicRecorder::kChunkBytes);
        // Converting piece by piece must match converting the file in one go, so nothing may be
        // lost or shifted where two chunks meet.
        EXPECT_EQ(chunks.join(), converted);
    }

    const struct {
        const char* name;
        QString path;
        const char* problem;
    } cases[] = {
        {"missing", dir.filePath("nowhere.wav"), "does not exist"},
        {"8-bit", writeFile(dir, "eight.wav", wavBytes(16000, 1, 8, {1, 2, 3})), "not 16-bit PCM"},
        {"float", writeFile(dir, "float.wav", wavBytes(16000, 1, 16, {1, 2}, 3)), "not 16-bit PCM"},
        {"not a WAV file", writeFile(dir, "text.wav", "hello"), "not a WAV file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made outside the try block: an unusable file does not stop the recorder from being
        // built, and the error comes from start().
        WavFileMicRecorder recorder(c.path, clock);
        try {
            runTask(recorder.start(std::nullopt));
            ADD_FAILURE() << "started";
        } catch (const MicRecorderError& error) {
            const QString message = QString::fromStdString(error.what());
            EXPECT_TRUE(message.contains(c.path)) << error.what();
            EXPECT_TRUE(message.contains(QLatin1String(c.problem))) << error.what();
        }
    }
}

// The setting the Audio tab writes: a recording, when one is set, is what the next recorder
// plays; cleared, the microphone is back and the key is gone.
TEST(MicRecorderFactory, ARecordingInTheSettingsPlaysInsteadOfTheMicrophone)
{
    ProviderContainer container;
    useFakeClock(container);
    setAudioInputFile(QStringLiteral("  /srv/rehearsal/sermon.wav "));
    EXPECT_EQ(audioInputFile(), "/srv/rehearsal/sermon.wav");
    // The file need not exist for this, since it is only opened on start. The factory returns the
    // base type, so a cast tells which recorder was made.
    const std::unique_ptr<MicRecorder> file = container.read(micRecorderFactoryProvider)();
    EXPECT_TRUE(dynamic_cast<WavFileMicRecorder*>(file.get()));
    setAudioInputFile(QString());
    EXPECT_FALSE(QSettings().contains(QLatin1String(kAudioInputFileKey)));
    // Read from the same container with no invalidation in between, so the changed setting must
    // reach the next recorder by itself.
    const std::unique_ptr<MicRecorder> mic = container.read(micRecorderFactoryProvider)();
    EXPECT_TRUE(dynamic_cast<QtMicRecorder*>(mic.get()));
}
