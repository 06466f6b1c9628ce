// Runs a fuzz target without libFuzzer: its seeds (the files and folders named on the command
// line), every seed cut short at a few lengths, and inputs made from the seeds by a fixed
// sequence of byte changes, so any compiler can build the targets and a test run exercises them.
// A target that finds a fault aborts, which fails the run. "-dict=<file>" names a dictionary in
// libFuzzer's format, whose words the changes also insert.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kChangedCopiesPerSeed = 500;
constexpr int kMadeUpInputs = 2000;

void runInput(const QByteArray& input)
{
    // A copy of its own, so reading past the end is caught by tools that watch the heap.
    const QByteArray copy(input.constData(), input.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(copy.constData()), size_t(copy.size()));
}

// One entry of a libFuzzer dictionary: `name="value"` or `"value"`, the value with \\, \" and
// \xHH escapes. Nothing when the line holds none.
std::optional<QByteArray> dictionaryWord(const QByteArray& line)
{
    const QByteArray entry = line.trimmed();
    const qsizetype open = entry.indexOf('"');
    if (open < 0 || entry.size() - open < 2 || !entry.endsWith('"'))
        return std::nullopt;
    const QByteArray quoted = entry.mid(open + 1, entry.size() - open - 2);
    QByteArray word;
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\') {
            word.append(quoted[i]);
        } else if (i + 1 < quoted.size() && (quoted[i + 1] == '\\' || quoted[i + 1] == '"')) {
            word.append(quoted[++i]);
        } else if (i + 3 < quoted.size() && quoted[i + 1] == 'x') {
            bool hex = false;
            word.append(char(quoted.mid(i + 2, 2).toInt(&hex, 16)));
            if (!hex)
                return std::nullopt;
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return word;
}

QList<QByteArray> readDictionary(const QString& path, bool* ok)
{
    QList<QByteArray> words;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the dictionary %s\n", qPrintable(path));
        *ok = false;
        return words;
    }
    int number = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        ++number;
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        if (const std::optional<QByteArray> word = dictionaryWord(line)) {
            words.append(*word);
        } else {
            std::fprintf(stderr, "%s:%d: not a dictionary entry\n", qPrintable(path), number);
            *ok = false;
        }
    }
    return words;
}

QList<QByteArray> readSeeds(int argc, char** argv, QList<QByteArray>* dictionary, bool* ok)
{
    QList<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (path.startsWith(QLatin1String("-dict="))) {
            dictionary->append(readDictionary(path.mid(6), ok));
            continue;
        }
        QStringList files;
        if (QFileInfo(path).isDir()) {
            QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next());
            files.sort();
        } else {
            files.append(path);
        }
        for (const QString& name : files) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read the seed %s\n", qPrintable(name));
                *ok = false;
                continue;
            }
            seeds.append(file.readAll());
        }
    }
    return seeds;
}

QByteArray changed(QByteArray input, const QList<QByteArray>& dictionary, QRandomGenerator& random)
{
    const int changes = 1 + int(random.bounded(4));
    for (int i = 0; i < changes; ++i) {
        const qsizetype at = input.isEmpty() ? 0 : qsizetype(random.bounded(int(input.size())));
        switch (random.bounded(dictionary.isEmpty() ? 4 : 5)) {
        case 0:
            if (!input.isEmpty())
                input[at] = char(input[at] ^ char(1 << random.bounded(8)));
            break;
        case 1:
            input.insert(at, char(random.bounded(256)));
            break;
        case 2:
            input.remove(at, 1 + qsizetype(random.bounded(8)));
            break;
        default: {
            // A piece of the input again: repeated structures find limits.
            const qsizetype from
                = input.isEmpty() ? 0 : qsizetype(random.bounded(int(input.size())));
            input.insert(at, input.mid(from, 1 + qsizetype(random.bounded(32))));
            break;
        }
        case 4:
            input.insert(at, dictionary.at(qsizetype(random.bounded(int(dictionary.size())))));
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    bool ok = true;
    QList<QByteArray> dictionary;
    const QList<QByteArray> seeds = readSeeds(argc, argv, &dictionary, &ok);
    QRandomGenerator random(20261216);
    qint64 runs = 0;
    runInput({});
    ++runs;
    for (const QByteArray& seed : seeds) {
        runInput(seed);
        ++runs;
        for (const qsizetype length :
            {qsizetype(1), qsizetype(2), seed.size() / 2, seed.size() - 1}) {
            if (length > 0 && length < seed.size()) {
                runInput(seed.left(length));
                ++runs;
            }
        }
        for (int i = 0; i < kChangedCopiesPerSeed; ++i, ++runs)
            runInput(changed(seed, dictionary, random));
    }
    for (int i = 0; i < kMadeUpInputs; ++i, ++runs) {
        QByteArray input(qsizetype(random.bounded(512)), Qt::Uninitialized);
        for (char& byte : input)
            byte = char(random.bounded(256));
        runInput(input);
    }
    if (dictionary.isEmpty())
        std::printf("%lld inputs from %lld seeds ran clean\n", runs, qlonglong(seeds.size()));
    else
        std::printf("%lld inputs from %lld seeds and %lld dictionary words ran clean\n", runs,
            qlonglong(seeds.size()), qlonglong(dictionary.size()));
    return ok ? 0 : 1;
}
