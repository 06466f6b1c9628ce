/*
 * Turns generations into Word or PDF bytes and stores them under a dated name. The four export
 * methods prepare titles first, then pass offLoop a closure that owns its data, builds the
 * document and calls the saver. Both that saver and saveFile end in saveBytes, which picks the
 * folder, finds a free name and writes. Failures along the way travel as exceptions to whoever
 * awaits the export.
 */
#include "features/studio/services/studio_export_service.h"

#include "features/studio/services/studio_docx.h"
#include "features/studio/services/studio_outline.h"
#include "features/studio/services/studio_pdf.h"
#include "platform/async/off_loop.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A generation's panel by its slug; quotes when the slug is unknown.
StudioPanel panelOf(const StudioGeneration& generation)
{
    return StudioPanel::fromSlug(generation.panel).value_or(StudioPanel::quotes);
}

// An empty subtitle counts as a missing one, so titles and headers fall back to the slug.
QString subtitleOr(const std::optional<QString>& subtitle, const QString& slug)
{
    return subtitle && !subtitle->isEmpty() ? *subtitle : slug;
}

std::optional<QString> standardFolder(QStandardPaths::StandardLocation location)
{
    // Qt reports a location it cannot determine as an empty string, which becomes nullopt here.
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

// The plain name counts as the first try, so the highest suffix is \" (9999)\".
constexpr int kMaxNumberedNames = 9999;

} // namespace

// The folders are given as functions, so the platform is asked at the time of saving and not when
// this value is made.
StudioExportFolders StudioExportFolders::standard()
{
    return {
        [] { return standardFolder(QStandardPaths::DownloadLocation); },
        [] { return standardFolder(QStandardPaths::DocumentsLocation); },
    };
}

// The folders are owned, but the clock is held by reference and must outlive the service.
StudioExportService::StudioExportService(StudioExportFolders folders, Clock& clock)
    : m_folders(std::move(folders))
    , m_clock(clock)
{ }

QString StudioExportService::fileName(
    const QString& transcriptSlug, const QString& scope, const QString& extension, qint64 wallMs)
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(wallMs).toLocalTime().date();
    // One arg() call fills all four places in a single pass, so a percent sign in the slug is not
    // replaced by a later value.
    return QStringLiteral("orlinde-studio-%1-%2-%3.%4")
        .arg(transcriptSlug, scope, today.toString(QStringLiteral("yyyyMMdd")), extension);
}

// Saves on the calling thread, unlike the export methods, which go through saver and offLoop.
QString StudioExportService::saveFile(const QByteArray& bytes, const QString& extension,
    const QString& scope, const QString& transcriptSlug) const
{
    return saveBytes(m_folders, m_clock.wallMs(), bytes, extension, scope, transcriptSlug);
}

// Static, with folders and time as arguments, so it can run on another thread without a service
// object.
QString StudioExportService::saveBytes(const StudioExportFolders& folders, qint64 wallMs,
    const QByteArray& bytes, const QString& extension, const QString& scope,
    const QString& transcriptSlug)
{
    std::optional<QString> folder;
    if (folders.downloads)
        folder = folders.downloads();
    // The documents folder is asked for only when the downloads function is unset or gives nothing
    // usable.
    if (!folder || folder->isEmpty()) {
        if (folders.documents)
            folder = folders.documents();
    }
    if (!folder || folder->isEmpty())
        throw StudioExportException(
            QStringLiteral("There is no Downloads or Documents folder to save the export in."));
    QDir dir(*folder);
    // Makes the folder itself along with missing parents; one that already exists counts as
    // success.
    if (!dir.mkpath(QStringLiteral(".")))
        throw StudioExportException(QStringLiteral("The folder %1 could not be created.")
                                        .arg(QDir::toNativeSeparators(dir.absolutePath())));

    const QString name = fileName(transcriptSlug, scope, extension, wallMs);
    // Cuts the extension and its dot, five characters for \"docx\", so the number can go between
    // stem and extension.
    const QString stem = name.left(name.size() - extension.size() - 1);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString candidate
            = n == 1 ? name : QStringLiteral("%1 (%2).%3").arg(stem).arg(n).arg(extension);
        const QString path = dir.absoluteFilePath(candidate);
        QFile file(path);
        // NewOnly: a file of that name, even one that appeared a moment ago, is never touched.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            // A taken name moves on to the next number. The link test is needed because exists()
            // follows links and says no for one whose target is gone, though the name is in use.
            // Other failures, such as a denied folder, would repeat for each number, so they end
            // the search.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue;
            throw StudioExportException(
                QStringLiteral("%1 could not be written: %2")
                    .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        // Unbuffered writing makes a short write show in the returned count, for example on a full
        // disk.
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        // The message is read before close(), which clears it.
        const QString error = file.errorString();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            QFile::remove(path);
            throw StudioExportException(QStringLiteral("%1 could not be written: %2")
                                            .arg(QDir::toNativeSeparators(path), error));
        }
        return path;
    }
    throw StudioExportException(QStringLiteral("The folder %1 holds too many exports named %2.")
                                    .arg(QDir::toNativeSeparators(dir.absolutePath()), name));
}

// Reads the clock now, so the date in the name is that of the export's start, even if building the
// document runs past midnight.
std::function<QString(const QByteArray&)> StudioExportService::saver(
    const QString& extension, const QString& scope, const QString& transcriptSlug) const
{
    // Everything by value: the saving runs off the UI loop, when this service may be gone.
    return [folders = m_folders, wallMs = m_clock.wallMs(), extension, scope, transcriptSlug](
               const QByteArray& bytes) {
        return saveBytes(folders, wallMs, bytes, extension, scope, transcriptSlug);
    };
}

QCoro::Task<QString> StudioExportService::exportWordPanel(StudioGeneration generation,
    StudioPanel panel, std::optional<QString> subtitle, QString transcriptSlug)
{
    const QString title = studio_outline::panelLabel(panel) + QStringLiteral(" — ")
        + subtitleOr(subtitle, transcriptSlug);
    // The closure owns the generation and the texts, and saver runs while the captures are made,
    // so nothing in the closure refers to this object.
    auto writing = offLoop([generation = std::move(generation), panel, title,
                               save = saver(QStringLiteral("docx"), panel.slug(), transcriptSlug)] {
        return save(studio_docx::build({studio_docx::sectionForPanel(panel, generation)}, title));
    });
    co_return co_await std::move(writing);
}

QCoro::Task<QString> StudioExportService::exportWordAll(
    QList<StudioGeneration> generations, std::optional<QString> subtitle, QString transcriptSlug)
{
    const QString title
        = QStringLiteral("Orlinde Studio — ") + subtitleOr(subtitle, transcriptSlug);
    auto writing
        = offLoop([generations = std::move(generations), title,
                      save = saver(QStringLiteral("docx"), QStringLiteral("all"), transcriptSlug)] {
              QStringList sections;
              // Sections follow the order of the given list, and each panel comes from the
              // generation's own slug.
              for (const StudioGeneration& generation : generations)
                  sections.append(studio_docx::sectionForPanel(panelOf(generation), generation));
              return save(studio_docx::build(sections, title));
          });
    co_return co_await std::move(writing);
}

QCoro::Task<QString> StudioExportService::exportPdfPanel(StudioGeneration generation,
    StudioPanel panel, std::optional<QString> subtitle, QString transcriptSlug)
{
    const QString title = QStringLiteral("Orlinde Studio: ") + studio_outline::panelLabel(panel)
        + QStringLiteral(" (") + transcriptSlug + QLatin1Char(')');
    const QString header = subtitleOr(subtitle, transcriptSlug);
    // The PDF carries two texts: the title names panel and slug, while the section header shows
    // the subtitle, if there is one.
    auto writing = offLoop([generation = std::move(generation), panel, title, header,
                               save = saver(QStringLiteral("pdf"), panel.slug(), transcriptSlug)] {
        return save(studio_pdf::build(
            {{studio_outline::panelLabel(panel), header, studio_pdf::bodyFor(panel, generation)}},
            title));
    });
    co_return co_await std::move(writing);
}

QCoro::Task<QString> StudioExportService::exportPdfAll(
    QList<StudioGeneration> generations, std::optional<QString> subtitle, QString transcriptSlug)
{
    const QString title = QStringLiteral("Orlinde Studio: ") + transcriptSlug;
    const QString header = subtitleOr(subtitle, transcriptSlug);
    auto writing
        = offLoop([generations = std::move(generations), title, header,
                      save = saver(QStringLiteral("pdf"), QStringLiteral("all"), transcriptSlug)] {
              // One section per generation, all with the same header; the file's scope is \"all\"
              // in place of a panel slug.
              QList<studio_pdf::Section> sections;
              for (const StudioGeneration& generation : generations) {
                  const StudioPanel panel = panelOf(generation);
                  sections.append({studio_outline::panelLabel(panel), header,
                      studio_pdf::bodyFor(panel, generation)});
              }
              return save(studio_pdf::build(sections, title));
          });
    co_return co_await std::move(writing);
}
