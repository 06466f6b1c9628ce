/*
 * Finds Bible files that EasyWorship keeps on disk and imports the new ones, publishing progress
 * as one replaceable status value. A run passes through stages, each awaiting the one before:
 * resolve folders, gather files, unpack archives, sort by abbreviation, import one by one,
 * summarise. A Run object shared by the stages carries the options, the diagnostic lines and the
 * temporary folder. File work is awaited, so the notifier can be disposed at those points; the
 * stages check for this before they touch it again, and NotifierGone unwinds the run quietly. A
 * lighter peek, started once after creation, only counts new files and gives way to a run.
 */
#include "ewb_import_provider.h"

#include "core/async/async.h"
#include "core/log/debug_log.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/app_error_handler.h"
#include "features/bibles/data/local_bibles_repository.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/services/bible_import_settings.h"
#include "features/bibles/services/bible_source_search.h"
#include "features/bibles/services/bibles_error_reporter.h"
#include "features/bibles/services/ewb_importer.h"
#include "features/bibles/services/ewb_zip_extractor.h"
#include "platform/async/off_loop.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

namespace {

constexpr QChar kEllipsis(0x2026);
// Counted in QString characters, without the "[clipped]…" prefix that clipDiagnostics puts in
// front.
constexpr int kDiagnosticsLimit = 3500;

// The notifier was disposed while a run was waiting: the run ends without a word.
struct NotifierGone { };

// The ellipsis comes on top of the limit: with a limit of 120, a text of 121 characters becomes
// 120 plus "…", and one of 120 stays as it is.
QString shortened(const QString& text, qsizetype limit)
{
    return text.size() > limit ? text.left(limit) + kEllipsis : text;
}

void ewbDebugLine(const QString& message)
{
    qDebug().noquote() << QLatin1String(LogArea::bibles) + message;
}

// Builds a status from scratch, so counts, failures and finishedAt from an earlier status fall
// back to their defaults and never leak into the next one.
EwbImportStatus status(EwbImportPhase phase, std::optional<QString> message)
{
    EwbImportStatus s;
    s.phase = phase;
    s.message = std::move(message);
    return s;
}

// Used for the endings of a run only; progress and peek statuses go through status() and leave
// finishedAt unset.
EwbImportStatus finished(EwbImportPhase phase, QString message)
{
    EwbImportStatus s = status(phase, std::move(message));
    s.finishedAt = QDateTime::currentDateTime();
    return s;
}

// The folder is taken by value because a coroutine's reference parameter could dangle once the
// caller moves on; the copy lives in the coroutine's frame.
QCoro::Task<QStringList> listFiles(QString folder)
{
    auto listing = offLoop([folder] { return listPlainFiles(folder); });
    co_return co_await std::move(listing);
}

QCoro::Task<bool> isFolder(QString path)
{
    auto check = offLoop([path] { return QFileInfo(path).isDir(); });
    co_return co_await std::move(check);
}

// Abbreviations the service offers; none when its list cannot be had.
QCoro::Task<QSet<QString>> cloudAbbreviations(SharedFuture<BibleVersionList> cloud, bool logFailure)
{
    // Filled only after the list has arrived, so a failed load returns an empty set and the caller
    // goes on as if the service offered nothing. A file the service does have can then count as
    // new.
    QSet<QString> abbreviations;
    try {
        const BibleVersionList versions = co_await cloud.result();
        for (const BibleVersion& v : versions)
            abbreviations.insert(v.abbreviation);
    } catch (...) {
        // The peek passes false and stays quiet about a failed list; a run passes true.
        if (logFailure)
            ewbDebugLine(QStringLiteral("cloud peek failed (degraded): %1")
                             .arg(errorText(std::current_exception())));
    }
    co_return abbreviations;
}

// Versions from other sources are left out, so a stored version with the same abbreviation but
// another source does not stop an EasyWorship file from being imported.
QSet<QString> easyWorshipAbbreviations(const BibleVersionList& versions)
{
    QSet<QString> abbreviations;
    for (const BibleVersion& v : versions) {
        if (v.source == BibleVersionSource::easyworship)
            abbreviations.insert(v.abbreviation);
    }
    return abbreviations;
}

} // namespace

// State of one run, held by shared_ptr and passed by value to each stage, so it outlives every
// wait even when the notifier does not.
struct EwbImportNotifier::Run {
    // Becomes null by itself when the notifier is destroyed; a raw pointer would dangle across a
    // wait.
    QPointer<EwbImportNotifier> self;
    bool forceBroad = false;
    bool wipeBeforeImport = false;
    // One entry per step, joined with line breaks when sent. The stages append as they go, so a
    // run that breaks off still shows how far it came.
    QStringList diag;
    // Read from the provider when the run starts, so sendDiag needs no notifier. It may be empty,
    // in which case nothing is sent.
    BiblesErrorReporter report;
    // Set only when there are archives to unpack. It must live until the import has ended, because
    // the chosen files may lie inside it.
    std::unique_ptr<QTemporaryDir> tempDir;

    // Every step of a run starts here: once the notifier is disposed, the run ends at its next
    // step instead of importing on beside the notifier that replaced it.
    EwbImportNotifier& alive() const
    {
        if (!isLive(self))
            throw NotifierGone();
        return *self;
    }
};

const NotifierProvider<EwbImportNotifier> ewbImportProvider {
    "ewbImportProvider", [](Ref& ref) { return std::make_unique<EwbImportNotifier>(ref); }};

EwbImportNotifier::EwbImportNotifier(Ref& ref)
    : Notifier(ref, EwbImportStatus {})
{
    // The flag is set before the search is cancelled, so whatever the cancelling wakes up already
    // sees a dead notifier. The cancelled walk ends in BibleSearchCancelled, which
    // resolveDirectories turns into NotifierGone.
    ref.onDispose([this] {
        m_disposed = true;
        if (m_search)
            m_search->cancel();
    });
    // The peek waits for the turn of the loop after creation, so whoever created the notifier
    // can start a run first.
    QTimer::singleShot(0, this, [this] {
        // The lambda captures nothing and gets the pointer as a parameter: parameters are kept in
        // the coroutine's frame, while captures would vanish with the temporary lambda at the
        // first suspension.
        launch(
            [](QPointer<EwbImportNotifier> self) -> QCoro::Task<void> {
                if (!isLive(self))
                    co_return;
                try {
                    auto peek = self->peekStatus();
                    co_await std::move(peek);
                } catch (const NotifierGone&) {
                } catch (...) {
                    ewbDebugLine(QStringLiteral("bible peek failed: %1")
                                     .arg(errorText(std::current_exception())));
                }
            }(QPointer<EwbImportNotifier>(this)),
            QStringLiteral("ewbImportPeek"));
    });
}

bool EwbImportNotifier::isLive(const QPointer<EwbImportNotifier>& notifier)
{
    return notifier && !notifier->m_disposed;
}

EwbImportNotifier::~EwbImportNotifier()
{
    // The walk holds its own reference to the search, so cancelling here is enough; dropping the
    // member would not stop it.
    if (m_search)
        m_search->cancel();
}

// Tries the fast folders first and searches the disks only when they hold nothing.
QCoro::Task<void> EwbImportNotifier::runSync()
{
    return runImport(false);
}

// The first flag skips the fast folders, the second deletes the imported versions before the files
// are compared.
QCoro::Task<void> EwbImportNotifier::runOverride()
{
    return runImport(true, true);
}

QString EwbImportNotifier::formatThousands(qint64 number)
{
    const QString digits = QString::number(number < 0 ? -number : number);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For 12345
        // that is at i = 2, with three digits left, giving "12,345"; the test i > 0 keeps "123"
        // from becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.append(u',');
        out.append(digits.at(i));
    }
    return number < 0 ? u'-' + out : out;
}

QString EwbImportNotifier::basename(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text. Only "/" separates,
    // the form Qt uses for paths on each platform.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Looks at the whole path without regard to case, so a match in a parent folder's name counts as
// well.
bool EwbImportNotifier::isEwTreePath(const QString& path)
{
    const QString lower = path.toLower();
    return lower.contains(QLatin1String("easyworship"))
        || lower.contains(QLatin1String("softouch"));
}

QCoro::Task<bool> EwbImportNotifier::dirHasEwb(QString path)
{
    // A missing folder answers false here, before the listing that could throw.
    auto exists = isFolder(path);
    if (!co_await std::move(exists))
        co_return false;
    const bool treePath = isEwTreePath(path);
    auto listing = listFiles(path);
    const QStringList files = co_await std::move(listing);
    for (const QString& file : files) {
        // In EasyWorship's own folders a .zip counts by its name alone, without a look inside. So
        // true does not promise an .ewb file, and callers must cope with finding none.
        const QString lower = file.toLower();
        if (lower.endsWith(QLatin1String(".ewb"))
            || (treePath && lower.endsWith(QLatin1String(".zip"))))
            co_return true;
    }
    co_return false;
}

QString EwbImportNotifier::clipDiagnostics(const QString& text)
{
    if (text.size() <= kDiagnosticsLimit)
        return text;
    // The end is kept because the later lines tell how the run went. A text of 4,000 characters
    // loses its first 500.
    return QStringLiteral("[clipped]") + kEllipsis + text.right(kDiagnosticsLimit);
}

BibleSyncDiagnostic::BibleSyncDiagnostic(const QString& text)
    : std::runtime_error(text.toStdString())
{ }

// Successful runs are reported too, with the diagnostics wrapped as an exception because the
// reporter takes one.
void EwbImportNotifier::sendDiag(const Run& run)
{
    if (!run.report)
        return;
    try {
        run.report(QStringLiteral("bibles-002"),
            std::make_exception_ptr(BibleSyncDiagnostic(clipDiagnostics(run.diag.join(u'\n')))),
            QStringLiteral("bible sync diagnostic"));
    } catch (...) {
        // Reporting never fails a run.
        UncaughtErrors::logSwallowed("[bibles] reporting a sync diagnostic");
    }
}

// Looks in one folder only, EasyWorship's own or else the remembered one, and neither searches the
// disks nor opens archives.
QCoro::Task<void> EwbImportNotifier::peekStatus()
{
    // Nothing of `this` is used after an await except through `self`.
    QPointer<EwbImportNotifier> self(this);
    auto alive = [&self]() -> EwbImportNotifier& {
        if (!isLive(self))
            throw NotifierGone();
        return *self;
    };
    // A run started between creation and this turn of the loop has already left idle, and its
    // status takes precedence.
    if (state().phase != EwbImportPhase::idle)
        co_return;

    QString folder = BibleImportSettings::easyWorshipFolder();
    auto defaultHas = dirHasEwb(folder);
    if (!co_await std::move(defaultHas)) {
        folder = BibleImportSettings::lastFoundPath();
        // A null path means that no search has stored a folder yet.
        if (folder.isNull())
            co_return;
        auto rememberedHas = dirHasEwb(folder);
        if (!co_await std::move(rememberedHas))
            co_return;
    }

    auto listing = listFiles(folder);
    QStringList bibles;
    for (const QString& file : co_await std::move(listing)) {
        if (file.toLower().endsWith(QLatin1String(".ewb")))
            bibles.append(file);
    }
    // Reached when the folder qualified through a .zip alone.
    if (bibles.isEmpty())
        co_return;

    // The notifier is needed for its ref after several waits, so alive() checks it first and
    // throws if it has gone.
    auto cloudTask = cloudAbbreviations(alive().ref().read(cloudBibleVersionsProvider), false);
    const QSet<QString> cloud = co_await std::move(cloudTask);
    const LocalBiblesRepository repository;
    auto localTask = repository.listVersions();
    const QSet<QString> imported = easyWorshipAbbreviations(co_await std::move(localTask));

    int count = 0;
    QString firstNew;
    for (const QString& file : std::as_const(bibles)) {
        auto peek = peekEwbHeader(file);
        const std::optional<EwbHeader> header = co_await std::move(peek);
        // A file whose header cannot be read is passed over in silence here; a run lists it as
        // unreadable.
        if (!header || cloud.contains(header->abbreviation)
            || imported.contains(header->abbreviation))
            continue;
        if (count == 0)
            firstNew = header->abbreviation;
        ++count;
    }
    EwbImportNotifier& notifier = alive();
    // The phase is tested again because a run may have started during the waits above, and its
    // progress must not be replaced by an older count.
    if (count >= 1 && notifier.state().phase == EwbImportPhase::idle) {
        notifier.setStatus(status(EwbImportPhase::diff,
            count == 1 ? QStringLiteral("1 new bible to sync (%1)").arg(firstNew)
                       : QStringLiteral("%1 new bibles to sync").arg(count)));
    }
}

// Wraps runImportInner with what must happen around every run: the one-at-a-time guard, the report
// of an unexpected error and the clean-up. Errors of the run end here as a fail status and do not
// reach the caller.
QCoro::Task<void> EwbImportNotifier::runImport(bool forceBroad, bool wipeBeforeImport)
{
    if (m_running) {
        ewbDebugLine(QStringLiteral("_runImport requested while one already in flight ")
            + QChar(0x2014) + QStringLiteral(" ignoring"));
        co_return;
    }
    // Set with no wait after the test above, so two requests on the same loop cannot both pass it.
    m_running = true;

    auto run = std::make_shared<Run>();
    run->self = this;
    run->forceBroad = forceBroad;
    run->wipeBeforeImport = wipeBeforeImport;
    run->report = ref().read(biblesErrorReporterProvider);

    try {
        auto inner = runImportInner(run);
        co_await std::move(inner);
    } catch (const NotifierGone&) {
    } catch (...) {
        const QString error = errorText(std::current_exception());
        ewbDebugLine(QStringLiteral("sync crashed: %1").arg(error));
        // C++ exceptions carry no stack trace; the error text is all there is.
        run->diag.append(QStringLiteral("UNHANDLED: %1").arg(shortened(error, 600)));
        sendDiag(*run);
        if (run->self) {
            run->self->setStatus(finished(EwbImportPhase::fail,
                QStringLiteral("Sync failed ") + QChar(0x2014) + " tap to retry"));
        }
    }

    if (run->self) {
        // Reached after success, failure and disposal alike. If the flag stayed set, every later
        // request would be dropped as already in flight.
        run->self->m_running = false;
        run->self->m_search.reset();
    }
    // The extracted archives go with the run; removing them is file work, done off the loop.
    if (std::shared_ptr<QTemporaryDir> tempDir = std::move(run->tempDir)) {
        auto removal = offLoop([tempDir]() mutable { tempDir.reset(); });
        try {
            co_await std::move(removal);
        } catch (...) {
            ewbDebugLine(QStringLiteral("temporary folder not removed: ")
                + describeException(std::current_exception()));
        }
    }
}

// Returns the folders to read, at most two from the fast tiers or twelve from the disk search. An
// empty list means that nothing was found, while an error while listing is thrown.
QCoro::Task<QStringList> EwbImportNotifier::resolveDirectories(std::shared_ptr<Run> run)
{
    if (!run->forceBroad) {
        const QString defaultFolder = BibleImportSettings::easyWorshipFolder();
        run->diag.append(QStringLiteral("tier1 default=%1").arg(defaultFolder));
        QStringList fast;
        auto defaultHas = dirHasEwb(defaultFolder);
        const bool defaultHasBibles = co_await std::move(defaultHas);
        run->alive();
        // Both fast folders are used when both qualify, unlike in the peek, which stops at the
        // first.
        if (defaultHasBibles)
            fast.append(defaultFolder);
        const QString remembered = BibleImportSettings::lastFoundPath();
        run->diag.append(QStringLiteral("tier2 cached=%1")
                             .arg(remembered.isNull() ? QStringLiteral("null") : remembered));
        // The remembered folder may be the default one; testing it again would only add it twice.
        if (!remembered.isNull() && !fast.contains(remembered)) {
            auto rememberedHas = dirHasEwb(remembered);
            const bool rememberedHasBibles = co_await std::move(rememberedHas);
            run->alive();
            if (rememberedHasBibles)
                fast.append(remembered);
        }
        // One qualifying folder is enough to skip the slow search. Bibles elsewhere on the disks
        // are then found only by runOverride.
        if (!fast.isEmpty()) {
            run->diag.append(
                QStringLiteral("resolved fast dirs=[%1]").arg(fast.join(QStringLiteral(", "))));
            co_return fast;
        }
    }

    EwbImportNotifier& notifier = run->alive();
    notifier.setStatus(status(
        EwbImportPhase::scanning, QStringLiteral("Searching for EasyWorship bibles") + kEllipsis));
    auto search = std::make_shared<BibleSourceSearch>();
    // The member lets disposal cancel the walk, while the local pointer keeps the search alive
    // until the walk has returned.
    notifier.m_search = search;
    QPointer<EwbImportNotifier> self = run->self;
    auto walk = search->findEwbCandidates([self](const BibleSearchProgress& progress) {
        // Progress can still arrive after disposal, so the callback holds a guarded pointer and
        // drops such calls.
        if (!isLive(self))
            return;
        // With 12345 files scanned and two matches the text reads "Searching… 12,345 files · 2
        // matches"; the second part is left out at zero matches.
        QString message = QStringLiteral("Searching") + kEllipsis + u' '
            + formatThousands(progress.filesScanned) + QStringLiteral(" files");
        if (progress.matches > 0)
            message += QStringLiteral(" \u00b7 %1 matches").arg(progress.matches);
        self->setStatus(status(EwbImportPhase::scanning, message));
    });
    QList<BibleSearchCandidate> candidates;
    try {
        candidates = co_await std::move(walk);
    } catch (const BibleSearchCancelled&) {
        // Only the notifier's disposal or destruction cancels the search, so this is a quiet end
        // and not a failed search.
        throw NotifierGone();
    }

    QStringList shown;
    // The report names eight candidates at most but gives the full number, and up to twelve are
    // used. With 20 found it says 20, names 8, and 12 folders are returned.
    for (const BibleSearchCandidate& c : candidates.mid(0, 8))
        shown.append(QStringLiteral("%1(%2)").arg(c.path, QString::number(c.hits)));
    run->diag.append(QStringLiteral("broad candidates=%1: %2")
                         .arg(candidates.size())
                         .arg(shown.join(QStringLiteral("; "))));
    if (candidates.isEmpty())
        co_return QStringList();
    // Remembers the first candidate, so the next plain sync can find it in the second fast tier
    // without a search.
    BibleImportSettings::setLastFoundPath(candidates.first().path);
    QStringList folders;
    for (const BibleSearchCandidate& c : candidates.mid(0, 12))
        folders.append(c.path);
    co_return folders;
}

struct EwbImportNotifier::FoundFiles {
    struct Archive {
        QString path;
        // True when zipListsEwb has already seen an .ewb entry, false when the archive was taken
        // because of its folder. It is handed on to extractBiblesFromZip.
        bool peeked = false;
    };
    QStringList bibles;
    QList<Archive> archives;
};

// The verdict on each file. The cloud and local lists hold abbreviations, the unreadable list file
// names; duplicates of a chosen file go to the diagnostics only.
struct EwbImportNotifier::SortedBibles {
    struct Chosen {
        QString file;
        QString abbreviation;
    };
    QList<Chosen> chosen;
    QStringList inCloud;
    QStringList inLocal;
    QStringList unreadable;
    qsizetype localCount = 0;
};

// Totals over all chosen files. A Bible with skipped books still counts as imported and gets a
// note; only a file whose import threw becomes a failure.
struct EwbImportNotifier::ImportOutcome {
    int importedCount = 0;
    int verseCount = 0;
    QStringList skippedNotes;
    QList<EwbImportFailure> failures;
};

// Runs the stages in order. The early endings send the diagnostics before they call alive(), so
// the report goes out even if the notifier has been disposed meanwhile.
QCoro::Task<void> EwbImportNotifier::runImportInner(std::shared_ptr<Run> run)
{
    run->diag.append(QStringLiteral("forceBroad=%1").arg(run->forceBroad ? "true" : "false"));
    const QString failedMessage = QStringLiteral("Sync failed ") + QChar(0x2014) + " tap to retry";

    QStringList folders;
    try {
        auto resolving = resolveDirectories(run);
        folders = co_await std::move(resolving);
    } catch (const NotifierGone&) {
        // Must come before the catch-all, which would otherwise report a disposal as a failed
        // sync.
        throw;
    } catch (...) {
        const QString error = errorText(std::current_exception());
        ewbDebugLine(QStringLiteral("resolve failed: %1").arg(error));
        run->diag.append(QStringLiteral("resolve THREW: %1").arg(error));
        sendDiag(*run);
        run->alive().setStatus(finished(EwbImportPhase::fail, failedMessage));
        co_return;
    }
    if (folders.isEmpty()) {
        sendDiag(*run);
        run->alive().setStatus(
            finished(EwbImportPhase::fail, QStringLiteral("No EasyWorship bibles found")));
        co_return;
    }

    auto gathering = gatherBibleFiles(run, folders);
    FoundFiles found = co_await std::move(gathering);
    run->diag.append(QStringLiteral("dirs=%1 ewb=%2 zip=%3")
                         .arg(folders.size())
                         .arg(found.bibles.size())
                         .arg(found.archives.size()));
    auto extraction = extractArchives(run, std::move(found));
    const QStringList bibles = co_await std::move(extraction);
    // Folders were found but gave no file, for example when an archive in EasyWorship's folder
    // holds no Bible. That ends as success, while finding no folder at all ends as fail.
    if (bibles.isEmpty()) {
        sendDiag(*run);
        run->alive().setStatus(
            finished(EwbImportPhase::success, QStringLiteral("No bibles found")));
        co_return;
    }

    const LocalBiblesRepository repository;
    // Placed after the files are known, so a run that finds nothing deletes nothing, and before
    // sortBibles, which would otherwise still see the old versions and leave their files out as
    // already imported.
    if (run->wipeBeforeImport) {
        // The last check before data is deleted: a disposed notifier stops the run with the stored
        // versions untouched.
        run->alive();
        auto wipe = repository.deleteAllFromSource();
        co_await std::move(wipe);
    }
    run->alive().setStatus(status(EwbImportPhase::scanning,
        QStringLiteral("Comparing bibles against the service + local") + kEllipsis));
    auto sorting = sortBibles(run, bibles);
    SortedBibles sorted = co_await std::move(sorting);
    if (sorted.chosen.isEmpty()) {
        sendDiag(*run);
        const qsizetype n = sorted.localCount;
        const qsizetype u = sorted.unreadable.size();
        QString message;
        if (n >= 1 && u == 0)
            message = n == 1 ? QStringLiteral("Already synced")
                             : QStringLiteral("All %1 bibles already synced").arg(n);
        else if (n >= 1)
            message = QStringLiteral("%1 already synced \u00b7 %2 unreadable").arg(n).arg(u);
        else if (u >= 1)
            message = QStringLiteral("%1 unreadable").arg(u);
        else
            message = QStringLiteral("No bibles to import");
        run->alive().setStatus(finished(EwbImportPhase::success, message));
        co_return;
    }

    // Passed as a copy because the summary below needs the sorted lists again.
    auto importing = importChosen(run, sorted);
    ImportOutcome outcome = co_await std::move(importing);
    finishWithSummary(*run, sorted, std::move(outcome));
}

// The Bible files in the folders, and the archives that may hold more.
QCoro::Task<EwbImportNotifier::FoundFiles> EwbImportNotifier::gatherBibleFiles(
    std::shared_ptr<Run> run, QStringList folders)
{
    FoundFiles found;
    QSet<QString> seenFiles;
    QSet<QString> seenFolders;
    for (const QString& folder : std::as_const(folders)) {
        // Compares path texts, so one folder reached by two spellings is read twice; sortBibles
        // then drops the repeated abbreviations.
        if (seenFolders.contains(folder))
            continue;
        seenFolders.insert(folder);
        auto exists = isFolder(folder);
        const bool isExistingFolder = co_await std::move(exists);
        run->alive();
        if (!isExistingFolder)
            continue;
        QStringList files;
        try {
            auto listing = listFiles(folder);
            files = co_await std::move(listing);
            run->alive();
        } catch (const NotifierGone&) {
            throw;
        } catch (const std::exception& e) {
            // A folder that cannot be listed is noted and skipped, so one unreadable folder does
            // not cost the Bibles in the others.
            run->diag.append(
                QStringLiteral("list %1 FAILED: %2").arg(folder, QString::fromUtf8(e.what())));
            continue;
        }
        for (const QString& file : std::as_const(files)) {
            if (seenFiles.contains(file))
                continue;
            seenFiles.insert(file);
            const QString lower = file.toLower();
            if (lower.endsWith(QLatin1String(".ewb"))) {
                found.bibles.append(file);
            } else if (lower.endsWith(QLatin1String(".zip"))) {
                // Archives in EasyWorship's folders are accepted unopened. Elsewhere any .zip may
                // turn up, so only those that list an .ewb file are kept.
                if (isEwTreePath(folder)) {
                    found.archives.append({file, false});
                } else {
                    auto peek = zipListsEwb(file);
                    const bool listsBibles = co_await std::move(peek);
                    run->alive();
                    if (listsBibles) {
                        found.archives.append({file, true});
                        run->diag.append(QStringLiteral("peek %1: lists .ewb").arg(basename(file)));
                    }
                }
            }
        }
    }
    co_return found;
}

// The Bible files found, followed by those unpacked from the archives into the run's temporary
// folder.
QCoro::Task<QStringList> EwbImportNotifier::extractArchives(
    std::shared_ptr<Run> run, FoundFiles found)
{
    // The loose files stay in front of the unpacked ones. As sortBibles keeps the first file of an
    // abbreviation, a loose .ewb wins over its copy in an archive.
    QStringList bibles = std::move(found.bibles);
    if (found.archives.isEmpty())
        co_return bibles;
    // Qt gives an empty temporary path when TMPDIR names a missing folder; the archives must
    // then not land at the root of the file system.
    const QString tempRoot = QDir::tempPath();
    if (tempRoot.isEmpty())
        throw std::runtime_error("cannot create a temporary folder: no temporary directory");
    // QTemporaryDir replaces the six X with characters that make the name unique, so runs do not
    // share a folder.
    run->tempDir
        = std::make_unique<QTemporaryDir>(tempRoot + QStringLiteral("/orlinde_ewb_zip_XXXXXX"));
    if (!run->tempDir->isValid())
        throw std::runtime_error(
            ("cannot create a temporary folder: " + run->tempDir->errorString()).toStdString());
    for (qsizetype k = 0; k < found.archives.size(); ++k) {
        // Each archive gets a folder of its own, zip_0, zip_1 and so on, so files of the same name
        // in two archives do not overwrite each other.
        const QString destination = run->tempDir->filePath(QStringLiteral("zip_%1").arg(k));
        if (!QDir().mkpath(destination))
            throw std::runtime_error(("cannot create " + destination).toStdString());
        auto extraction = extractBiblesFromZip(
            found.archives[k].path, destination, run->diag, found.archives[k].peeked);
        bibles.append(co_await std::move(extraction));
        run->alive();
    }
    co_return bibles;
}

// Which files to import: not those the service offers, nor those imported before, nor a second
// file of one abbreviation.
QCoro::Task<EwbImportNotifier::SortedBibles> EwbImportNotifier::sortBibles(
    std::shared_ptr<Run> run, QStringList bibles)
{
    // The service's list is awaited before the local one; if it fails, the set is empty and
    // sorting goes on with the local list alone.
    auto cloudTask = cloudAbbreviations(run->alive().ref().read(cloudBibleVersionsProvider), true);
    const QSet<QString> cloud = co_await std::move(cloudTask);
    run->alive();
    const LocalBiblesRepository repository;
    auto localTask = repository.listVersions();
    const BibleVersionList localVersions = co_await std::move(localTask);
    run->alive();
    const QSet<QString> imported = easyWorshipAbbreviations(localVersions);

    SortedBibles sorted;
    sorted.localCount = localVersions.size();
    QSet<QString> chosenAbbreviations;
    for (const QString& file : std::as_const(bibles)) {
        auto peek = peekEwbHeader(file);
        const std::optional<EwbHeader> header = co_await std::move(peek);
        run->alive();
        // The order of the tests decides the verdict. Given two NIV files and an ESV file, with
        // only ESV offered by the service, the first NIV is chosen, the second is noted as a
        // duplicate and ESV goes to the cloud list.
        if (!header) {
            sorted.unreadable.append(basename(file));
        } else if (chosenAbbreviations.contains(header->abbreviation)) {
            run->diag.append(
                QStringLiteral("dup %1 skipped: %2").arg(header->abbreviation, basename(file)));
        } else if (cloud.contains(header->abbreviation)) {
            sorted.inCloud.append(header->abbreviation);
        } else if (imported.contains(header->abbreviation)) {
            sorted.inLocal.append(header->abbreviation);
        } else {
            sorted.chosen.append({file, header->abbreviation});
            chosenAbbreviations.insert(header->abbreviation);
        }
    }
    run->diag.append(QStringLiteral("classified: import=%1 cloud=%2 local=%3 unreadable=%4")
                         .arg(sorted.chosen.size())
                         .arg(sorted.inCloud.join(u','), sorted.inLocal.join(u','),
                             sorted.unreadable.join(u',')));
    co_return sorted;
}

// Imports the chosen files one after the other; a file that fails is noted and the next one
// goes on.
QCoro::Task<EwbImportNotifier::ImportOutcome> EwbImportNotifier::importChosen(
    std::shared_ptr<Run> run, SortedBibles sorted)
{
    EwbImporter importer;
    ImportOutcome outcome;
    const qsizetype n = sorted.chosen.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Tested before each file and outside the try block below, so disposal ends the run
        // between two files and is not noted as a failed import.
        run->alive();
        // The reference stays valid across the wait because sorted is a by-value parameter and
        // lives in the coroutine's frame.
        const SortedBibles::Chosen& file = sorted.chosen[i];
        QPointer<EwbImportNotifier> self = run->self;
        // Shown only when there are several files. The second of five adds "  bible 2/5", counted
        // from one.
        const QString suffix
            = n >= 2 ? QStringLiteral("  bible %1/%2").arg(i + 1).arg(n) : QString();
        auto importing = importer.importFile(file.file, [self, suffix](const EwbImportProgress& p) {
            if (!isLive(self))
                return;
            self->setStatus(status(EwbImportPhase::importing,
                QStringLiteral("Importing %1 (%2/%3 \u00b7 %4)")
                        .arg(p.abbreviation, QString::number(p.bookIndex),
                            QString::number(p.totalBooks), formatThousands(p.versesSoFar))
                    + suffix));
        });
        try {
            const EwbImportResult result = co_await std::move(importing);
            ++outcome.importedCount;
            outcome.verseCount += result.versesImported;
            if (result.booksSkipped > 0) {
                outcome.skippedNotes.append(
                    QStringLiteral("%1 (%2 book%3 skipped)")
                        .arg(result.abbreviation, QString::number(result.booksSkipped),
                            result.booksSkipped > 1 ? QStringLiteral("s") : QString()));
            }
            ewbDebugLine(QStringLiteral("imported %1 (%2 verses, %3 books skipped)")
                             .arg(result.abbreviation, QString::number(result.versesImported),
                                 QString::number(result.booksSkipped)));
        } catch (...) {
            const QString error = errorText(std::current_exception());
            ewbDebugLine(
                QStringLiteral("EW import FAILED for %1: %2").arg(basename(file.file), error));
            ewbDebugLine(QStringLiteral("stack: (not available)"));
            // The error is cut to 120 characters because it is kept in the status and repeated in
            // the report; the debug line has it in full.
            outcome.failures.append({shortened(error, 120), basename(file.file)});
        }
    }
    co_return outcome;
}

// The run's last status: what was imported, what the service already offers, what was skipped
// and what failed.
void EwbImportNotifier::finishWithSummary(
    Run& run, const SortedBibles& sorted, ImportOutcome outcome)
{
    EwbImportNotifier& notifier = run.alive();
    // Both lists are dropped before the final status is set, so whoever reacts to that status does
    // not read the versions from before the import. The merged list follows, as it is rebuilt from
    // these two.
    notifier.ref().invalidate(localBibleVersionsProvider);
    notifier.ref().invalidate(cloudBibleVersionsProvider);

    // Parts that have nothing to say are left out, for example "2 imported · 62,204 verses · 1 on
    // the service (ESV)". Files already imported or unreadable appear in the diagnostics only.
    QStringList parts;
    if (outcome.importedCount > 0) {
        parts.append(QStringLiteral("%1 imported \u00b7 %2 verses")
                         .arg(outcome.importedCount)
                         .arg(formatThousands(outcome.verseCount)));
    }
    if (!sorted.inCloud.isEmpty()) {
        parts.append(QStringLiteral("%1 on the service (%2)")
                         .arg(sorted.inCloud.size())
                         .arg(sorted.inCloud.join(QStringLiteral(", "))));
    }
    if (!outcome.skippedNotes.isEmpty())
        parts.append(outcome.skippedNotes.join(QStringLiteral(", ")));
    if (!outcome.failures.isEmpty()) {
        QStringList names;
        for (const EwbImportFailure& f : std::as_const(outcome.failures))
            names.append(f.file);
        parts.append(names.join(QStringLiteral(", ")) + QStringLiteral(" failed"));
    }
    const QString message = parts.isEmpty() ? QStringLiteral("Nothing imported")
                                            : parts.join(QStringLiteral(" \u00b7 "));

    // The user's message names the failed files; their error texts go to the diagnostics and the
    // status.
    QStringList failureTexts;
    for (const EwbImportFailure& f : std::as_const(outcome.failures))
        failureTexts.append(f.file + u':' + f.error);
    run.diag.append(QStringLiteral("result: imported=%1 verses=%2 failures=%3")
                        .arg(outcome.importedCount)
                        .arg(outcome.verseCount)
                        .arg(failureTexts.join(QStringLiteral("; "))));
    sendDiag(run);

    // One failed file makes the whole run a fail, though the others stay imported. With two of
    // three done, the phase is fail and importedCount is 2.
    EwbImportStatus final = finished(
        outcome.failures.isEmpty() ? EwbImportPhase::success : EwbImportPhase::fail, message);
    final.importedCount = outcome.importedCount;
    final.verseCount = outcome.verseCount;
    // Moved only now, after the phase and the texts above have been worked out from the list.
    final.failures = std::move(outcome.failures);
    notifier.setStatus(std::move(final));
}
