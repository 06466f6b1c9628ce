/*
 * Checks how the studio's two split values are parsed from the user's display settings, bounded,
 * and saved again. The scripted server answers a PUT with a user carrying the document it was
 * sent, so the reply to a save travels back through the signed-in user into the layout. Time moves
 * through pass(), which lets a test stop one millisecond short of the debounce.
 */
#include "auth_test_fixture.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/studio/providers/studio_layout.h"
#include "support/fake_clock_provider.h"
#include "support/json_text.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonDocument>

namespace {

// The layout over a scripted service: the signed-in user carries `document`, and a save
// answers the user with the document it was sent.
class StudioLayoutTest : public AuthTest {
protected:
    StudioLayoutTest()
    {
        // The lambda reads document when a request arrives, so signIn() can set it after the
        // script is installed.
        server.setScript([this](const ScriptedHttpServer::Request& request) {
            if (request.method == "PUT")
                return ScriptedHttpServer::reply(200, userReply(jsonObject(request.body)));
            return ScriptedHttpServer::reply(200, userReply(document));
        });
        useServiceAt(server.baseUrl());
    }

    QByteArray userReply(const QJsonObject& doc) const
    {
        const QJsonObject user {{"id", 7}, {"email", "ada@example.org"}, {"display_settings", doc}};
        return QJsonDocument(QJsonObject {{"user", user}}).toJson(QJsonDocument::Compact);
    }

    // The document and the token must both be in place before restore(), whose reply is built from
    // that document.
    bool signIn(const QJsonObject& doc)
    {
        document = doc;
        store().put(QString::fromLatin1(AuthService::kTokenKey), QStringLiteral("t"));
        return restore() && state().isAuthenticated();
    }

    // Built again from the server's record at each call, so waitFor can poll its size.
    QList<QJsonObject> puts() const
    {
        QList<QJsonObject> out;
        for (const auto& request : server.requests()) {
            if (request.method == "PUT")
                out.append(jsonObject(request.body));
        }
        return out;
    }

    // Handles the events that fall due after the clock moves. A request started here may still be
    // on its way, so tests wait for the PUT separately.
    void pass(std::chrono::milliseconds ms)
    {
        clock.advance(ms);
        QCoreApplication::processEvents();
    }

    // Read afresh at each call, because a change of user rebuilds what the provider holds.
    StudioLayout& layout() { return container.read(studioLayoutProvider); }

    FakeClock& clock = useFakeClock(container);
    ScriptedHttpServer server;
    QJsonObject document;
};

} // namespace

TEST(StudioLayoutState, TryParse)
{
    struct Case {
        const char* json;
        std::optional<StudioLayoutState> expected;
    };
    // 0.15 and 0.85 are the limits and are themselves accepted. One missing, mistyped or
    // out-of-range value rejects the pair, while an extra key is ignored.
    const QList<Case> cases {
        {R"({"studio": {"split": 0.15, "qaSplit": 0.85}})", StudioLayoutState {0.15, 0.85}},
        {R"({"studio": {"split": 0.4, "qaSplit": 0.5, "extra": 1}})", StudioLayoutState {0.4, 0.5}},
        {R"({"studio": {"split": 0.5, "qaSplit": 0.9}})", std::nullopt},
        {R"({"studio": {"split": 0.1, "qaSplit": 0.5}})", std::nullopt},
        {R"({"studio": {"split": "0.4", "qaSplit": 0.5}})", std::nullopt},
        {R"({"studio": {"split": 0.4}})", std::nullopt},
        {R"({"studio": {"split": 0.4, "qaSplit": null}})", std::nullopt},
        {R"({"studio": [0.4, 0.5]})", std::nullopt},
        {R"({"studio": 0.4})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StudioLayoutState::tryParse(jsonObject(c.json).value("studio")), c.expected)
            << c.json;
    // The comparison is on text, so it also fixes the key order and the full precision of the
    // default third.
    EXPECT_EQ(
        StudioLayoutState().toJson().toJson(), R"({"split":0.3333333333333333,"qaSplit":0.5})");
}

TEST_F(StudioLayoutTest, ReadsTheUsersDocumentAndFallsBackToTheDefaults)
{
    ASSERT_TRUE(signIn(jsonObject(R"({"studio": {"split": 0.2, "qaSplit": 0.7}})")));
    EXPECT_EQ(layout().state(), (StudioLayoutState {0.2, 0.7}));
    // A new copy of the user (a save's reply, another device's change) rebuilds it from
    // that document: out of range gives the defaults. Signing out gives them too.
    auth().replaceUser(User::fromJson(jsonObject(R"({"id": 7, "email": "ada@example.org",
        "display_settings": {"studio": {"split": 0.6, "qaSplit": 0.9}}})")));
    // The split of 0.6 is valid, but qaSplit is not, so both return to their defaults.
    EXPECT_EQ(layout().state(), StudioLayoutState());
    auth().replaceUser(User::fromJson(jsonObject(R"({"id": 7, "email": "ada@example.org",
        "display_settings": {"studio": {"split": 0.6, "qaSplit": 0.3}}})")));
    EXPECT_EQ(layout().state(), (StudioLayoutState {0.6, 0.3}));
    runTask(auth().signOut());
    EXPECT_EQ(layout().state(), StudioLayoutState());
}

TEST_F(StudioLayoutTest, ALocalChangeIsOneSaveAfterTheDebounceARemoteOneNone)
{
    ASSERT_TRUE(signIn(QJsonObject()));
    layout().setSplit(0.05);
    // A local value is clamped, 0.05 to 0.15, where a document with the same value would be
    // rejected.
    EXPECT_DOUBLE_EQ(layout().state().split, 0.15);
    layout().setQaSplit(0.6);
    // Both changes share one debounce, so a single PUT carries the two values.
    pass(DisplaySettingsWriter::kDebounce - std::chrono::milliseconds(1));
    EXPECT_TRUE(puts().isEmpty());
    pass(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitFor([this] { return puts().size() == 1; }));
    EXPECT_EQ(
        puts()[0].value("studio").toObject(), jsonObject(R"({"split": 0.15, "qaSplit": 0.6})"));
    // The save's reply replaced the user; the layout was rebuilt with the saved values.
    EXPECT_EQ(layout().state(), (StudioLayoutState {0.15, 0.6}));

    // The same value again is still a save.
    layout().setSplit(0.15);
    pass(DisplaySettingsWriter::kDebounce);
    ASSERT_TRUE(waitFor([this] { return puts().size() == 2; }));

    std::vector<bool> flags;
    auto subscription = container.listen(studioLayoutProvider, nullptr,
        [&](StudioLayout& holder) { flags.push_back(holder.applyingRemote()); });
    layout().applyRemote({0.3, 0.4});
    // One notification, sent while the flag is up, so a listener can tell a remote change from a
    // local one. The flag is down again once applyRemote returns.
    EXPECT_EQ(flags, std::vector<bool> {true});
    EXPECT_FALSE(layout().applyingRemote());
    EXPECT_FALSE(container.read(displaySettingsWriterProvider).hasPendingSave());
    pass(DisplaySettingsWriter::kDebounce * 2);
    EXPECT_EQ(puts().size(), 2);
}
