/*
 * Runs the verses controller against a scripted HTTP server, to check the path from request to
 * parsed verses and the errors shown on the way. Only the client's address and the version list
 * are replaced. The loads run in a fixed order, because the last one relies on the cache filled by
 * the first.
 */
#include "core/services/api_client_provider.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "support/qt_printers.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QSettings>
#include <gtest/gtest.h>

// The controller over the real scripture library: cloud chapters come from the service
// through the verse repository.
TEST(LibraryChapterSource, CloudChaptersThroughTheVerseRepository)
{
    // Settings outlive a single test, so entries written by earlier ones are removed first.
    QSettings().clear();
    ScriptedHttpServer server;
    server.setScript([](const ScriptedHttpServer::Request& request) {
        // The closing ampersand keeps chapter=2 from matching chapter 20, and the pluses are the
        // encoded spaces of the book name.
        if (request.path.contains("book=Song+of+Solomon&chapter=2&"))
            return ScriptedHttpServer::reply(
                200, R"({"verses": {"2": "As the lily", "1": "I am"}})");
        if (request.path.contains("chapter=3&"))
            return ScriptedHttpServer::reply(200, R"({"verses": "none"})");
        return ScriptedHttpServer::reply(503, R"({"message": "down"})");
    });
    ProviderContainer container;
    const QString baseUrl = server.baseUrl();
    container.overrideWith(
        apiClientProvider, [baseUrl](Ref&) { return std::make_unique<ApiClient>(baseUrl); });
    BibleVersion kjv;
    kjv.id = 7;
    kjv.abbreviation = QStringLiteral("KJV");
    kjv.source = BibleVersionSource::cloud;
    // A ready list needs no request of its own, so the server's count covers chapters only.
    container.overrideWith(mergedBibleVersionsProvider,
        [kjv](Ref&) { return SharedFuture<BibleVersionList>::ready({kjv}); });

    VersesController& controller = container.read(versesControllerProvider);
    runTask(controller.loadChapter(QStringLiteral("Song of Solomon"), 2));
    const VersesState& state = controller.state();
    EXPECT_EQ(state.loadedVersion, QStringLiteral("KJV"));
    ASSERT_EQ(state.verses.size(), 2);
    EXPECT_EQ(state.verses.first(), (VerseEntry {1, "I am"}));
    ASSERT_EQ(server.requests().size(), 1);
    // The id 7 set on the version above reaches the service as the last query parameter.
    EXPECT_TRUE(server.requests().first().path.endsWith("&version_id=7"));

    runTask(controller.loadChapter(QStringLiteral("Song of Solomon"), 3));
    EXPECT_EQ(controller.state().error, QStringLiteral("Unexpected verses payload"));

    // Chapter 4 matches neither branch of the script and gets the 503. The reader sees the general
    // server message, not the "down" of the reply.
    runTask(controller.loadChapter(QStringLiteral("Song of Solomon"), 4));
    EXPECT_EQ(controller.state().error,
        QStringLiteral("Could not reach the server \u2014 check your connection."));

    // Back to the first chapter: from the cache, no request.
    runTask(controller.loadChapter(QStringLiteral("Song of Solomon"), 2));
    // The two failures emptied the verses but kept chapter 2 as the loaded one, so this load must
    // not be skipped as already shown.
    EXPECT_EQ(controller.state().verses.size(), 2);
    // One request each for chapters 2, 3 and 4.
    EXPECT_EQ(server.requests().size(), 3);
}
