#pragma once

#include "platform/time/clock.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

struct BibleSearchProgress {
    int filesScanned = 0;
    int matches = 0;
    friend bool operator==(const BibleSearchProgress&, const BibleSearchProgress&) = default;
};

struct BibleSearchCandidate {
    QString path;
    int hits = 0;
    friend bool operator==(const BibleSearchCandidate&, const BibleSearchCandidate&) = default;
};

// The plain files directly inside `folder` (no folders, no symbolic links), as sorted full paths.
// Blocking; throws std::runtime_error with the system's reason when the folder cannot be listed.
QStringList listPlainFiles(const QString& folder);

// The search was cancelled before it reached its end.
class BibleSearchCancelled : public std::runtime_error {
public:
    BibleSearchCancelled()
        : std::runtime_error("Bible folder search cancelled")
    { }
};

// Finds the folders that hold EasyWorship Bibles by walking the search roots in full, pruned by
// hidden names and a list of system and cache folders, never following symbolic links. The walk
// runs on Qt's thread pool; progress reaches the caller on its own loop.
class BibleSourceSearch {
public:
    using ProgressCallback = std::function<void(const BibleSearchProgress&)>;

    // The clock paces the progress reports; the walking thread reads it, so it must outlive
    // every walk and answer steadyMs() from any thread (the system clock does).
    explicit BibleSourceSearch(QStringList roots = searchRoots(), Clock& clock = systemClock());
    ~BibleSourceSearch();
    BibleSourceSearch(const BibleSourceSearch&) = delete;
    BibleSourceSearch& operator=(const BibleSourceSearch&) = delete;

    // Folders with their numbers of hits, most hits first. Progress comes at most every 200 ms
    // while files are seen, and once more at the end. Throws BibleSearchCancelled after cancel().
    QCoro::Task<QList<BibleSearchCandidate>> findEwbCandidates(ProgressCallback onProgress);

    // Makes a running walk stop at its next entry; callable from any thread.
    void cancel();

    // The configured roots, in order (shared with the song library search).
    static QStringList searchRoots();
    // Whether an entry with this name is passed over.
    static bool isSkippedName(const QString& name);
    // The part of a path after the last "/".
    static QString basename(const QString& path);

    struct WalkState {
        int filesScanned = 0;
        qint64 lastReportMs = 0;
    };
    using HitMap = QHash<QString, int>;
    // What one walk needs; owned by the walking thread, so the search object may go first.
    struct WalkContext {
        const Clock* clock;
        std::shared_ptr<std::atomic_bool> cancelled;
        std::function<void(const BibleSearchProgress&)> report;
    };

    // The blocking walk of one folder and the progress throttle (internal).
    static void walk(
        const WalkContext& context, const QString& folder, HitMap& hits, WalkState& state);
    static void maybeReport(const WalkContext& context, WalkState& state, const HitMap& hits);

private:
    QStringList m_roots;
    Clock& m_clock;
    std::shared_ptr<std::atomic_bool> m_cancelled;
};
