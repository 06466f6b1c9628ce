#pragma once

#include "core/async/shared_future.h"
#include "features/media/data/media_repository.h"
#include "features/media/models/media_item.h"

#include <QCoroTask>
#include <QDir>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

class Clock;

enum class ImportStatus { imported, unsupportedFormat, error, notEnoughSpace, verifyFailed };

QString importStatusName(ImportStatus status);

struct ImportResult {
    ImportStatus status = ImportStatus::error;
    // Only for imported.
    std::optional<MediaItem> item;

    static ImportResult imported(MediaItem item)
    {
        return {ImportStatus::imported, std::move(item)};
    }
};

// Copies one file the user chose or dropped into the media folder and registers it. The copy is
// written as "<name>.part" (never registered by a reconciliation pass) and takes its final name
// only when its length matches the source. The source file is never changed.
//
// Imports run one after another: two files of one name dropped together would otherwise both
// pick the same free name and write the same part file.
class MediaImporter {
public:
    using FreeSpace = std::function<QCoro::Task<std::optional<qint64>>(QString path)>;
    using CopyFile = std::function<void(
        const std::filesystem::path& from, const std::filesystem::path& to, std::error_code&)>;

    // Test seams around the copy; the defaults do the real thing.
    struct Hooks {
        // Runs on the UI loop after the source's length was read, before anything is copied.
        std::function<void()> afterSizeRead;
        CopyFile copyFile;
    };

    MediaImporter(
        MediaRepository repository, Clock& clock, FreeSpace freeSpace = {}, Hooks hooks = {});

    QCoro::Task<ImportResult> import(
        QString source, QDir folder, std::optional<QString> collectionId = std::nullopt);

    // Whether `freeBytes` are short of 1.05 times `sizeBytes` (computed without overflow).
    static bool tooLittleSpace(qint64 freeBytes, qint64 sizeBytes);

private:
    MediaRepository m_repository;
    Clock* m_clock;
    FreeSpace m_freeSpace;
    Hooks m_hooks;
    std::optional<SharedFuture<ImportResult>> m_lastImport;
};
