#pragma once

#include <QCoroTask>
#include <QDir>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

enum class MediaFolderStatus { ready, permissionDenied, error };

struct MediaFolderResult {
    MediaFolderStatus status = MediaFolderStatus::error;
    // Set only when ready.
    std::optional<QDir> directory;
    // For the user; set only when not ready.
    QString message;

    std::optional<QString> path() const
    {
        return directory ? std::optional<QString>(directory->absolutePath()) : std::nullopt;
    }
};

enum class OneDrivePinStatus { pinned, unsupportedPlatform, failed };

// Pinning the folder for offline use in a sync client is not something this platform offers.
class OneDrivePin {
public:
    static QCoro::Task<OneDrivePinStatus> pinFolder(QString path);
};

// The one flat folder of the local media. Holds no state: every ensure() looks again, so a
// folder deleted or fixed meanwhile is noticed by the next operation.
class MediaFolder {
public:
    static constexpr auto kOverrideKey = "orlinde_media_folder_path";

    // Where the folder is looked for and how it is made; the defaults are the preference store,
    // the documents folder and std::filesystem. Tests replace them.
    struct Environment {
        std::function<std::optional<QString>()> readOverride;
        std::function<QString()> defaultFolder;
        std::function<void(const std::filesystem::path&, std::error_code&)> createDirectories;
    };

    MediaFolder();
    explicit MediaFolder(Environment environment);

    // The value stored under kOverrideKey, if any.
    QCoro::Task<std::optional<QString>> override() const;
    // Finds the folder, creating it with its parents when missing. Never throws.
    QCoro::Task<MediaFolderResult> ensure() const;

    // <documents>/Orlinde/Media, or empty when there is no documents folder.
    static QString defaultFolder();

private:
    Environment m_environment;
};

class DiskSpace {
public:
    // Bytes available to the user on the volume holding `path`; none when the volume cannot be
    // asked (an invalid or unready one included). Never throws.
    static QCoro::Task<std::optional<qint64>> freeBytes(QString path);
    // The available 1024-byte blocks of POSIX "df -Pk" output, in bytes.
    static std::optional<qint64> parseDfKb(const QString& output);
};
