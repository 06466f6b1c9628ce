#pragma once

#include "features/studio/models/studio_models.h"
#include "platform/time/clock.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

// Why an export did not reach the disk: no folder to put it in, a folder that cannot be made,
// a file that cannot be written. The message is for the page to show.
class StudioExportException : public std::runtime_error {
public:
    explicit StudioExportException(const QString& message)
        : std::runtime_error(message.toStdString())
    { }
};

// Where exports go: the Downloads folder, else the documents folder. Each gives none when the
// platform has none.
struct StudioExportFolders {
    std::function<std::optional<QString>()> downloads;
    std::function<std::optional<QString>()> documents;

    // The user's folders as the platform names them.
    static StudioExportFolders standard();
};

// Writes generations as a Word document or a PDF and saves the file. Stateless: the page makes
// one per export. The bytes are built and written off the UI loop; saving never replaces a file: a
// taken name gets " (2)", " (3)" … before the extension, and a write that fails removes what it
// wrote.
class StudioExportService {
public:
    explicit StudioExportService(StudioExportFolders folders = StudioExportFolders::standard(),
        Clock& clock = systemClock());

    // Each gives the written file's path, or throws StudioExportException (or what building the
    // document threw).
    QCoro::Task<QString> exportWordPanel(StudioGeneration generation, StudioPanel panel,
        std::optional<QString> subtitle, QString transcriptSlug);
    QCoro::Task<QString> exportWordAll(QList<StudioGeneration> generations,
        std::optional<QString> subtitle, QString transcriptSlug);
    QCoro::Task<QString> exportPdfPanel(StudioGeneration generation, StudioPanel panel,
        std::optional<QString> subtitle, QString transcriptSlug);
    QCoro::Task<QString> exportPdfAll(QList<StudioGeneration> generations,
        std::optional<QString> subtitle, QString transcriptSlug);

    // "orlinde-studio-<slug>-<scope>-<yyyyMMdd>.<extension>", the date local at `wallMs`.
    static QString fileName(const QString& transcriptSlug, const QString& scope,
        const QString& extension, qint64 wallMs);

    // Writes the bytes to a new file in the export folder and returns its path.
    QString saveFile(const QByteArray& bytes, const QString& extension, const QString& scope,
        const QString& transcriptSlug) const;

private:
    static QString saveBytes(const StudioExportFolders& folders, qint64 wallMs,
        const QByteArray& bytes, const QString& extension, const QString& scope,
        const QString& transcriptSlug);
    // The saving of one export, with the folders and the date of now.
    std::function<QString(const QByteArray&)> saver(
        const QString& extension, const QString& scope, const QString& transcriptSlug) const;

    StudioExportFolders m_folders;
    Clock& m_clock;
};
