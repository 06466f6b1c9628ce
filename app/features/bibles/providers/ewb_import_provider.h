#pragma once

#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

class BibleSourceSearch;

// The diagnostics of one sync run, sent as the error of the run's "bibles-002" report.
class BibleSyncDiagnostic : public std::runtime_error {
public:
    explicit BibleSyncDiagnostic(const QString& text);
};

enum class EwbImportPhase { idle, scanning, diff, importing, success, fail };

struct EwbImportFailure {
    QString error; // cut to 120 characters and "…"
    QString file; // the file's name
    friend bool operator==(const EwbImportFailure&, const EwbImportFailure&) = default;
};

// Where the EasyWorship Bible sync stands, for the console's sync control. Replaced as a whole.
struct EwbImportStatus {
    EwbImportPhase phase = EwbImportPhase::idle;
    std::optional<QString> message;
    int importedCount = 0;
    int verseCount = 0;
    QList<EwbImportFailure> failures;
    // Local time at which a run ended; set on a run's final success or fail only.
    std::optional<QDateTime> finishedAt;
    friend bool operator==(const EwbImportStatus&, const EwbImportStatus&) = default;
};

// Brings the Bibles EasyWorship keeps on this computer into the Bible database: finds their
// folders (EasyWorship's own, the one remembered from the last search, or a search of the
// disks), gathers the .ewb files and those inside zip archives, leaves out what the service
// already offers or was imported before, imports the rest and reports each run's diagnostics
// as "bibles-002". One run at a time; a second request during a run is dropped.
class EwbImportNotifier : public Notifier<EwbImportStatus> {
    Q_OBJECT
public:
    explicit EwbImportNotifier(Ref& ref);
    ~EwbImportNotifier() override;

    // Imports the new Bibles, keeping those imported before.
    QCoro::Task<void> runSync();
    // Searches the disks, deletes every EasyWorship version and imports all found files again.
    QCoro::Task<void> runOverride();
    // Counts the new Bibles in the fast folders and shows them as `diff`; runs once by itself
    // right after creation.
    QCoro::Task<void> peekStatus();

    // "1,234,567"; the song import formats its counts the same way.
    static QString formatThousands(qint64 number);
    static QString basename(const QString& path);
    // Inside EasyWorship's own folders (by name).
    static bool isEwTreePath(const QString& path);
    // The folder exists and lists an .ewb file (or, in EasyWorship's folders, a .zip) directly.
    // Throws when the folder exists but cannot be listed.
    static QCoro::Task<bool> dirHasEwb(QString path);
    // The diagnostics as sent: the last 3,500 characters behind "[clipped]…" when longer.
    static QString clipDiagnostics(const QString& text);

    struct Run;

private:
    QCoro::Task<void> runImport(bool forceBroad, bool wipeBeforeImport = false);
    QCoro::Task<void> runImportInner(std::shared_ptr<Run> run);
    QCoro::Task<QStringList> resolveDirectories(std::shared_ptr<Run> run);
    // The steps of a run after the folders are known, in order. Each ends the run (by throwing)
    // at its next wait once the notifier is disposed.
    struct FoundFiles;
    struct SortedBibles;
    struct ImportOutcome;
    static QCoro::Task<FoundFiles> gatherBibleFiles(std::shared_ptr<Run> run, QStringList folders);
    static QCoro::Task<QStringList> extractArchives(std::shared_ptr<Run> run, FoundFiles found);
    static QCoro::Task<SortedBibles> sortBibles(std::shared_ptr<Run> run, QStringList bibles);
    static QCoro::Task<ImportOutcome> importChosen(std::shared_ptr<Run> run, SortedBibles sorted);
    static void finishWithSummary(Run& run, const SortedBibles& sorted, ImportOutcome outcome);
    static void sendDiag(const Run& run);
    // Not yet destroyed and not disposed either: a disposed notifier may outlive its disposal.
    static bool isLive(const QPointer<EwbImportNotifier>& notifier);
    void setStatus(EwbImportStatus status) { setState(std::move(status)); }

    bool m_running = false;
    bool m_disposed = false;
    std::shared_ptr<BibleSourceSearch> m_search;
};

extern const NotifierProvider<EwbImportNotifier> ewbImportProvider;
