// The local service's passage look-ups, over HTTP and through the program's own client.

#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/verses/data/passage_repository.h"
#include "features/verses/providers/passage_search.h"
#include "platform/state/provider_container.h"
#include "service/passage/passage_lookup.h"
#include "service/sword/sword_library.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

class PassageServiceTest : public LocalServiceTest {
protected:
    void SetUp() override
    {
        if (!localService().sword().module(QStringLiteral("engKJV2006eb")))
            GTEST_SKIP() << "sword-text-kjv is not installed";
        waitForBibleIndex();
        client.setToken(token());
    }

    QJsonObject post(const QString& path, const QJsonObject& body)
    {
        auto request = client.post(path, body);
        return runTask(std::move(request));
    }

    int failureStatus(const QString& path, const QJsonObject& body)
    {
        try {
            post(path, body);
        } catch (const ApiException& e) {
            return e.statusCode;
        }
        return 200;
    }

    ApiClient client {baseUrl()};
};

} // namespace

TEST(NamedPassage, FindsTheReferenceAPersonWouldReadOut)
{
    struct Case {
        const char* text;
        const char* book; // nullptr: none
        int chapter = 0;
        int first = 0;
        int last = 0;
        bool whole = false;
    };
    const Case cases[] = {
        {"john chapter three verse sixteen", "John", 3, 16, 16, true},
        {"psalm twenty three", "Psalms", 23, 1, 1, true},
        {"Psalm one hundred and nineteen verse five", "Psalms", 119, 5, 5, true},
        {"read first corinthians 13 4 to 7 please", "1 Corinthians", 13, 4, 7, false},
        {"john 3:16 love", "John", 3, 16, 16, false},
        {"for god so loved the world", nullptr},
        {"love one another", nullptr},
        {"seventy times seven", nullptr},
        {"jude twenty four", "Jude", 1, 24, 24, true},
        {"3 john 4", "3 John", 1, 4, 4, true},
        {"jude 1 5", "Jude", 1, 5, 5, true},
        {"obadiah 1", "Obadiah", 1, 1, 1, true},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto named = service::findNamedPassage(QString::fromUtf8(c.text));
        ASSERT_EQ(named.has_value(), c.book != nullptr);
        if (!named)
            continue;
        EXPECT_EQ(named->book, c.book);
        EXPECT_EQ(named->chapter, c.chapter);
        EXPECT_EQ(named->verseStart, c.first);
        EXPECT_EQ(named->verseEnd, c.last);
        EXPECT_EQ(named->wholeText, c.whole);
    }
}

TEST_F(PassageServiceTest, FullTextLookUpRanksThePhraseFirst)
{
    const QJsonArray matches
        = post("/api/v1/passage/lookup-fts", {{"q", "For God so loved the world"}})
              .value("matches")
              .toArray();
    ASSERT_FALSE(matches.isEmpty());
    const QJsonObject first = matches[0].toObject();
    EXPECT_EQ(first.value("book"), "John");
    EXPECT_EQ(first.value("chapter"), 3);
    EXPECT_EQ(first.value("verse_start"), 16);
    EXPECT_EQ(first.value("verse_end"), 16);
    EXPECT_EQ(first.value("version"), "KJV");
    EXPECT_TRUE(first.value("text").toString().startsWith("For God so loved the world"));
    int previous = 100;
    for (const QJsonValue& match : matches) {
        const int score = match.toObject().value("score").toInt(-1);
        EXPECT_TRUE(score >= 1 && score <= previous) << score;
        previous = score;
    }

    // Still typing: the last word counts as a beginning.
    const QJsonArray typing = post("/api/v1/passage/lookup-fts", {{"q", "the lord is my shephe"}})
                                  .value("matches")
                                  .toArray();
    ASSERT_FALSE(typing.isEmpty());
    EXPECT_EQ(typing[0].toObject().value("book"), "Psalms");
    EXPECT_EQ(typing[0].toObject().value("chapter"), 23);

    // Query syntax is never read from what the operator types.
    for (const char* odd : {R"(" OR "the)", "NEAR(love, 2)", "text:love*", "  ", "zzyzx"}) {
        SCOPED_TRACE(odd);
        EXPECT_NO_THROW(post("/api/v1/passage/lookup-fts", {{"q", odd}}));
    }
    EXPECT_TRUE(
        post("/api/v1/passage/lookup-fts", {{"q", "zzyzx"}}).value("matches").toArray().isEmpty());
}

TEST_F(PassageServiceTest, TheCommonestWordsStillFillTheList)
{
    // Found in most verses: ranked among the shortest of them, the list is still full and
    // every hit holds the words.
    const struct {
        const char* query;
        QStringList words;
    } cases[] = {
        {"the", {"the"}},
        {"and", {"and"}},
        {"lord", {"lord"}},
        {"of the lord", {"of the lord"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        for (const QString path : {"/api/v1/passage/lookup-fts", "/api/v1/passage/lookup"}) {
            const QJsonArray matches = post(path, {{"q", c.query}}).value("matches").toArray();
            ASSERT_EQ(matches.size(), service::kLookupLimit);
            int previous = 100;
            for (const QJsonValue& match : matches) {
                const QJsonObject hit = match.toObject();
                const int score = hit.value("score").toInt(-1);
                EXPECT_TRUE(score >= 40 && score <= previous) << score;
                previous = score;
                for (const QString& word : c.words)
                    EXPECT_TRUE(hit.value("text").toString().contains(word, Qt::CaseInsensitive))
                        << hit.value("text").toString().toStdString();
            }
        }
    }
}

TEST_F(PassageServiceTest, ServerLookUpReadsReferencesAndAddsRelatedVerses)
{
    const QJsonArray spoken
        = post("/api/v1/passage/lookup", {{"q", "first corinthians thirteen four to seven"}})
              .value("matches")
              .toArray();
    ASSERT_EQ(spoken.size(), 1); // the whole text was a reference
    const QJsonObject passage = spoken[0].toObject();
    EXPECT_EQ(passage.value("book"), "1 Corinthians");
    EXPECT_EQ(passage.value("verse_start"), 4);
    EXPECT_EQ(passage.value("verse_end"), 7);
    EXPECT_EQ(passage.value("score"), 100);
    EXPECT_EQ(passage.value("verses").toArray().size(), 4);
    EXPECT_TRUE(passage.value("text").toString().startsWith("Charity suffereth long"));

    // A range past the chapter's end stops at its last verse; a verse past it finds nothing.
    const QJsonObject clamped = post("/api/v1/passage/lookup", {{"q", "jude 20 to 30"}})
                                    .value("matches")
                                    .toArray()
                                    .at(0)
                                    .toObject();
    EXPECT_EQ(clamped.value("verse_start"), 20);
    EXPECT_EQ(clamped.value("verse_end"), 25);
    const QJsonArray beyond
        = post("/api/v1/passage/lookup", {{"q", "jude 30"}}).value("matches").toArray();
    for (const QJsonValue& match : beyond)
        EXPECT_NE(match.toObject().value("score"), 100);

    // Word stems: "forgiving" finds verses that say "forgive".
    const QJsonArray stems = post("/api/v1/passage/lookup", {{"q", "forgiving trespasses"}})
                                 .value("matches")
                                 .toArray();
    ASSERT_FALSE(stems.isEmpty());
    EXPECT_TRUE(
        stems[0].toObject().value("text").toString().contains("forgive", Qt::CaseInsensitive));
}

TEST_F(PassageServiceTest, RejectsRequestsWithoutAQueryOrASignedInUser)
{
    for (const QString path : {"/api/v1/passage/lookup-fts", "/api/v1/passage/lookup"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(failureStatus(path, {}), 422);
        EXPECT_EQ(failureStatus(path, {{"q", 5}}), 422);
        EXPECT_EQ(failureStatus(path, {{"q", QString(501, 'a')}}), 422);
        EXPECT_TRUE(post(path, {{"q", "   "}}).value("matches").toArray().isEmpty());
        client.setToken(std::nullopt);
        EXPECT_EQ(failureStatus(path, {{"q", "love"}}), 401);
        client.setToken(token());
    }
}

TEST_F(PassageServiceTest, PassageSearchAgainstTheLocalService)
{
    ProviderContainer container;
    container.overrideWith(apiClientProvider, [this](Ref&) {
        auto api = std::make_unique<ApiClient>(baseUrl());
        api->setToken(token());
        return api;
    });
    PassageSearch& search = container.read(passageSearchProvider);

    // Typing: full-text hits only, then the cache.
    search.liveSearch("shepherd");
    ASSERT_TRUE(waitUntil([&] { return !search.state().loading; }, 30000));
    ASSERT_TRUE(search.state().hasResults());
    EXPECT_FALSE(search.state().serverPending);

    // Submitting a one-word query with enough cached hits needs no server look-up.
    auto cached = search.search("shepherd");
    runTask(std::move(cached));
    EXPECT_FALSE(search.state().serverPending);
    EXPECT_GE(search.state().matches->size(), 5);

    // A spoken reference is read by the server look-up and leads the merged list.
    auto spoken = search.search("john chapter three verse sixteen");
    runTask(std::move(spoken));
    ASSERT_TRUE(search.state().hasResults());
    EXPECT_FALSE(search.state().serverPending);
    EXPECT_FALSE(search.state().error);
    EXPECT_EQ(search.state().matches->first().displayRef(), "John 3:16");
}
