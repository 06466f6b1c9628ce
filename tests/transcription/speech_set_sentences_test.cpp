// The speech benchmark's sentences, written as the recogniser writes them, must each be heard as
// exactly what the set expects of it: the reference, the command, or nothing at all. A sentence
// that is both a reference and a command fails too, since the console would act on both.

#include "features/bibles/models/bible_version.h"
#include "scripture/sermon_command_classifier.h"
#include "scripture/spoken_reference_detector.h"
#include "support/fake_clock.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

struct SpeechSetSentence {
    QString id;
    QString sentence;
    QString expected;
};

QList<SpeechSetSentence> speechSetSentences(const char* path)
{
    QList<SpeechSetSentence> rows;
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() != 3) {
            ADD_FAILURE() << "not three columns: " << line.toStdString();
            continue;
        }
        rows.append({columns[0], columns[1], columns[2]});
    }
    return rows;
}

// The versions the set's spoken abbreviations assume.
QList<BibleVersion> speechSetVersions()
{
    QList<BibleVersion> versions;
    for (const char* abbreviation : {"KJV", "NIV", "ESV", "NKJV"}) {
        BibleVersion version;
        version.abbreviation = QString::fromLatin1(abbreviation);
        versions.append(version);
    }
    return versions;
}

QString speechSetReferenceKey(const SpokenRefResult& ref)
{
    QString key = QStringLiteral("ref:%1 %2").arg(ref.book).arg(ref.chapter);
    if (ref.verse)
        key += QStringLiteral(":%1").arg(*ref.verse);
    if (ref.verseEnd)
        key += QStringLiteral("-%1").arg(*ref.verseEnd);
    return key;
}

QString speechSetCommandKey(const SermonCommand& command)
{
    if (const auto* go = std::get_if<GotoVerseCommand>(&command))
        return QStringLiteral("cmd:goto:%1").arg(go->verse);
    if (const auto* define = std::get_if<DefineCommand>(&command))
        return QStringLiteral("cmd:define:") + define->word.toLower();
    if (const auto* translation = std::get_if<TranslationCommand>(&command))
        return QStringLiteral("cmd:translation:") + translation->abbreviation;
    if (std::holds_alternative<PreviousVerseCommand>(command))
        return QStringLiteral("cmd:previous");
    return QStringLiteral("cmd:next");
}

// What the console makes of the sentence heard as a final line with nothing said before it.
QString speechSetHeardAs(const QString& sentence, const QList<BibleVersion>& versions)
{
    FakeClock clock;
    SpokenReferenceDetector detector(clock);
    QStringList heard;
    if (const auto ref = detector.detect(sentence.split(QLatin1Char(' '), Qt::SkipEmptyParts)))
        heard.append(speechSetReferenceKey(*ref));
    if (const auto command = SermonCommandClassifier().classify(sentence, versions))
        heard.append(speechSetCommandKey(*command));
    return heard.isEmpty() ? QStringLiteral("none") : heard.join(QLatin1String(" + "));
}

TEST(SpeechSetSentences, EachIsHeardAsExactlyWhatTheSetExpects)
{
    // The tuning sermon and the held-out one.
    for (const char* path : {ORLINDE_SPEECH_SENTENCES, ORLINDE_HELD_OUT_SENTENCES}) {
        const QList<SpeechSetSentence> rows = speechSetSentences(path);
        ASSERT_FALSE(rows.isEmpty()) << "no sentences read from " << path;
        const QList<BibleVersion> versions = speechSetVersions();
        for (const SpeechSetSentence& row : rows) {
            EXPECT_EQ(
                speechSetHeardAs(row.sentence, versions).toStdString(), row.expected.toStdString())
                << row.id.toStdString() << ": " << row.sentence.toStdString();
        }
    }
}

} // namespace
