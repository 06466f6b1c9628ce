// The local service's Strong's endpoints, over HTTP through the program's own repository.

#include "core/services/api_client.h"
#include "features/verses/data/strongs_repository.h"
#include "service/sword/strongs_lexicon.h"
#include "service/sword/sword_library.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs each test against the real local service with the installed modules. The repository is
// built from the client, so the client has to stay declared above it.
class StrongsServiceTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, and a skipped test never runs its body. A machine
        // without the texts therefore neither waits for the index nor sends a request.
        const service::SwordLibrary& library = localService().sword();
        if (!library.module("engKJV2006eb") || !service::StrongsLexicon(library).isInstalled())
            GTEST_SKIP() << "sword-text-kjv or the Strong's dictionaries are not installed";
        waitForBibleIndex();
        client.setToken(token());
    }

    // Turns a call's outcome into one number to compare. The 200 means that no ApiException was
    // thrown; an exception of another type passes through and fails the test.
    int failureStatus(QCoro::Task<QJsonObject>&& request)
    {
        try {
            runTask(std::move(request));
        } catch (const ApiException& e) {
            return e.statusCode;
        }
        return 200;
    }

    ApiClient client {baseUrl()};
    StrongsRepository repository {client};
};

} // namespace

TEST_F(StrongsServiceTest, EntriesComeFromTheDictionariesWithTheirKingJamesUsage)
{
    const auto greek = runTask(repository.fetchEntry("G26"));
    ASSERT_TRUE(greek);
    EXPECT_TRUE(greek->isGreek());
    EXPECT_EQ(greek->lemma, QString::fromUtf8("ἀγάπη"));
    EXPECT_TRUE(greek->transliteration);
    EXPECT_TRUE(greek->pronunciation);
    EXPECT_TRUE(greek->definition.startsWith("love"));
    EXPECT_TRUE(greek->kjvUsage && greek->kjvUsage->contains("charity"));
    EXPECT_EQ(greek->derivation, "from G25");
    EXPECT_FALSE(greek->extendedDefinitionHtml); // no fuller lexicon is installed
    ASSERT_TRUE(greek->usageTotalCount);
    ASSERT_FALSE(greek->usageBreakdown.isEmpty());
    // The total has to be the sum of the phrase counts, so a phrase left out of the breakdown
    // would show here.
    int counted = 0;
    for (const UsagePhrase& phrase : greek->usageBreakdown) {
        counted += phrase.count;
        EXPECT_FALSE(phrase.refs.isEmpty());
    }
    EXPECT_EQ(counted, *greek->usageTotalCount);
    EXPECT_EQ(greek->usageBreakdown.first().phrase, "love");

    // The padded number is answered under its short id, H430, so both spellings name one entry.
    const auto hebrew = runTask(repository.fetchEntry("H0430"));
    ASSERT_TRUE(hebrew);
    EXPECT_EQ(hebrew->id, "H430");
    EXPECT_FALSE(hebrew->isGreek());
    EXPECT_EQ(hebrew->usageBreakdown.first().phrase, "God");
    EXPECT_TRUE(hebrew->usageBreakdown.first().refs.contains("Genesis 1:1"));
}

TEST_F(StrongsServiceTest, UnknownNumbersGiveNoEntryAndMalformedOnesAreRejected)
{
    // The repository answers 404 and 400 alike with an empty result. The raw client calls below
    // tell the two apart by status.
    EXPECT_FALSE(runTask(repository.fetchEntry("H9999"))); // 404
    EXPECT_FALSE(runTask(repository.fetchEntry("love"))); // 400
    EXPECT_FALSE(runTask(repository.fetchEntry("../user"))); // 400, still one segment
    EXPECT_EQ(failureStatus(client.get("/api/v1/strongs/H9999")), 404);
    EXPECT_EQ(failureStatus(client.get("/api/v1/strongs/x1")), 400);
    // Dropped last, because the requests above need the token. G26 exists, so the 401 can come
    // only from the missing login.
    client.setToken(std::nullopt);
    EXPECT_EQ(failureStatus(client.get("/api/v1/strongs/G26")), 401);
}

TEST_F(StrongsServiceTest, ChapterTagsFollowTheVerseText)
{
    // The chapter has 17 verses, so the count shows that none is missing from the reply.
    const ChapterTags song = runTask(repository.fetchChapterTags("Song of Solomon", 2));
    EXPECT_EQ(song.size(), 17);
    const ChapterTags john = runTask(repository.fetchChapterTags("John", 3));
    ASSERT_TRUE(john.contains(16));
    const QList<VerseWordTag>& verse = john[16];
    // Stops the test before the indexes 0 to 3 below could run past the end of the list.
    ASSERT_GE(verse.size(), 4);
    EXPECT_EQ(verse[0], (VerseWordTag {"For", "G1063"}));
    EXPECT_EQ(verse[1], (VerseWordTag {"God", "G2316"}));
    EXPECT_EQ(verse[3], (VerseWordTag {"loved", "G25"}));

    // Untagged words come as words without a number, so later tags cannot land inside them.
    const ChapterTags psalm = runTask(repository.fetchChapterTags("Psalms", 23));
    ASSERT_FALSE(psalm.value(1).isEmpty());
    EXPECT_EQ(psalm[1][0], (VerseWordTag {"The", std::nullopt}));
    EXPECT_EQ(psalm[1][1], (VerseWordTag {"LORD", "H3068"}));

    // An unknown book, a chapter past John's 21 and a chapter that is no number all give 404,
    // unlike a malformed Strong's number, which gives 400.
    EXPECT_EQ(failureStatus(client.get("/api/v1/strongs/verses/Tobit/1")), 404);
    EXPECT_EQ(failureStatus(client.get("/api/v1/strongs/verses/John/22")), 404);
    EXPECT_EQ(failureStatus(client.get("/api/v1/strongs/verses/John/x")), 404);
}

TEST(ScriptureServiceWithoutModules, AnswersThatTheTextIsNotInstalled)
{
    // Declared before the fixture so that the folder is removed only after the service using it
    // has gone.
    QTemporaryDir noModules;
    service::LocalServiceOptions options;
    options.swordPath = noModules.path();
    LocalServiceFixture fixture(options);
    ApiClient client(fixture.baseUrl());
    client.setToken(fixture.token());
    const auto status = [](QCoro::Task<QJsonObject>&& request) {
        try {
            runTask(std::move(request));
        } catch (const ApiException& e) {
            return e.statusCode;
        }
        return 200;
    };
    // The token is set and the requests are well formed, so 503 speaks of the absent modules
    // alone, for the passage and the Strong's endpoints alike.
    EXPECT_EQ(status(client.post("/api/v1/passage/lookup-fts", QJsonObject {{"q", "love"}})), 503);
    EXPECT_EQ(status(client.post("/api/v1/passage/lookup", QJsonObject {{"q", "john 3 16"}})), 503);
    EXPECT_EQ(status(client.get("/api/v1/strongs/G26")), 503);
    EXPECT_EQ(status(client.get("/api/v1/strongs/verses/John/3")), 503);
}
