/*
 * Checks the program's own side of the Strong's data, with no real service. Record tests turn JSON
 * text into values and back. Repository tests put a scripted HTTP server behind the client and
 * give it a fake clock, so the pause before a retry passes when the test moves the clock. Provider
 * tests swap in a client for the scripted server through a container override, then wait for the
 * holders to stop loading. A test sets the server's answers before it starts a fetch, and the
 * server's request list keeps growing through a whole test.
 */
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/verses/data/strongs_repository.h"
#include "features/verses/providers/strongs_providers.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/json_text.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace { } // namespace

TEST(StrongsRecords, EntryWithOnlyTheRequiredMembers)
{
    // A member that is null, like kjv_usage here, and one that is absent, like derivation, both
    // read as empty.
    const StrongsEntry entry = StrongsEntry::fromJson(
        jsonObject(R"({"id":"H430","lemma":"אלהים","definition":"God, gods","kjv_usage":null})"));
    EXPECT_EQ(entry.id, "H430");
    EXPECT_EQ(entry.lemma, QString::fromUtf8("אלהים"));
    EXPECT_FALSE(entry.transliteration || entry.pronunciation || entry.partsOfSpeech
        || entry.extendedDefinition || entry.extendedDefinitionHtml || entry.strongsDefinitionHtml
        || entry.kjvUsage || entry.derivation || entry.crossRef || entry.usageTotalCount);
    EXPECT_TRUE(entry.usageBreakdown.isEmpty());
    EXPECT_FALSE(entry.isGreek());

    // Compared as bytes, so the order of the members counts as well. Empty members are written as
    // null and the empty breakdown as [], never left out.
    EXPECT_EQ(entry.toJson().toJson(),
        QByteArray(R"({"id":"H430","lemma":")") + QString::fromUtf8("אלהים").toUtf8()
            + R"(","transliteration":null,"pronunciation":null,"parts_of_speech":null,)"
              R"("definition":"God, gods","extended_definition":null,)"
              R"("extended_definition_html":null,"strongs_definition_html":null,)"
              R"("kjv_usage":null,"derivation":null,"cross_ref":null,)"
              R"("usage_total_count":null,"usage_breakdown":[]})");
}

TEST(StrongsRecords, EntryReadsLenientlyWhereAllowedAndRoundTrips)
{
    // Mixes good and odd values: 12.0 reads as 12, and 86.7 is cut to 86, not rounded. The 4 among
    // the refs and the 7 among the phrases are skipped, and a phrase without count or refs gets 0
    // and an empty list.
    const StrongsEntry entry = StrongsEntry::fromJson(jsonObject(R"({"id":"G26","lemma":"ἀγάπη",
        "transliteration":"agápē","usage_total_count":12.0,"kjv_usage":"charity, love",
        "usage_breakdown":[{"phrase":"love","count":86.7,"refs":["John 13:35",4,"1 John 4:8"]},
            7,{"phrase":"charity"}]})"));
    EXPECT_TRUE(entry.isGreek());
    EXPECT_EQ(entry.usageTotalCount, 12);
    ASSERT_EQ(entry.usageBreakdown.size(), 2);
    EXPECT_EQ(entry.usageBreakdown[0], (UsagePhrase {"love", 86, {"John 13:35", "1 John 4:8"}}));
    EXPECT_EQ(entry.usageBreakdown[1], (UsagePhrase {"charity", 0, {}}));
    EXPECT_EQ(StrongsEntry::fromJson(entry.toJson().toJsonValue().toObject()), entry);

    // An object where the breakdown's list belongs counts as no breakdown. The same input shows
    // that a missing lemma is accepted.
    EXPECT_TRUE(StrongsEntry::fromJson(jsonObject(R"({"id":"G1","usage_breakdown":{"a":1}})"))
                    .usageBreakdown.isEmpty());
    // What must throw: a missing id, and a member of the wrong type. Here these are a number as id
    // or lemma, a string as total and a list as derivation.
    for (const char* broken : {R"({"lemma":"x"})", R"({"id":26})", R"({"id":"G26","lemma":1})",
             R"({"id":"G26","usage_total_count":"12"})", R"({"id":"G26","derivation":[]})"}) {
        EXPECT_THROW(StrongsEntry::fromJson(jsonObject(broken)), JsonFormatException) << broken;
    }
}

TEST(StrongsRecords, SelectedTagWritesOnlyWhatItHas)
{
    const SelectedStrongsTag bare {"G26", std::nullopt, std::nullopt};
    // Absent members are left out of the JSON altogether, whereas StrongsEntry writes them as
    // null.
    EXPECT_EQ(bare.toJson(), (QJsonObject {{"strongsId", "G26"}}));
    EXPECT_EQ(SelectedStrongsTag::fromJson(bare.toJson()), bare);
    const SelectedStrongsTag full {"G26", "John 3:16", "loved"};
    EXPECT_EQ(SelectedStrongsTag::fromJson(full.toJson()), full);
    EXPECT_THROW(SelectedStrongsTag::fromJson(jsonObject(R"({"verseRef":"John 3:16"})")),
        JsonFormatException);
}

TEST(StrongsRecords, ChapterTagsKeepListsUnderVerseNumbersOnly)
{
    // Verse 1 keeps its two objects and drops the string "stray". Verse 2 stays with an empty
    // list, while the key "x" and the non-list under "3" vanish, which leaves the keys 1 and 2.
    const ChapterTags tags = chapterTagsFromReply(jsonObject(R"({"tags":{
        "1":[{"english_word":"In the beginning","strongs_id":"H7225","position":0,
              "original_word":"בראשית"},{"english_word":"the"},"stray"],
        "2":[],
        "x":[{"english_word":"no"}],
        "3":"not a list"}})"));
    ASSERT_EQ(tags.keys(), (QList<int> {1, 2}));
    ASSERT_EQ(tags[1].size(), 2);
    EXPECT_EQ(tags[1][0], (VerseWordTag {"In the beginning", "H7225"}));
    EXPECT_TRUE(tags[1][0].isTappable());
    EXPECT_FALSE(tags[1][1].isTappable());
    // An empty number counts like a missing one: the word is shown but cannot be tapped.
    EXPECT_FALSE((VerseWordTag {"and", ""}).isTappable());
    EXPECT_TRUE(tags[2].isEmpty());

    // Tags of the wrong shape, or none, give an empty result. An object inside a verse's list that
    // cannot be read as a tag throws instead of being skipped.
    EXPECT_TRUE(chapterTagsFromReply(jsonObject(R"({"tags":[1]})")).isEmpty());
    EXPECT_TRUE(chapterTagsFromReply(jsonObject(R"({})")).isEmpty());
    EXPECT_THROW(chapterTagsFromReply(jsonObject(R"({"tags":{"1":[{"position":"first"}]}})")),
        JsonFormatException);
}

// The client is built from the server's address and the clock, and the repository from the client,
// so the order of these members matters.
class StrongsRepositoryTest : public ::testing::Test {
protected:
    // Answers the requests in turn with the given statuses (the last one repeats).
    void script(QList<int> statuses)
    {
        // The server's list is not cleared between scripts, so positions count from here. With two
        // older requests and {503, 200}, the next one makes the size 3 and gets index 3 - 1 - 2 =
        // 0, the 503; the one after gets index 1, the 200.
        const qsizetype first = server.requests().size();
        server.setScript([statuses, first, this](const ScriptedHttpServer::Request&) {
            const int status
                = statuses.value(server.requests().size() - 1 - first, statuses.last());
            // 0 is this test's own sign for a dropped connection, since no HTTP reply carries it.
            if (status == 0)
                return ScriptedHttpServer::reset();
            if (status == 200)
                return ScriptedHttpServer::reply(200, R"({"id":"G26","lemma":"ἀγάπη"})");
            return ScriptedHttpServer::reply(status, R"({"message":"scripted"})");
        });
    }

    // Runs a fetch, moving the clock over the retry's pause whenever it waits on it.
    template<typename T> T fetchAcrossPauses(QCoro::Task<T>&& fetch)
    {
        // The fetch has to run alongside the test, because it will wait for a clock that the test
        // itself moves.
        StartedTask<T> task(std::move(fetch));
        const qint64 pauseMs = StrongsRepository::kRetryDelay.count();
        // Waits until the fetch is done or its next timer is exactly one retry pause away. Looking
        // for that exact value keeps other timers, such as a request's timeout, from being taken
        // for the pause.
        while (waitUntil([&] { return task.done() || clock.msUntilNextTimer() == pauseMs; })
            && !task.done()) {
            // Stops one millisecond short and lets events run. A retry that came too early would
            // get its chance here and show up as a finished task.
            clock.advance(pauseMs - 1);
            QCoreApplication::processEvents();
            EXPECT_FALSE(task.done());
            clock.advance(1);
        }
        return task.result();
    }

    ScriptedHttpServer server;
    FakeClock clock;
    ApiClient client {server.baseUrl(), clock};
    StrongsRepository repository {client};
};

TEST_F(StrongsRepositoryTest, RetriesOnceAfterAServerError)
{
    enum class Outcome { entry, none, apiError, transportError };
    // One row of the table: the statuses the server gives, how the fetch must end, how many
    // requests that takes, and the status of the ApiException, which stays 0 where none is
    // expected.
    struct Case {
        const char* name;
        QList<int> statuses;
        Outcome outcome;
        int requests;
        int status = 0;
    };
    const Case cases[] = {
        {"503 then 200", {503, 200}, Outcome::entry, 2},
        {"503 twice", {503, 503}, Outcome::apiError, 2, 503},
        {"404", {404}, Outcome::none, 1},
        {"400", {400}, Outcome::none, 1},
        {"500 then 404", {500, 404}, Outcome::none, 2},
        {"502 then 401", {502, 401}, Outcome::apiError, 2, 401},
        {"401", {401}, Outcome::apiError, 1, 401},
        // Qt itself may resend once when a kept-alive connection drops.
        {"connection dropped", {0}, Outcome::transportError, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.statuses);
        // Taken anew for each case, as the server is shared: the difference after the fetch is
        // this case's own number of requests.
        const qsizetype before = server.requests().size();
        std::optional<StrongsEntry> entry;
        Outcome outcome = Outcome::none;
        int status = 0;
        try {
            entry = fetchAcrossPauses(repository.fetchEntry("G26"));
            // An empty optional without an exception is the answer to 404 and 400, so it is kept
            // apart from both kinds of error.
            outcome = entry ? Outcome::entry : Outcome::none;
        } catch (const ApiException& e) {
            outcome = Outcome::apiError;
            status = e.statusCode;
        } catch (const TransportException&) {
            outcome = Outcome::transportError;
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(status, c.status);
        const qsizetype requests = server.requests().size() - before;
        if (c.outcome == Outcome::transportError)
            EXPECT_TRUE(requests == 1 || requests == 2) << requests; // never our retry
        else
            EXPECT_EQ(requests, c.requests);
        // The entry is empty after another outcome, and the check above goes on after a failure,
        // so it is opened only here.
        if (outcome == Outcome::entry) {
            EXPECT_EQ(entry->id, "G26");
        }
        // The retry must ask for the same path as the first attempt.
        for (qsizetype i = before; i < server.requests().size(); ++i)
            EXPECT_EQ(server.requests()[i].path, "/api/v1/strongs/G26");
    }
}

TEST_F(StrongsRepositoryTest, ChapterTagsComeFromOneRequestWithTheBookAsOneSegment)
{
    server.answerAlways(
        ScriptedHttpServer::reply(200, R"({"tags":{"4":[{"english_word":"love"}]}})"));
    const ChapterTags tags = fetchAcrossPauses(repository.fetchChapterTags("Song of Solomon", 2));
    EXPECT_EQ(tags.value(4), QList<VerseWordTag> {(VerseWordTag {"love", std::nullopt})});
    fetchAcrossPauses(repository.fetchChapterTags("1 John", 4));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].path, "/api/v1/strongs/verses/Song%20of%20Solomon/2");
    EXPECT_EQ(server.requests()[1].path, "/api/v1/strongs/verses/1%20John/4");

    // What goes into a path stays inside its own segment.
    server.answerAlways(ScriptedHttpServer::reply(404, "{}"));
    // The slash becomes %2F, the question mark %3F, the equals sign %3D and the hash %23. The
    // server thus sees one odd entry number, not another endpoint or a query.
    EXPECT_FALSE(fetchAcrossPauses(repository.fetchEntry("../user?x=1#y")));
    EXPECT_EQ(server.requests().last().path, "/api/v1/strongs/..%2Fuser%3Fx%3D1%23y");

    // Chapter tags are retried once as well and then throw. Two requests for tags, one for the
    // entry and these two make the five below.
    script({503, 503});
    EXPECT_THROW(fetchAcrossPauses(repository.fetchChapterTags("John", 3)), ApiException);
    EXPECT_EQ(server.requests().size(), 5);
}

// The override has to be in place before the first read, since providers get their client from the
// container. It captures the fixture to reach the server's address.
class StrongsProvidersTest : public ::testing::Test {
protected:
    StrongsProvidersTest()
    {
        container.overrideWith(apiClientProvider,
            [this](Ref&) { return std::make_unique<ApiClient>(server.baseUrl()); });
    }

    // Returns nothing because gtest's ASSERT macros leave the function with a plain return.
    template<class Holder> void waitForResult(Holder& holder)
    {
        ASSERT_TRUE(waitUntil([&] { return !holder.state().loading; }));
    }

    ScriptedHttpServer server;
    ProviderContainer container;
};

TEST_F(StrongsProvidersTest, EachNumberIsFetchedOnceAndItsResultKept)
{
    // The path decides the answer, so the order in which requests arrive does not matter. Whatever
    // is neither G26 nor H9999 gets a 401.
    server.setScript([](const ScriptedHttpServer::Request& request) {
        if (request.path.endsWith("/G26"))
            return ScriptedHttpServer::reply(200, R"({"id":"G26","lemma":"ἀγάπη"})");
        if (request.path.endsWith("/H9999"))
            return ScriptedHttpServer::reply(404, R"({"message":"Not found"})");
        return ScriptedHttpServer::reply(401, R"({"message":"Unauthenticated."})");
    });

    // Reading the provider starts the fetch and gives the holder at once, still loading. A second
    // read with the same number gives the very same object.
    StrongsEntryHolder& love = container.read(strongsEntryProvider("G26"));
    EXPECT_TRUE(love.state().loading);
    EXPECT_EQ(&container.read(strongsEntryProvider("G26")), &love);
    waitForResult(love);
    ASSERT_TRUE(love.state().hasValue());
    // Two layers are opened here: the state's value says that loading succeeded, and the optional
    // inside it says whether there is such an entry.
    EXPECT_EQ((*love.state().value)->lemma, QString::fromUtf8("ἀγάπη"));
    EXPECT_EQ(runTask(love.result())->id, "G26");

    StrongsEntryHolder& missing = container.read(strongsEntryProvider("H9999"));
    waitForResult(missing);
    ASSERT_TRUE(missing.state().hasValue());
    // An unknown number is a loaded value that holds no entry, not an error, so it has a value and
    // no failure.
    EXPECT_FALSE(*missing.state().value);
    EXPECT_FALSE(missing.state().hasError());

    // A 401 is not retried, so this failure costs one request and the total of three below holds.
    StrongsEntryHolder& failed = container.read(strongsEntryProvider("H1"));
    waitForResult(failed);
    EXPECT_TRUE(failed.state().hasError());
    EXPECT_FALSE(failed.state().hasValue());
    // Asking a failed holder for its result throws the kept exception again, without a new
    // request.
    EXPECT_THROW(runTask(failed.result()), ApiException);

    container.read(strongsEntryProvider("G26"));
    container.read(strongsEntryProvider("H1"));
    EXPECT_EQ(server.requests().size(), 3); // results and failures alike are held
}

TEST_F(StrongsProvidersTest, ChapterTagsAreFetchedOncePerBookAndChapter)
{
    server.answerAlways(ScriptedHttpServer::reply(
        200, R"({"tags":{"16":[{"english_word":"loved","strongs_id":"G25"}]}})"));
    ChapterTagsHolder& john3 = container.read(chapterTagsProvider({"John", 3}));
    EXPECT_EQ(&container.read(chapterTagsProvider({"John", 3})), &john3);
    // This read starts a fetch of its own, for the book is part of the key along with the chapter.
    EXPECT_NE(&container.read(chapterTagsProvider({"1 John", 3})), &john3);
    waitForResult(john3);
    EXPECT_EQ(john3.state().value->value(16).value(0).strongsId, "G25");
    // The wait above covered John alone. The second request must have arrived too, or the count
    // after the repeated read could change for the wrong reason.
    EXPECT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    container.read(chapterTagsProvider({"John", 3}));
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(StrongsProvidersTest, SelectedTagStartsEmptyAndHoldsTheLastTap)
{
    SelectedStrongsTagNotifier& selected = container.read(selectedStrongsTagProvider);
    EXPECT_FALSE(selected.state());
    int changes = 0;
    // Counts signals rather than comparing states, because the two taps below leave equal states.
    QObject::connect(&selected, &NotifierBase::stateChanged, [&] { ++changes; });
    selected.select({"G26", "John 3:16", "loved"});
    selected.select({"G26", "John 3:16", "loved"});
    EXPECT_EQ(selected.state()->verseRef, "John 3:16");
    EXPECT_EQ(changes, 2); // a tap on the same word again is told too
}
