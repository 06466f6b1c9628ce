/*
 * Drives StudioController through ApiClient and StudioRepository against a scripted HTTP server. A
 * test selects sessions, starts a generation that stays open, then answers it with reply() and
 * looks at the controller's state. Results and running requests are keyed by a signature made of
 * the panel and the sorted session ids, so several tests change the selection while a request is
 * open. Because the server stalls by default, a generate() call that finishes without an answer
 * has sent nothing it had to wait for.
 */
#include "core/services/api_client.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/providers/studio_controller.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Wraps one generation with a single title item. A status other than "complete", such as
// "processing", gives a generation the controller may ask for again.
QByteArray generationReply(const QString& panel, const QString& status = "complete")
{
    const QJsonObject generation {{"id", "g"}, {"panel", panel}, {"status", status},
        {"items", QJsonArray {QJsonObject {{"id", "i"}, {"kind", "title"}, {"text", status}}}}};
    return QJsonDocument(QJsonObject {{"generation", generation}}).toJson(QJsonDocument::Compact);
}

// The controller over a scripted service whose generations stall until the test answers them.
class StudioControllerTest : public ::testing::Test {
protected:
    StudioControllerTest()
        : api(server.baseUrl(), clock)
    {
        // Keeps generations open until reply() answers them, which lets a test look at the
        // in-flight state.
        server.answerAlways(ScriptedHttpServer::stall());
        // The repository is built on first use and works on the fixture's api, so api has to
        // outlive the container.
        container.overrideWith(studioRepositoryProvider,
            [this](Ref&) { return std::make_unique<StudioRepository>(api); });
    }

    StudioController& controller() { return container.read(studioControllerProvider); }
    const StudioState& state() { return controller().state(); }

    // Starts a generation that runs until its reply is given.
    StartedTask<> start(StudioPanel panel) { return StartedTask<>(controller().generate(panel)); }

    // Answers the oldest open request and waits for the controller to take it in.
    void reply(StartedTask<>& task, int status, const QByteArray& body)
    {
        // The request may not have reached the server when the task has just started, so wait for
        // an unanswered one. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([this] {
            return std::any_of(server.requests().begin(), server.requests().end(),
                [](const ScriptedHttpServer::Request& r) { return !r.answered; });
        }));
        ASSERT_TRUE(server.respondTo("/api/v1/studio/generations", status, body));
        task.result();
    }

    QJsonObject sentBody(qsizetype index) const
    {
        return QJsonDocument::fromJson(server.requests().at(index).body).object();
    }

    // The order of these members matters. api is constructed from server and clock, so it comes
    // after them; container is last, so it is destroyed first, while the api used by its
    // repository still exists.
    FakeClock clock;
    ScriptedHttpServer server;
    ApiClient api;
    ProviderContainer container;
};

} // namespace

TEST(StudioSignature, SortsIdsByCodeUnitsNotByLocale)
{
    // The signature is the panel's name, a bar, then the sorted ids joined by commas. In the last
    // case below, sorting by code point would put the emoji (U+1F600) after U+FFFD, so it tells
    // the two orders apart.
    EXPECT_EQ(StudioState::signatureFor(StudioPanel::devotional, {"b", "a"}), "devotional|a,b");
    // Upper case before lower case, and "é" (U+00E9) after "z": code units, not a collation.
    EXPECT_EQ(StudioState::signatureFor(StudioPanel::bibleStudy, {"é", "z", "B", "a"}),
        "bible_study|B,a,z,é");
    // A character beyond the BMP is a surrogate pair (0xD83D...), which sorts below U+FFFD.
    EXPECT_EQ(StudioState::signatureFor(StudioPanel::quotes, {"\uFFFD", "😀"}), "quotes|😀,\uFFFD");
}

TEST_F(StudioControllerTest, NothingHappensWithoutASelection)
{
    for (const StudioPanel::Value panel : StudioPanel::values) {
        // Returns although the server stalls, because with nothing selected there is no request to
        // wait for.
        runTask(controller().generate(panel));
        EXPECT_FALSE(controller().generationFor(panel).has_value());
        EXPECT_FALSE(controller().isInFlight(panel));
        EXPECT_FALSE(controller().errorFor(panel).has_value());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(StudioControllerTest, StoresUnderTheSignatureAndFindsItForAnyOrderOfTheSelection)
{
    controller().toggleSession("a");
    controller().toggleSession("b");
    auto task = start(StudioPanel::summary);
    EXPECT_TRUE(controller().isInFlight(StudioPanel::summary));
    // A second call for the same signature while the first runs sends nothing.
    runTask(controller().generate(StudioPanel::summary));
    reply(task, 200, generationReply("summary"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(sentBody(0)["session_ids"].toArray(), (QJsonArray {"a", "b"}));
    // Only the devotional carries parameters; a summary leaves the field out altogether.
    EXPECT_FALSE(sentBody(0).contains("params"));
    EXPECT_FALSE(controller().isInFlight(StudioPanel::summary));
    EXPECT_TRUE(state().generationsBySignature.contains("summary|a,b"));

    // Leaves only b selected, so the lookup uses "summary|b", under which nothing is stored.
    controller().toggleSession("a");
    EXPECT_FALSE(controller().generationFor(StudioPanel::summary).has_value());
    controller().toggleSession("a");
    // Selecting a again appends it, giving b, a. The signature sorts them back to "summary|a,b",
    // so the stored result is found.
    EXPECT_EQ(state().selectedSessionIds, (QStringList {"b", "a"}));
    ASSERT_TRUE(controller().generationFor(StudioPanel::summary).has_value());
    // A complete generation is never asked for again.
    runTask(controller().generate(StudioPanel::summary));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(StudioControllerTest, ALateReplyLandsUnderItsOwnSignature)
{
    controller().toggleSession("a");
    auto quotes = start(StudioPanel::quotes);
    // Changes the selection while "quotes|a" is still running; its result must be stored under the
    // signature it was started with.
    controller().toggleSession("b");
    auto application = start(StudioPanel::application);
    EXPECT_EQ(state().inFlight, (QSet<QString> {"quotes|a", "application|a,b"}));
    reply(quotes, 200, generationReply("quotes"));
    // Both replies are merged into the state as it is when each arrives.
    EXPECT_EQ(state().inFlight, QSet<QString> {"application|a,b"});
    // The lookup uses the current selection, "quotes|a,b", so the result stored under "quotes|a"
    // stays hidden until b is removed again.
    EXPECT_FALSE(controller().generationFor(StudioPanel::quotes).has_value());
    reply(application, 200, generationReply("application"));
    EXPECT_TRUE(state().inFlight.isEmpty());
    EXPECT_TRUE(controller().generationFor(StudioPanel::application).has_value());
    controller().toggleSession("b");
    ASSERT_TRUE(controller().generationFor(StudioPanel::quotes).has_value());
    EXPECT_EQ(controller().generationFor(StudioPanel::quotes)->panel, "quotes");
}

TEST_F(StudioControllerTest, FailuresAreKeptAndARetryClearsThem)
{
    controller().toggleSession("a");
    auto failing = start(StudioPanel::bibleStudy);
    reply(failing, 500, R"({"message": "Model unavailable."})");
    EXPECT_FALSE(controller().isInFlight(StudioPanel::bibleStudy));
    EXPECT_EQ(
        controller().errorFor(StudioPanel::bibleStudy), "ApiException(500): Model unavailable.");

    // A malformed reply is a failure like any other: its type error, nothing else stored.
    auto retry = start(StudioPanel::bibleStudy);
    // The old error goes as soon as the retry starts, before any reply.
    EXPECT_FALSE(controller().errorFor(StudioPanel::bibleStudy).has_value());
    // Valid JSON of the wrong shape: a list where an object is expected.
    reply(retry, 200, R"({"generation": [1]})");
    const auto error = controller().errorFor(StudioPanel::bibleStudy);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("generation")) << error->toStdString();
    EXPECT_TRUE(state().generationsBySignature.isEmpty());

    // Not yet complete: asked again, and the answer replaces it.
    auto pending = start(StudioPanel::bibleStudy);
    reply(pending, 200, generationReply("bible_study", "processing"));
    auto again = start(StudioPanel::bibleStudy);
    reply(again, 200, generationReply("bible_study"));
    // The 500, the malformed reply, the "processing" one and the complete one: none of the first
    // three stops the next request.
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_TRUE(controller().generationFor(StudioPanel::bibleStudy)->isComplete());
    EXPECT_FALSE(controller().errorFor(StudioPanel::bibleStudy).has_value());
}

TEST_F(StudioControllerTest, TheDevotionalSendsItsLengthButIsKeptWhateverTheLength)
{
    // Lengths are held between 1 and 7, so 0 becomes 1 and 9 becomes 7.
    controller().setDevoDays(0);
    EXPECT_EQ(state().devoDays, 1);
    controller().setDevoDays(9);
    EXPECT_EQ(state().devoDays, 7);
    controller().setDevoDays(3);
    controller().toggleSession("a");
    auto task = start(StudioPanel::devotional);
    reply(task, 200, generationReply("devotional"));
    EXPECT_EQ(sentBody(0)["params"].toObject(), (QJsonObject {{"days", 3}}));
    controller().setDevoDays(5);
    // The signature has no day count, so after the change from 3 to 5 the stored devotional still
    // matches and nothing is sent.
    runTask(controller().generate(StudioPanel::devotional));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(StudioControllerTest, UnchangedValuesNotifyNobody)
{
    int changes = 0;
    QObject::connect(&controller(), &NotifierBase::stateChanged, [&] { ++changes; });
    // Quotes and seven days are what a new controller starts with, so neither call changes
    // anything.
    controller().setActiveTab(StudioPanel::quotes);
    controller().setDevoDays(7);
    EXPECT_EQ(changes, 0);
    controller().setActiveTab(StudioPanel::summary);
    EXPECT_EQ(state().activeTab, StudioPanel::summary);
    EXPECT_EQ(changes, 1);
}

TEST_F(StudioControllerTest, TheTranscriptListLivesWhileWatchedAndIsFetchedAgainOnRetry)
{
    // Replaces the stalling default, so the list requests are answered at once.
    server.setScript([](const ScriptedHttpServer::Request&) {
        return ScriptedHttpServer::reply(200, R"({"transcripts": [{"id": "a"}]})");
    });
    // The open subscription keeps the provider alive and, after the invalidation below, causes a
    // second fetch without the test reading it first.
    auto subscription = container.listen(studioTranscriptsProvider, nullptr, [] {});
    const auto list = runTask(container.read(studioTranscriptsProvider).future());
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(server.countPath("/api/v1/studio/transcripts"), 1);

    container.invalidate(studioTranscriptsProvider); // the pane's retry
    ASSERT_TRUE(waitUntil([this] { return server.countPath("/api/v1/studio/transcripts") == 2; }));
    ASSERT_TRUE(
        waitUntil([this] { return container.read(studioTranscriptsProvider).state().hasValue(); }));

    subscription.close();
    // Disposal after the last listener leaves is put off to the event loop, so let it run before
    // checking.
    QCoreApplication::processEvents();
    EXPECT_FALSE(container.exists(studioTranscriptsProvider));
    // Still two, so neither closing the subscription nor calling exists() started another fetch.
    EXPECT_EQ(server.countPath("/api/v1/studio/transcripts"), 2);
}
