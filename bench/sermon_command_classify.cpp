// The command classifier reads every final transcript line against the installed versions.
// Measured on 20-word lines with 40 installed versions, most lines being no command at all (the
// slowest road: every rule is tried), and on lines that say a verse number in words. Goal: at
// most 200 µs per line.

#include "features/bibles/models/bible_version.h"
#include "scripture/sermon_command_classifier.h"
#include "support/bench_main.h"

#include <QList>
#include <QString>
#include <benchmark/benchmark.h>

namespace {

QList<BibleVersion> installedVersions()
{
    const char* const abbreviations[] = {"KJV", "NKJV", "NIV", "NIRV", "NLT", "TLB", "NASB", "ASV",
        "LSB", "ESV", "CEV", "GNT", "ERV", "NCV", "NLV", "GW", "MEV", "CSB", "HCSB", "RSV", "NRSV",
        "WEB", "NET", "EHV", "TPT", "MSG", "AMP", "AMPC", "NABRE", "DRA", "WYC", "GNV", "TYN",
        "CJB", "OJB", "YLT", "RVA", "LEB", "BSB", "DBY"};
    QList<BibleVersion> versions;
    for (const char* abbreviation : abbreviations) {
        BibleVersion version;
        version.abbreviation = QString::fromLatin1(abbreviation);
        versions.append(version);
    }
    return versions;
}

QString firstTwentyWords(const QString& text)
{
    return text.split(QLatin1Char(' ')).mid(0, 20).join(QLatin1Char(' '));
}

void BM_ClassifyTwentyWordLine(benchmark::State& state)
{
    QStringList lines {
        QStringLiteral("and when we come to understand that the love of god is not earned we "
                       "begin to rest in his grace today"),
        QStringLiteral("so many of us have been taught that we must work harder and harder but "
                       "the gospel tells a different story friends"),
        QStringLiteral("I remember when I first read this passage as a young man it changed "
                       "everything about how I saw my father"),
        QStringLiteral("let us now read it together from the new king james version on the "
                       "screen behind me if you would please"),
        QStringLiteral("what does propitiation mean it is a big word but it simply means that "
                       "the wrath was satisfied on the cross"),
    };
    for (QString& line : lines)
        line = firstTwentyWords(line);
    const QList<BibleVersion> versions = installedVersions();
    const SermonCommandClassifier classifier;
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(classifier.classify(lines[i], versions));
        i = (i + 1) % lines.size();
    }
    state.SetLabel("goal: <= 200 us per line");
}
BENCHMARK(BM_ClassifyTwentyWordLine)->Unit(benchmark::kMicrosecond);

// Lines that say "verse" and a number in words: the number is folded and the words before it are
// searched for a book or a chapter, which tells a reference read aloud from a command.
void BM_ClassifySpokenVerseLine(benchmark::State& state)
{
    const QStringList lines {
        QStringLiteral("and now church turn with me to first corinthians chapter thirteen verse "
                       "four through seven please"),
        QStringLiteral("go to verse one hundred and nineteen"),
        QStringLiteral("we read it together and then look at verse twenty eight where paul "
                       "says that all things work together"),
        QStringLiteral("psalm one hundred and nineteen verse one hundred and five thy word is a "
                       "lamp unto my feet"),
    };
    const QList<BibleVersion> versions = installedVersions();
    const SermonCommandClassifier classifier;
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(classifier.classify(lines[i], versions));
        i = (i + 1) % lines.size();
    }
    state.SetLabel("goal: <= 200 us per line");
}
BENCHMARK(BM_ClassifySpokenVerseLine)->Unit(benchmark::kMicrosecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
