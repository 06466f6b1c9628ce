/*
 * Checks how the media folder is chosen and created, how failures turn into a status and a
 * message, and how free disk space is read. Most folder tests go through folderWith(), which swaps
 * the preference, the default location and the directory creation for given values; one test
 * leaves MediaFolder on its real settings instead. The disk space parser is fed fixed text first,
 * and then the real query is run on a temporary directory.
 */
#include "features/media/services/media_folder.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Held through a shared_ptr because the environment's functions outlive the folderWith() call and
// the test reads the count afterwards.
struct Recorder {
    int creates = 0;
};

// Builds a folder service whose surroundings are all supplied by the test. Without a create
// function, directories are really made on disk; with one, the test decides the outcome and
// nothing is created unless that function does it.
MediaFolder folderWith(std::optional<QString> override, QString fallback,
    std::shared_ptr<Recorder> recorder,
    std::function<void(const std::filesystem::path&, std::error_code&)> create = nullptr)
{
    MediaFolder::Environment environment;
    environment.readOverride = [override] { return override; };
    environment.defaultFolder = [fallback] { return fallback; };
    environment.createDirectories
        = [recorder, create](const std::filesystem::path& path, std::error_code& error) {
              // Counted before the call, so an attempt that fails or throws is included.
              ++recorder->creates;
              if (create)
                  create(path, error);
              else
                  std::filesystem::create_directories(path, error);
          };
    return MediaFolder(environment);
}

TEST(MediaFolder, FindsOrCreatesTheFolder)
{
    QTemporaryDir dir;
    // Neither "Documents" nor "Orlinde" exists in the fresh directory, so the parents have to be
    // made as well.
    const QString fallback = dir.filePath(QStringLiteral("Documents/Orlinde/Media"));
    const QString chosen = dir.filePath(QStringLiteral("Chosen"));
    const struct {
        const char* name;
        std::optional<QString> override;
        QString expected;
    } cases[] = {
        {"no override: default made with its parents", std::nullopt, fallback},
        {"empty override counts as none", QString(), fallback},
        {"override", chosen, chosen},
    };
    // The first two cases share the default folder, so the first creates it and the second finds
    // it already there.
    for (const auto& c : cases) {
        auto recorder = std::make_shared<Recorder>();
        const MediaFolderResult result
            = runTask(folderWith(c.override, fallback, recorder).ensure());
        EXPECT_EQ(result.status, MediaFolderStatus::ready) << c.name;
        EXPECT_EQ(result.path(), QDir(c.expected).absolutePath()) << c.name;
        EXPECT_TRUE(result.message.isEmpty()) << c.name;
        EXPECT_TRUE(QFileInfo(c.expected).isDir()) << c.name;
    }

    // An existing folder is used without any write.
    auto recorder = std::make_shared<Recorder>();
    // Adding or deleting an entry changes a directory's modification time, so an equal time also
    // rules out a temporary probe file, which the create count alone would miss.
    const QDateTime modified = QFileInfo(fallback).lastModified();
    EXPECT_EQ(runTask(folderWith(std::nullopt, fallback, recorder).ensure()).status,
        MediaFolderStatus::ready);
    EXPECT_EQ(recorder->creates, 0);
    EXPECT_EQ(QFileInfo(fallback).lastModified(), modified);
}

TEST(MediaFolder, ReadsTheOverrideFromThePreferences)
{
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("From Settings"));
    // Written through the application's ordinary settings, because the default-constructed
    // MediaFolder below takes its override from there.
    QSettings().setValue(QLatin1String(MediaFolder::kOverrideKey), chosen);
    const MediaFolder folder;
    EXPECT_EQ(runTask(folder.override()), chosen);
    EXPECT_EQ(runTask(folder.ensure()).path(), QDir(chosen).absolutePath());
    // Removing the key checks that a missing preference reads as no override, and also keeps this
    // path from leaking into later tests that use the same settings.
    QSettings().remove(QLatin1String(MediaFolder::kOverrideKey));
    EXPECT_EQ(runTask(folder.override()), std::nullopt);
}

TEST(MediaFolder, FailuresBecomeMessages)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Denied"));
    // Produces a create function that makes nothing and reports the given errno value. The system
    // category supplies the wording, such as "Permission denied", that the expected messages
    // contain.
    const auto failing = [](int code) {
        return [code](const std::filesystem::path&, std::error_code& error) {
            error = std::error_code(code, std::system_category());
        };
    };
    // EPERM and EACCES both count as denied permission, while a read-only file system is a plain
    // error. Messages from an error code end with the path in brackets.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&, std::error_code&)> create;
        MediaFolderStatus status;
        QString message;
    } cases[] = {
        {"EPERM", failing(EPERM), MediaFolderStatus::permissionDenied,
            QStringLiteral("Operation not permitted (%1)").arg(target)},
        {"EACCES", failing(EACCES), MediaFolderStatus::permissionDenied,
            QStringLiteral("Permission denied (%1)").arg(target)},
        {"EROFS", failing(EROFS), MediaFolderStatus::error,
            QStringLiteral("Read-only file system (%1)").arg(target)},
        {"not a file-system error",
            [](const std::filesystem::path&, std::error_code&) {
                // An exception that is not a file-system error must not escape from ensure(); its
                // text goes behind a fixed prefix, without the path.
                throw std::runtime_error("out of handles");
            },
            MediaFolderStatus::error,
            QStringLiteral("Could not create the media folder: out of handles")},
    };
    for (const auto& c : cases) {
        auto recorder = std::make_shared<Recorder>();
        // None of the injected functions creates the target, so it is still missing when the next
        // case starts and creation is attempted each time.
        const MediaFolderResult result
            = runTask(folderWith(target, QString(), recorder, c.create).ensure());
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(result.path(), std::nullopt) << c.name;
    }

    // No documents folder and no override.
    auto recorder = std::make_shared<Recorder>();
    // An empty default means that no location could be found, which must be told apart from a
    // folder that could not be created.
    const MediaFolderResult unresolved
        = runTask(folderWith(std::nullopt, QString(), recorder).ensure());
    EXPECT_EQ(unresolved.status, MediaFolderStatus::error);
    EXPECT_TRUE(
        unresolved.message.startsWith(QStringLiteral("Could not resolve the media folder: ")));

    // A file where the folder should be.
    const QString file = dir.filePath(QStringLiteral("a file"));
    QFile(file).open(QIODevice::WriteOnly);
    const MediaFolderResult blocked = runTask(folderWith(file, QString(), recorder).ensure());
    // A file in the way is a general error and not a permission problem, since granting access
    // would not help.
    EXPECT_EQ(blocked.status, MediaFolderStatus::error);
    EXPECT_TRUE(blocked.message.endsWith(QStringLiteral(" (%1)").arg(file)));
}

TEST(MediaFolder, RefusedFolderIsPermissionDenied)
{
    // Permission bits do not stop root, so the folder would be created and the test would fail for
    // no good reason.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(locked));
    // Read and execute allow looking inside, but without write no entry can be added, so the real
    // directory creation is refused by the system.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    const QString target = QDir(locked).filePath(QStringLiteral("Media"));
    const MediaFolderResult result
        = runTask(folderWith(target, QString(), std::make_shared<Recorder>()).ensure());
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(result.status, MediaFolderStatus::permissionDenied);
    EXPECT_TRUE(result.message.endsWith(QStringLiteral(" (%1)").arg(target)));
}

// The fourth field is a count of 1024-byte blocks: 500 gives 512,000 bytes. Runs of blanks and
// tabs count as one separator and empty lines at the end are ignored, so the second case reads 30
// and gives 30,720.
TEST(DiskSpace, ParsesTheFourthFieldOfTheLastLine)
{
    const struct {
        const char* output;
        // No value means the output could not be used: no line after the header, fewer than four
        // fields, a fourth field that is not a number, or one too large for 64 bits.
        std::optional<qint64> bytes;
    } cases[] = {
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n"
         "/dev/sda1 1000 500 500 50% /\n",
            512'000},
        {"  header\n  /dev/x   10\t20   30   40% /mnt  \n\n", 30 * 1024},
        {"/dev/sda1 1000 500 500 50% /", std::nullopt},
        {"header\n/dev/sda1 1000 500", std::nullopt},
        {"header\n/dev/sda1 1000 500 lots 50% /", std::nullopt},
        // A name with a blank shifts the fields: whatever stands fourth is taken.
        {"header\nmy disk 1000 500 500 50% /", 500 * 1024},
        {"header\nmy disk 1000 used 500 50% /", std::nullopt},
        {"header\n/dev/x 1 2 99999999999999999999 0% /", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskSpace::parseDfKb(QString::fromUtf8(c.output)), c.bytes) << c.output;
}

TEST(DiskSpace, AsksTheVolume)
{
    QTemporaryDir dir;
    // The amount depends on the machine, so the test can only ask for a positive number.
    const std::optional<qint64> free = runTask(DiskSpace::freeBytes(dir.path()));
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    // A path that does not exist gives no value, so callers can tell an unknown amount from a full
    // disk.
    EXPECT_EQ(runTask(DiskSpace::freeBytes(dir.filePath(QStringLiteral("no/such/folder")))),
        std::nullopt);
    EXPECT_EQ(runTask(OneDrivePin::pinFolder(dir.path())), OneDrivePinStatus::unsupportedPlatform);
}

} // namespace
