#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/ndi/ndi_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");

// Nothing in the program's list exists on a machine without the runtime: every candidate
// fails, and the failure named last is the program's own folder.
TEST(NdiRuntimeLoader, WithoutTheRuntimeEveryCandidateFailsAndTheOwnFolderIsNamedLast)
{
    NdiRuntimeLoader loader;
    const QStringList candidates = loader.candidates();
    ASSERT_EQ(candidates.size(), 6);
    for (const QString& candidate : candidates) {
        EXPECT_TRUE(QDir::isAbsolutePath(candidate)) << candidate.toStdString();
        if (QFileInfo::exists(candidate))
            GTEST_SKIP() << "an NDI runtime is installed at " << candidate.toStdString();
    }
    const QString ownFolder = QCoreApplication::applicationDirPath() + "/libndi.so.6";
    EXPECT_EQ(candidates.last(), ownFolder);

    EXPECT_EQ(loader.tryLoad(), nullptr);
    EXPECT_TRUE(loader.lastFailure().startsWith(ownFolder + kArrow))
        << loader.lastFailure().toStdString();
    EXPECT_TRUE(loader.lastFailure().contains("No such file"))
        << loader.lastFailure().toStdString();
}

// A library without one of the six functions is passed over like a missing file.
TEST(NdiRuntimeLoader, ARuntimeWithoutTheAsynchronousSendIsNotUsable)
{
    NdiRuntimeLoader loader({FakeNdiControl::libraryWithoutAsyncPath()});
    EXPECT_EQ(loader.tryLoad(), nullptr);
    EXPECT_TRUE(
        loader.lastFailure().startsWith(FakeNdiControl::libraryWithoutAsyncPath() + kArrow));
    EXPECT_TRUE(loader.lastFailure().contains("NDIlib_send_send_video_async_v2"))
        << loader.lastFailure().toStdString();
}

TEST(NdiRuntimeLoader, TheFirstUsableCandidateIsLoadedOnceAndKept)
{
    NdiRuntimeLoader loader({QStringLiteral("/nonexistent/libndi.so.6"),
        FakeNdiControl::libraryWithoutAsyncPath(), FakeNdiControl::libraryPath()});
    const auto bindings = loader.tryLoad();
    ASSERT_NE(bindings, nullptr);
    EXPECT_EQ(bindings->path, FakeNdiControl::libraryPath());
    EXPECT_TRUE(bindings->initialize && bindings->destroy && bindings->sendCreate
        && bindings->sendDestroy && bindings->sendVideo && bindings->sendVideoAsync);
    EXPECT_TRUE(loader.lastFailure().isEmpty());
    EXPECT_EQ(loader.tryLoad(), bindings);
}

// Only absolute paths are opened: a bare name would be looked up in the working directory or
// along the loader's search path, where anybody could put a library.
TEST(NdiRuntimeLoader, NamesThatAreNotAbsolutePathsAreNeverOpened)
{
    const QString folder = QFileInfo(FakeNdiControl::libraryPath()).absolutePath();
    const QString fileName = QFileInfo(FakeNdiControl::libraryPath()).fileName();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    NdiRuntimeLoader loader({fileName, "./" + fileName});
    const auto bindings = loader.tryLoad();
    QDir::setCurrent(previous);
    EXPECT_EQ(bindings, nullptr);
    EXPECT_EQ(loader.lastFailure(), "./" + fileName + kArrow + "not an absolute path");
}

} // namespace
