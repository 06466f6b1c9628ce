#include "service/stt/pocketsphinx_stream.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>

namespace {

constexpr int kRate = 16000;
constexpr auto kSentence = "turn with me to john chapter three verse sixteen";

bool voiceMissing()
{
    return !service::PocketSphinxStream::isAvailable()
        || QStandardPaths::findExecutable(QStringLiteral("text2wave")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()
        || !QFile::exists(QStringLiteral("/usr/share/festival/voices/us/cmu_us_slt_arctic_hts"));
}

// The sentence in Festival's natural voice, 16 kHz mono, at a speaking level (RMS -20 dBFS).
QList<qint16> spoken(const QString& sentence)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("said.txt");
    const QString wav = dir.filePath("said.wav");
    const QString raw = dir.filePath("said.raw");
    QFile file(text);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(sentence.toUtf8() + '\n');
    file.close();
    const auto run = [](const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    };
    if (!run("text2wave", {"-eval", "(voice_cmu_us_slt_arctic_hts)", "-o", wav, text})
        || !run("sox",
            {"-D", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                raw}))
        return {};
    QFile audio(raw);
    if (!audio.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = audio.readAll();
    QList<qint16> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * 2);
    double power = 0;
    for (const qint16 sample : samples)
        power += double(sample) * sample;
    const double gain = 3276.8 / std::sqrt(power / double(std::max<qsizetype>(1, samples.size())));
    for (qint16& sample : samples)
        sample = qint16(std::clamp(std::lround(sample * gain), -32768L, 32767L));
    return samples;
}

enum class Floor { dither, white, room };

// The speech after `leadSecs` and before 1.5 s of the floor, the floor under all of it: a step
// of dither (what sox leaves in a pause, about -90 dBFS), white noise, or a room's hum (pink
// noise, its power falling with the pitch), at `noiseDbfs`.
QByteArray onFloor(
    const QList<qint16>& speech, double leadSecs, Floor floor, double noiseDbfs = -90.0)
{
    const qsizetype lead = qsizetype(leadSecs * kRate);
    QList<qint16> clip(lead + speech.size() + kRate * 3 / 2, 0);
    std::copy(speech.begin(), speech.end(), clip.begin() + lead);
    quint32 state = 12345;
    const auto uniform = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / double(std::numeric_limits<quint32>::max()) - 0.5;
    };
    QList<double> noise(clip.size());
    double b0 = 0, b1 = 0, b2 = 0;
    for (double& value : noise) {
        const double white = uniform() + uniform() + uniform() + uniform();
        if (floor == Floor::room) {
            b0 = 0.99765 * b0 + white * 0.0990460;
            b1 = 0.96300 * b1 + white * 0.2965164;
            b2 = 0.57000 * b2 + white * 1.0526913;
            value = b0 + b1 + b2 + white * 0.1848;
        } else {
            value = floor == Floor::white ? white : uniform() + uniform();
        }
    }
    double power = 0;
    for (const double value : noise)
        power += value * value;
    const double gain = floor == Floor::dither
        ? 1.0
        : 32768.0 * std::pow(10.0, noiseDbfs / 20.0) / std::sqrt(power / double(noise.size()));
    for (qsizetype i = 0; i < clip.size(); ++i)
        clip[i] = qint16(std::clamp(std::lround(clip[i] + noise[i] * gain), -32768L, 32767L));
    return QByteArray(reinterpret_cast<const char*>(clip.constData()), clip.size() * 2);
}

// The finals of a clip streamed in 100 ms pieces, as the service sends them.
QList<QJsonObject> finalsOf(const QByteArray& audio)
{
    QList<QJsonObject> finals;
    bool closed = false;
    service::SttStream::Outlet outlet {
        .sendJson =
            [&](const QJsonObject& frame) {
                if (frame["is_final"].toBool())
                    finals.append(frame);
            },
        .sendText = [](const QString&) {},
        .close = [&](int, const QString&) { closed = true; },
        .abort = [&] { closed = true; },
    };
    service::PocketSphinxStream stream({}, std::move(outlet));
    for (qsizetype at = 0; at < audio.size(); at += 3200)
        stream.audio(audio.mid(at, 3200));
    stream.closeStream();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 120000));
    return finals;
}

QString heard(const QList<QJsonObject>& finals)
{
    QStringList text;
    for (const QJsonObject& frame : finals)
        text.append(frame["channel"]["alternatives"][0]["transcript"].toString());
    return text.join(' ');
}

} // namespace

// A gated desk feed between sentences is all but digital silence, a room's microphone hears
// its hum: the words at a sentence's edges ("turn", "sixteen") are heard on both. (The room's hum
// starting with the stream may be heard as a word of its own before them.)
TEST(SttFrontEnd, NearSilentAndNoisyInputAreHeardWordForWord)
{
    if (voiceMissing())
        GTEST_SKIP() << "needs PocketSphinx, Festival with festvox-us-slt-hts and sox";
    const QList<qint16> speech = spoken(kSentence);
    ASSERT_FALSE(speech.isEmpty());
    const struct {
        const char* name;
        Floor floor;
        double noiseDbfs;
    } cases[] = {
        {"dither only", Floor::dither, -90.0},
        {"a room at -40 dBFS", Floor::room, -40.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString words = heard(finalsOf(onFloor(speech, 1.0, c.floor, c.noiseDbfs)));
        if (c.floor == Floor::dither)
            EXPECT_EQ(words, kSentence);
        else
            EXPECT_TRUE(words.endsWith(kSentence)) << words.toStdString();
    }
}

// Each word of a final lies where it was said: after the one before it, and together the words
// span the speech, in the first sentence of a clip and in a second one after a pause.
TEST(SttFrontEnd, WordsOfAFinalCarryTheirOwnTimes)
{
    if (voiceMissing())
        GTEST_SKIP() << "needs PocketSphinx, Festival with festvox-us-slt-hts and sox";
    const QList<qint16> sentence = spoken(kSentence);
    ASSERT_FALSE(sentence.isEmpty());
    // The synthesised speech starts and ends with a little silence of its own.
    qsizetype first = 0;
    while (first < sentence.size() && std::abs(sentence[first]) < 300)
        ++first;
    qsizetype last = sentence.size() - 1;
    while (last > first && std::abs(sentence[last]) < 300)
        --last;
    const double lead = 1.0;
    const double pause = 2.0;
    QList<qint16> twice = sentence;
    twice.append(QList<qint16>(qsizetype(pause * kRate), 0));
    twice.append(sentence);
    const QList<QJsonObject> finals = finalsOf(onFloor(twice, lead, Floor::dither));
    ASSERT_EQ(finals.size(), 2) << heard(finals).toStdString();
    for (qsizetype f = 0; f < 2; ++f) {
        SCOPED_TRACE(f == 0 ? "first sentence" : "second sentence");
        const double offset = lead + double(f) * (double(sentence.size()) / kRate + pause);
        const QJsonArray words = finals[f]["channel"]["alternatives"][0]["words"].toArray();
        ASSERT_GE(words.size(), 8);
        for (qsizetype i = 1; i < words.size(); ++i) {
            SCOPED_TRACE(words[i]["word"].toString().toStdString());
            EXPECT_GT(words[i]["start"].toDouble(), words[i - 1]["start"].toDouble());
            EXPECT_GE(words[i]["start"].toDouble() + 1e-9, words[i - 1]["end"].toDouble());
        }
        EXPECT_NEAR(words.first()["start"].toDouble(), offset + double(first) / kRate, 0.25);
        EXPECT_NEAR(words.last()["end"].toDouble(), offset + double(last) / kRate, 0.25);
    }
}
