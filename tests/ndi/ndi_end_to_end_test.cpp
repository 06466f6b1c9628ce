#include "core/async/clock.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/providers/ndi_providers.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/services/capture_surface.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/state/ref.h"
#include "support/fake_clock_provider.h"
#include "support/fixed_chapter_source.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// A verse sent live reaches the frame the NDI runtime receives: capture surface, capture
// service, NDI controller, sender, runtime.
TEST(NdiEndToEnd, AVerseSentLiveReachesTheRuntimesFrame)
{
    FakeNdiControl runtime;
    runtime.reset();
    NdiRuntimeLoader loader({FakeNdiControl::libraryPath()});

    ProviderContainer container;
    useFakeClock(container);
    container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
    });
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            return std::make_unique<FixedChapterSource>(
                QMap<int, QString> {{1, "In the beginning God created the heaven and the earth."}});
        });
    container.overrideWith(ndiSenderProvider, [&loader](Ref& ref) {
        return std::make_unique<NdiSender>(loader, ref.read(clockProvider));
    });
    AuthNotifier& auth = container.read(authNotifierProvider);
    ASSERT_TRUE(waitUntil([&] { return auth.state().initialized; }));

    CaptureSurface surface(container);
    VersesController& verses = container.read(versesControllerProvider);
    runTask(verses.loadChapter("Genesis", 1));
    verses.sendToLive(1);
    ASSERT_TRUE(waitUntil([&] { return surface.input().verse.has_value(); }));

    runTask(container.read(ndiNotifierProvider).startBroadcast());
    ASSERT_TRUE(waitUntil([&] { return runtime.frameCount() > 0; }));

    QImage expected(1920, 1080, QImage::Format_RGBA8888_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        DisplayScreen::paint(
            painter, QRectF(0, 0, 1920, 1080), surface.input(), surface.settings());
    }
    const QByteArray pixels = runtime.lastPixels();
    ASSERT_EQ(pixels.size(), 1920 * 1080 * 4);
    // A solid black background: every pixel is opaque, so straight and premultiplied agree. The
    // runtime gets the capture's BGRA, the raster engine's ARGB32 words.
    const QImage received(
        reinterpret_cast<const uchar*>(pixels.constData()), 1920, 1080, QImage::Format_ARGB32);
    EXPECT_EQ(received.convertToFormat(QImage::Format_RGBA8888_Premultiplied), expected);
    EXPECT_EQ(runtime.lastFrameDescriptor().mid(8, 4), QByteArray("BGRA"));
    bool anyWhite = false;
    for (int y = 0; y < 1080 && !anyWhite; y += 2)
        anyWhite = received.pixelColor(960, y) == QColor(255, 255, 255);
    EXPECT_TRUE(anyWhite);
    EXPECT_EQ(runtime.sourceName(), "Orlinde Live Verse");

    runTask(container.read(ndiNotifierProvider).stopBroadcast());
    EXPECT_EQ(runtime.liveInstances(), 0);
}

} // namespace
