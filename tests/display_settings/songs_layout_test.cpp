/*
 * Runs the songs panel layout against a scripted HTTP service and a fake clock. Signing in reads
 * the "songs" member of the user's display settings into the layout, setters change that layout,
 * and the debounced writer sends it back in a PUT, which the fixture counts. The tests depend on
 * order: sign in first, then read or change the layout, then let the debounce time pass.
 */
#include "auth_test_fixture.h"
#include "core/async/async.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "support/fake_clock_provider.h"
#include "support/json_text.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonDocument>

namespace {

// The songs layout against a scripted service that answers with the user `userId` holding
// `document`.
class SongsLayoutTest : public AuthTest {
protected:
    SongsLayoutTest()
    {
        // The reply to a PUT is built from the fixture's document, not from what was sent, so a
        // test of a save has to look at the recorded request body.
        server.setScript([this](const ScriptedHttpServer::Request& request) {
            if (request.method == "PUT") {
                ++saves;
                return ScriptedHttpServer::reply(200, userReply());
            }
            return ScriptedHttpServer::reply(200, userReply());
        });
        useServiceAt(server.baseUrl());
    }

    QByteArray userReply() const
    {
        QJsonObject user {{"id", userId}, {"email", "ada@example.org"}};
        // With no document set the key is left out altogether rather than sent as null.
        if (document)
            user.insert("display_settings", *document);
        return QJsonDocument(QJsonObject {{"user", user}}).toJson(QJsonDocument::Compact);
    }

    bool signIn(const QByteArray& doc)
    {
        // The document and the token must both be in place before restore() runs, because the
        // reply is built when the request arrives.
        document = jsonObject(doc);
        store().put(QString::fromLatin1(AuthService::kTokenKey), QStringLiteral("t"));
        return restore() && state().isAuthenticated();
    }

    void pass()
    {
        // Real time plays no part in the debounce. Moving the fake clock by exactly that delay
        // makes a pending save due, and processing events lets it start.
        clock.advance(DisplaySettingsWriter::kDebounce);
        QCoreApplication::processEvents();
    }

    SongsPanelLayoutNotifier& layout() { return container.read(songsPanelLayoutProvider); }

    FakeClock& clock = useFakeClock(container);
    ScriptedHttpServer server;
    int userId = 7;
    std::optional<QJsonObject> document;
    int saves = 0;
};

TEST_F(SongsLayoutTest, TheMemberIsReadWithDefaultsTruncationAndClamps)
{
    const struct {
        const char* name;
        QByteArray document;
        SongsPanelLayout expected;
    } cases[] = {
        {"no member", R"({})", {}},
        {"all five", R"({"songs": {"libraryExpanded": false, "libraryWidth": 310.5,
            "detectionsRatio": 0.7, "chunkLines": 4, "chunkAlignment": "lowerThirds"}})",
            {false, 310.5, 0.7, 4, SongChunkAlignment::lowerThirds}},
        {"a fraction of lines", R"({"songs": {"chunkLines": 3.9}})", {.chunkLines = 3}},
        {"too many lines", R"({"songs": {"chunkLines": 20}})", {.chunkLines = 8}},
        {"an unknown alignment", R"({"songs": {"chunkAlignment": "side"}})", {}},
        {"integer width", R"({"songs": {"libraryWidth": 900, "chunkAlignment": "fill"}})",
            {.libraryWidth = 900, .chunkAlignment = SongChunkAlignment::fill}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SongsPanelLayout::fromJson(jsonObject(c.document).value("songs")), c.expected);
    }
    ASSERT_TRUE(signIn(R"({"songs": {"chunkLines": 3, "chunkAlignment": "top"}})"));
    EXPECT_EQ(layout().state(),
        (SongsPanelLayout {.chunkLines = 3, .chunkAlignment = SongChunkAlignment::top}));
}

TEST_F(SongsLayoutTest, ChangesSaveTheWholeMemberAndTinyDragsNothing)
{
    ASSERT_TRUE(signIn(R"({})"));
    // 280.4 and 0.5009 are expected to lie too close to the current values to count as a change,
    // while 2 and middle equal them. So neither the state nor the save counter may move.
    const SongsPanelLayout before = layout().state();
    layout().setLibraryWidth(280.4);
    layout().setDetectionsRatio(0.5009);
    layout().setChunkLines(2);
    layout().setChunkAlignment(SongChunkAlignment::middle);
    pass();
    EXPECT_EQ(layout().state(), before);
    EXPECT_EQ(saves, 0);

    // Line counts are held to 1 through 8: 0 becomes 1 and 12 becomes 8.
    layout().setChunkLines(0);
    EXPECT_EQ(layout().state().chunkLines, 1);
    layout().setChunkLines(12);
    EXPECT_EQ(layout().state().chunkLines, 8);
    layout().setLibraryWidth(300);
    layout().setDetectionsRatio(0.6);
    layout().toggleExpanded();
    layout().setChunkAlignment(SongChunkAlignment::fill);
    pass();
    // All the changes since the last pass() fall within one debounce, so they go out as a single
    // PUT holding every field.
    ASSERT_TRUE(waitFor([&] { return saves == 1; }));
    const QJsonObject sent = jsonObject(server.requests().last().body);
    EXPECT_EQ(sent.value("songs"),
        jsonObject(R"({"libraryExpanded": false, "libraryWidth": 300, "detectionsRatio": 0.6,
            "chunkLines": 8, "chunkAlignment": "fill"})"));
}

TEST_F(SongsLayoutTest, OnlyAnotherAccountIsReadAgain)
{
    ASSERT_TRUE(signIn(R"({"songs": {"chunkLines": 3}})"));
    EXPECT_EQ(layout().state().chunkLines, 3);

    // The same account reloaded with another member leaves the layout alone.
    document = jsonObject(R"({"songs": {"chunkLines": 5}})");
    runTask(auth().refreshUser());
    EXPECT_EQ(layout().state().chunkLines, 3);

    launch(auth().signOut());
    // The sign-out is only launched, so the test waits for the user to be gone before it expects
    // the defaults.
    ASSERT_TRUE(waitFor([&] { return !state().user.has_value(); }));
    EXPECT_EQ(layout().state(), SongsPanelLayout());
    EXPECT_EQ(saves, 0);
}

} // namespace
