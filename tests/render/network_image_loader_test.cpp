/*
 * Exercises the image loader against a scripted local HTTP server and temporary files. A call to
 * image() returns at once, with a null image while the load is running, and the imageFinished
 * signal later reports the address and whether it worked. The tests therefore wait on a signal spy
 * before they look at status, pixels or the number of requests. A fake clock steps through the
 * retry pause without real waiting.
 */
#include "core/services/network_image_loader.h"
#include "render_test_support.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_http_server.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Encodes a one-colour picture in memory. PNG is lossless, so the tests can compare decoded pixels
// exactly.
QByteArray pngOf(QColor color, QSize size = {8, 4})
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Waits until the spy holds the given total of signals since it was created, not that many new
// ones. The five seconds apply to each wait, not to the whole call.
bool waitFinished(QSignalSpy& spy, int count = 1)
{
    // The count is checked first because a signal that has already arrived would not end a new
    // wait.
    while (spy.count() < count) {
        if (!spy.wait(5000))
            return false;
    }
    return true;
}

TEST(NetworkImageLoader, LoadsOnceThenServesFromItsCache)
{
    ScriptedHttpServer server;
    server.answerAlways(ScriptedHttpServer::reply(200, pngOf(Qt::red), "image/png"));
    NetworkImageLoader loader;
    QSignalSpy finished(&loader, &NetworkImageLoader::imageFinished);
    const QString address = server.baseUrl() + "/bg/one.png";

    EXPECT_TRUE(loader.image(address).isNull());
    EXPECT_EQ(loader.status(address), NetworkImageLoader::Status::loading);
    EXPECT_TRUE(loader.image(address).isNull()); // no second request while loading
    ASSERT_TRUE(waitFinished(finished));
    EXPECT_EQ(finished.first().at(0).toString(), address);
    EXPECT_TRUE(finished.first().at(1).toBool());

    const QImage image = loader.image(address);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(8, 4));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    // One request covers all three calls to image(): the first, the one during loading and the one
    // served from the cache.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(NetworkImageLoader, FailedLoadDrawsNothingLogsOnceAndIsRetriedOnlyAfterAPause)
{
    ScriptedHttpServer server;
    server.answerAlways(ScriptedHttpServer::reply(404, "missing", "text/plain"));
    FakeClock clock;
    NetworkImageLoader loader(clock);
    QSignalSpy finished(&loader, &NetworkImageLoader::imageFinished);
    LogCapture log;
    const QString address = server.baseUrl() + "/bg/gone.png";

    loader.image(address);
    ASSERT_TRUE(waitFinished(finished));
    EXPECT_FALSE(finished.first().at(1).toBool());
    EXPECT_EQ(loader.status(address), NetworkImageLoader::Status::failed);
    EXPECT_TRUE(loader.image(address).isNull());
    // The call just above fell within the pause, so it returned a null image without asking the
    // server again.
    EXPECT_EQ(server.requests().size(), 1);

    // One millisecond short of the pause the address still counts as failed; the next millisecond
    // completes it, and the call after that starts the second request.
    clock.advance(NetworkImageLoader::kRetryAfterMs - 1);
    loader.image(address);
    EXPECT_EQ(loader.status(address), NetworkImageLoader::Status::failed);
    clock.advance(1);
    loader.image(address);
    ASSERT_TRUE(waitFinished(finished, 2));
    EXPECT_EQ(server.requests().size(), 2);
    // Two loads have failed by now, yet the address is logged once.
    EXPECT_EQ(log.linesStartingWith("[images] could not load " + address).size(), 1);
}

TEST(NetworkImageLoader, ReadsLocalFilesByPathAndFileAddress)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("poster.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngOf(Qt::green, {3, 3}));
    // Closing writes out the buffered bytes, so the loader finds a complete file.
    file.close();

    NetworkImageLoader loader;
    QSignalSpy finished(&loader, &NetworkImageLoader::imageFinished);
    loader.image(path);
    loader.image(QUrl::fromLocalFile(path).toString());
    loader.image(dir.filePath("absent.png"));
    loader.image("ftp://example.org/x.png");
    // Each of the four addresses reports its own finish, including the missing file and the
    // unsupported scheme, so failures cannot leave a caller waiting.
    ASSERT_TRUE(waitFinished(finished, 4));
    EXPECT_EQ(loader.image(path).size(), QSize(3, 3));
    EXPECT_EQ(loader.image(QUrl::fromLocalFile(path).toString()).pixel(1, 1), qRgb(0, 255, 0));
    EXPECT_EQ(loader.status(dir.filePath("absent.png")), NetworkImageLoader::Status::failed);
    EXPECT_EQ(loader.status("ftp://example.org/x.png"), NetworkImageLoader::Status::failed);
}

TEST(NetworkImageLoader, CacheDropsTheLeastRecentlyUsedImageOverItsLimit)
{
    QTemporaryDir dir;
    NetworkImageLoader loader;
    QSignalSpy finished(&loader, &NetworkImageLoader::imageFinished);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << dir.filePath(QString("p%1.png").arg(i));
        QFile file(paths.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngOf(Qt::blue, {16, 16})); // 1 KiB decoded
    }
    // Each picture decodes to 16 x 16 x 4 = 1024 bytes, so the limit holds exactly two.
    loader.setCacheLimitBytes(2048);
    // Waiting after each load fixes the order in which the pictures enter the cache; loads running
    // together could finish in a different order.
    loader.image(paths[0]);
    ASSERT_TRUE(waitFinished(finished, 1));
    loader.image(paths[1]);
    ASSERT_TRUE(waitFinished(finished, 2));
    loader.image(paths[0]); // p0 is now the more recently used
    // The third picture would bring the total to 3072 bytes, so one must go, and p1 is now the one
    // unused for longest.
    loader.image(paths[2]);
    ASSERT_TRUE(waitFinished(finished, 3));
    EXPECT_EQ(loader.status(paths[0]), NetworkImageLoader::Status::ready);
    // A dropped image is absent, not failed. The check uses status() because image() would start
    // loading it again.
    EXPECT_EQ(loader.status(paths[1]), NetworkImageLoader::Status::absent);
    EXPECT_EQ(loader.status(paths[2]), NetworkImageLoader::Status::ready);
}

} // namespace
