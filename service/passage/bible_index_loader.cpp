#include "service/passage/bible_index_loader.h"

#include "service/passage/bible_index.h"
#include "service/sword/sword_library.h"

#include <QCoroFuture>
#include <QDebug>
#include <QElapsedTimer>
#include <QPromise>
#include <QThread>
#include <atomic>
#include <malloc.h>
#include <mutex>

namespace service {

struct BibleIndexLoader::Shared {
    QPromise<void> promise;
    QFuture<void> future = promise.future();
    std::atomic<bool> cancelled = false;
    std::atomic<BibleIndex*> index = nullptr;
};

BibleIndexLoader::BibleIndexLoader(const SwordLibrary& library, Gate gate, QObject* parent)
    : QObject(parent)
    , m_folder(library.folder())
    , m_gate(std::move(gate))
    , m_shared(std::make_shared<Shared>())
{
    m_shared->promise.start();
}

BibleIndexLoader::~BibleIndexLoader()
{
    if (!m_thread)
        return;
    m_shared->cancelled = true;
    m_thread->wait();
    delete m_thread;
}

namespace {

// glibc raises its thresholds as large blocks are freed, up to 32 MB for the blocks it maps of
// their own and 64 MB for the free top of a heap it keeps. After a build that has freed a few
// such blocks, the heaps of the threads that built the index keep tens of megabytes of free
// memory for good: malloc_trim gives back free blocks inside a heap, not its top. Fixed at
// glibc's own defaults, large blocks are mapped and given back as they are freed, and a heap
// top past 128 KB is given back too. Set for the process, once, before the first build.
void keepAllocatorThresholdsFixed()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    });
}

} // namespace

void BibleIndexLoader::start()
{
    if (m_thread)
        return;
    keepAllocatorThresholdsFixed();
    // libsword keeps a position per module, so the worker reads through a library of its own;
    // even loading the module list takes a while, so that happens there too.
    m_thread = QThread::create([shared = m_shared, folder = m_folder, gate = m_gate] {
        if (gate)
            gate();
        BibleIndex* index = nullptr;
        if (!shared->cancelled) {
            QElapsedTimer timer;
            timer.start();
            try {
                const SwordLibrary library(folder);
                index = BibleIndex::forLibrary(library, &shared->cancelled);
                if (index)
                    qInfo().noquote()
                        << QStringLiteral("orlinde-service: Bible index ready in %1 ms")
                               .arg(timer.elapsed());
            } catch (const BibleIndexCancelled&) {
            } catch (const std::exception& error) {
                qWarning().noquote()
                    << "orlinde-service: the Bible index could not be opened:" << error.what();
            }
            // Building goes through a hundred megabytes or so of short-lived strings and module
            // buffers, freed by now but kept by the allocator; the service runs for hours.
            malloc_trim(0);
        }
        shared->index = index;
        shared->promise.finish();
    });
    m_thread->setObjectName(QStringLiteral("bible-index"));
    m_thread->start(QThread::LowPriority);
}

QFuture<void> BibleIndexLoader::loaded()
{
    start();
    return m_shared->future;
}

bool BibleIndexLoader::isLoaded() const
{
    return m_shared->future.isFinished();
}

BibleIndex* BibleIndexLoader::index() const
{
    return isLoaded() ? m_shared->index.load() : nullptr;
}

QCoro::Task<BibleIndex*> BibleIndexLoader::waitForIndex(QPointer<BibleIndexLoader> loader)
{
    if (!loader)
        co_return nullptr;
    QFuture<void> loading = loader->loaded();
    co_await loading;
    co_return loader ? loader->index() : nullptr;
}

} // namespace service
