#include "service/stt/pocketsphinx_stream.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The recogniser hears the same audio the same way however it arrives: a busy machine delivers
// a microphone's audio in bursts, an idle one in the pieces it was sent in.
namespace {

bool runSpeechTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Two sentences and a reference from Festival's natural voice, with the pauses a preacher
// leaves between them, as 16-bit 16 kHz mono: several utterances, so that where one ends
// counts too.
QByteArray sermonPassageAudio(const QString& folder)
{
    QStringList pieces;
    const QStringList sentences {QStringLiteral("good morning church"),
        QStringLiteral("turn with me to john chapter three verse sixteen"),
        QStringLiteral("for god so loved the world")};
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const QString text = QDir(folder).filePath(QStringLiteral("said%1.txt").arg(i));
        const QString wav = QDir(folder).filePath(QStringLiteral("said%1.wav").arg(i));
        QFile file(text);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(sentences[i].toUtf8() + '\n');
        file.close();
        if (!runSpeechTool(QStringLiteral("text2wave"),
                {QStringLiteral("-eval"), QStringLiteral("(voice_cmu_us_slt_arctic_hts)"),
                    QStringLiteral("-o"), wav, text}))
            return {};
        pieces.append(wav);
    }
    const QString raw = QDir(folder).filePath(QStringLiteral("passage.raw"));
    // 0.4 s before, 0.7 s between the sentences (long enough to end each utterance), 1 s after,
    // without random dither, so the passage is the same on every run; sox splices the padded
    // files one after another.
    QStringList padded;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString out = QDir(folder).filePath(QStringLiteral("padded%1.wav").arg(i));
        if (!runSpeechTool(QStringLiteral("sox"),
                {QStringLiteral("-D"), pieces[i], QStringLiteral("-r"), QStringLiteral("16000"),
                    QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                    QStringLiteral("16"), out, QStringLiteral("pad"),
                    i == 0 ? QStringLiteral("0.4") : QStringLiteral("0"),
                    i + 1 == pieces.size() ? QStringLiteral("1") : QStringLiteral("0.7")}))
            return {};
        padded.append(out);
    }
    QStringList splice = padded;
    splice += {QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-t"),
        QStringLiteral("raw"), raw};
    if (!runSpeechTool(QStringLiteral("sox"), splice))
        return {};
    QFile audio(raw);
    return audio.open(QIODevice::ReadOnly) ? audio.readAll() : QByteArray();
}

// Every frame the recogniser sends for the audio cut into pieces of `pieceBytes` (0: all of it
// at once), up to the Metadata frame of its close.
QList<QJsonObject> recogniserFramesFor(const QByteArray& audio, qsizetype pieceBytes)
{
    QList<QJsonObject> frames;
    bool closed = false;
    service::SttStream::Outlet outlet {
        .sendJson = [&frames](const QJsonObject& frame) { frames.append(frame); },
        .sendText = [](const QString&) {},
        .close = [&closed](int, const QString&) { closed = true; },
        .abort = [&closed] { closed = true; },
    };
    service::PocketSphinxStream stream({}, outlet);
    const qsizetype step = pieceBytes > 0 ? pieceBytes : audio.size();
    for (qsizetype at = 0; at < audio.size(); at += step)
        stream.audio(audio.mid(at, step));
    stream.closeStream();
    EXPECT_TRUE(waitUntil([&closed] { return closed; }, 300000));
    return frames;
}

QList<QJsonObject> finalsAmong(const QList<QJsonObject>& frames)
{
    QList<QJsonObject> finals;
    for (const QJsonObject& frame : frames) {
        if (frame.value(QStringLiteral("is_final")).toBool())
            finals.append(frame);
    }
    return finals;
}

QString finalsText(const QList<QJsonObject>& finals)
{
    QStringList lines;
    for (const QJsonObject& frame : finals)
        lines.append(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// One passage sent in 20 ms, 100 ms and 1 s pieces, in pieces of no round length, and all at
// once: the same finals every time, word for word, with the same times and confidences.
TEST(SttArrival, TheSameAudioGivesTheSameFinalsHoweverItArrives)
{
    if (!service::PocketSphinxStream::isAvailable()
        || QStandardPaths::findExecutable(QStringLiteral("text2wave")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty()
        || !QFileInfo::exists(
            QStringLiteral("/usr/share/festival/voices/us/cmu_us_slt_arctic_hts")))
        GTEST_SKIP() << "needs PocketSphinx, Festival with festvox-us-slt-hts and sox "
                        "(scripts/setup installs them)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray audio = sermonPassageAudio(dir.path());
    ASSERT_FALSE(audio.isEmpty()) << "the passage could not be synthesised";

    const QList<QJsonObject> reference = finalsAmong(recogniserFramesFor(audio, 3200));
    const QString heard = [&] {
        QStringList words;
        for (const QJsonObject& frame : reference)
            words.append(frame["channel"]["alternatives"][0]["transcript"].toString());
        return words.join(QLatin1Char(' '));
    }();
    // The recogniser hears this voice well: the reference is there to be compared at all.
    EXPECT_TRUE(heard.contains(QLatin1String("john chapter three verse sixteen")))
        << heard.toStdString();
    EXPECT_GE(reference.size(), 2) << "the pauses did not end the utterances";

    const struct {
        const char* name;
        qsizetype pieceBytes;
    } patterns[] = {
        {"20 ms pieces", 640},
        {"1 s pieces", 32000},
        {"pieces of 77.3 ms", 2474},
        {"all at once", 0},
    };
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.name);
        const QList<QJsonObject> finals
            = finalsAmong(recogniserFramesFor(audio, pattern.pieceBytes));
        EXPECT_EQ(finalsText(finals).toStdString(), finalsText(reference).toStdString());
    }
}
