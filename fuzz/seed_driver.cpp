// Runs a fuzz target without libFuzzer: its seeds (the files and folders named on the command
// line), every seed cut short at a few lengths, and inputs made from the seeds by a fixed
// sequence of byte changes, so any compiler can build the targets and a test run exercises them.
// A target that finds a fault aborts, which fails the run.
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

QList<QByteArray> readSeeds(int argc, char** argv, bool* ok)
{
    QList<QByteArray> seeds;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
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

QByteArray changed(QByteArray input, QRandomGenerator& random)
{
    const int changes = 1 + int(random.bounded(4));
    for (int i = 0; i < changes; ++i) {
        const qsizetype at = input.isEmpty() ? 0 : qsizetype(random.bounded(int(input.size())));
        switch (random.bounded(4)) {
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
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    bool ok = true;
    const QList<QByteArray> seeds = readSeeds(argc, argv, &ok);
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
            runInput(changed(seed, random));
    }
    for (int i = 0; i < kMadeUpInputs; ++i, ++runs) {
        QByteArray input(qsizetype(random.bounded(512)), Qt::Uninitialized);
        for (char& byte : input)
            byte = char(random.bounded(256));
        runInput(input);
    }
    std::printf("%lld inputs from %lld seeds ran clean\n", runs, qlonglong(seeds.size()));
    return ok ? 0 : 1;
}
