// Reconciling a media folder: the first pass over 1,000 files, which fingerprints and registers
// every file (goal: under 1 s), and a pass over an unchanged folder of 10,000 files (goal: under
// 50 ms, with no file content read: "rchar_per_pass" stays at a few KiB of database reads).

#include "features/media/data/media_db.h"
#include "features/media/data/media_repository.h"
#include "features/media/services/media_reconciler.h"
#include "platform/time/clock.h"
#include "support/bench_main.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kFiles = 1000;
// Larger than the two 64 KiB samples, so every fingerprint reads its full 128 KiB.
constexpr qint64 kFileBytes = 140'000;
// An unchanged folder reads no file, so its files can be small.
constexpr int kUnchangedFiles = 10'000;
constexpr qint64 kUnchangedFileBytes = 4096;

// Bytes this process has read through read() and its kin so far.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return 0;
}

class MediaFolderFixture {
public:
    MediaFolderFixture(int files, qint64 fileBytes)
    {
        QDir().mkpath(folder());
        QByteArray bytes(fileBytes, Qt::Uninitialized);
        for (int i = 0; i < files; ++i) {
            for (qint64 at = 0; at < fileBytes; at += 4096)
                bytes[at] = char(i + at / 4096);
            bytes[fileBytes - 1] = char(i);
            QFile file(QDir(folder()).filePath(QStringLiteral("clip %1.%2")
                                                   .arg(i, 4, 10, QChar(u'0'))
                                                   .arg(i % 3 ? "mp4" : "png")));
            file.open(QIODevice::WriteOnly);
            // A distinct head per file, so no two rows share a fingerprint.
            file.write(QByteArray::number(i).leftJustified(16, ' '));
            file.write(bytes.constData() + 16, fileBytes - 16);
        }
    }
    QString folder() const { return m_dir.filePath(QStringLiteral("Media")); }
    QString freshDbPath() { return m_dir.filePath(QStringLiteral("media-%1.db").arg(++m_dbs)); }

private:
    QTemporaryDir m_dir;
    int m_dbs = 0;
};

MediaFolderFixture& fixture()
{
    static MediaFolderFixture made(kFiles, kFileBytes);
    return made;
}

MediaFolderFixture& unchangedFixture()
{
    static MediaFolderFixture made(kUnchangedFiles, kUnchangedFileBytes);
    return made;
}

ReconcileResult reconcileOnce(MediaReconciler& reconciler, const QString& folder)
{
    return QCoro::waitFor(reconciler.reconcile(folder));
}

void BM_ReconcileFirstPass(benchmark::State& state)
{
    MediaFolderFixture& files = fixture();
    // Counts the (small) set-up of each iteration too.
    ProcessCpuPerIteration cpu(state);
    for (auto _ : state) {
        state.PauseTiming();
        auto location = std::make_unique<MediaDb::Location>(files.freshDbPath());
        MediaRepository repository;
        QCoro::waitFor(repository.getAll()); // the open is not part of the pass
        MediaReconciler reconciler(repository, systemClock());
        state.ResumeTiming();
        const ReconcileResult result = reconcileOnce(reconciler, files.folder());
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        if (result.items.size() != kFiles)
            state.SkipWithError("not every file was registered");
        location.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReconcileFirstPass)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReconcileUnchanged(benchmark::State& state)
{
    MediaFolderFixture& files = unchangedFixture();
    MediaDb::Location location(files.freshDbPath());
    MediaRepository repository;
    MediaReconciler reconciler(repository, systemClock());
    reconcileOnce(reconciler, files.folder());
    const qint64 readBefore = bytesReadSoFar();
    {
        ProcessCpuPerIteration cpu(state);
        for (auto _ : state) {
            const ReconcileResult result = reconcileOnce(reconciler, files.folder());
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["rchar_per_pass"] = benchmark::Counter(
        double(bytesReadSoFar() - readBefore) / double(std::max<qint64>(1, state.iterations())));
    state.SetLabel(
        QStringLiteral("%1 files; goal: under 50 ms").arg(kUnchangedFiles).toStdString());
}
BENCHMARK(BM_ReconcileUnchanged)->Unit(benchmark::kMillisecond);

} // namespace

ORLINDE_BENCHMARK_MAIN()
