#include "media_folder.h"

#include "platform/async/off_loop.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtDebug>
#include <cerrno>
#include <limits>

namespace {

std::optional<QString> readStoredOverride()
{
    const QVariant value = QSettings().value(QLatin1String(MediaFolder::kOverrideKey));
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

void createWithFilesystem(const std::filesystem::path& path, std::error_code& error)
{
    std::filesystem::create_directories(path, error);
}

MediaFolderResult failed(MediaFolderStatus status, QString message)
{
    MediaFolderResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

} // namespace

QCoro::Task<OneDrivePinStatus> OneDrivePin::pinFolder(QString)
{
    co_return OneDrivePinStatus::unsupportedPlatform;
}

MediaFolder::MediaFolder()
    : MediaFolder(Environment {})
{ }

MediaFolder::MediaFolder(Environment environment)
    : m_environment(std::move(environment))
{
    if (!m_environment.readOverride)
        m_environment.readOverride = &readStoredOverride;
    if (!m_environment.defaultFolder)
        m_environment.defaultFolder = &MediaFolder::defaultFolder;
    if (!m_environment.createDirectories)
        m_environment.createDirectories = &createWithFilesystem;
}

QString MediaFolder::defaultFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        return {};
    return QDir(documents).filePath(QStringLiteral("Orlinde/Media"));
}

QCoro::Task<std::optional<QString>> MediaFolder::override() const
{
    co_return m_environment.readOverride();
}

QCoro::Task<MediaFolderResult> MediaFolder::ensure() const
{
    // Copied before the first wait: the holder may be disposed while the folder is made.
    const Environment environment = m_environment;
    QString target;
    try {
        const std::optional<QString> chosen = environment.readOverride();
        target = chosen && !chosen->trimmed().isEmpty() ? *chosen : environment.defaultFolder();
        if (target.isEmpty())
            throw std::runtime_error("no documents folder is known");
    } catch (const std::exception& error) {
        co_return failed(MediaFolderStatus::error,
            QStringLiteral("Could not resolve the media folder: ")
                + QString::fromUtf8(error.what()));
    }

    struct Made {
        std::error_code error;
        std::optional<QString> otherError;
    };
    auto making = offLoop([target, create = environment.createDirectories] {
        Made made;
        try {
            const std::filesystem::path path(QFile::encodeName(target).toStdString());
            std::error_code statError;
            if (std::filesystem::is_directory(path, statError))
                return made; // used as it is, without any write
            create(path, made.error);
        } catch (const std::exception& error) {
            made.otherError = QString::fromUtf8(error.what());
        }
        return made;
    });
    const Made made = co_await std::move(making);
    if (made.otherError) {
        co_return failed(MediaFolderStatus::error,
            QStringLiteral("Could not create the media folder: ") + *made.otherError);
    }
    if (made.error) {
        // EPERM and EACCES both mean the user may not write there.
        const int code = made.error.value();
        const bool osError = made.error.category() == std::system_category()
            || made.error.category() == std::generic_category();
        co_return failed(osError && (code == EPERM || code == EACCES)
                ? MediaFolderStatus::permissionDenied
                : MediaFolderStatus::error,
            QString::fromStdString(made.error.message()) + QStringLiteral(" (") + target
                + QStringLiteral(")"));
    }

    const OneDrivePinStatus pin = co_await OneDrivePin::pinFolder(target);
    if (pin == OneDrivePinStatus::failed) {
        qDebug().noquote() << QStringLiteral("MediaFolder: OneDrive pin reported failure for ")
                + target;
    }
    MediaFolderResult result;
    result.status = MediaFolderStatus::ready;
    result.directory = QDir(target);
    co_return result;
}

QCoro::Task<std::optional<qint64>> DiskSpace::freeBytes(QString path)
{
    // Asking a network volume can take a while: not on the UI loop.
    auto asking = offLoop([path]() -> std::optional<qint64> {
        try {
            const QStorageInfo storage(path);
            if (!storage.isValid() || !storage.isReady())
                return std::nullopt;
            const qint64 available = storage.bytesAvailable();
            if (available < 0)
                return std::nullopt;
            return available;
        } catch (...) {
            return std::nullopt;
        }
    });
    co_return co_await std::move(asking);
}

std::optional<qint64> DiskSpace::parseDfKb(const QString& output)
{
    const QStringList lines = output.trimmed().split(u'\n');
    if (lines.size() < 2)
        return std::nullopt;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = lines.last().trimmed().split(blanks);
    if (fields.size() <= 3)
        return std::nullopt;
    bool ok = false;
    const qint64 blocks = fields.at(3).toLongLong(&ok);
    if (!ok || blocks > std::numeric_limits<qint64>::max() / 1024
        || blocks < std::numeric_limits<qint64>::min() / 1024)
        return std::nullopt;
    return blocks * 1024;
}
