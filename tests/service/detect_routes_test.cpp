/*
 * Posts short transcripts to `/api/v1/detect-gemini` on a running local service and checks which
 * Bible verses come back, with what text, confidence and flags. The fixture's tests wait for the
 * Bible index first, then go through `detect()`, which sends the text with a valid token and hands
 * back the `detections` array. Requests that must be refused use `post()` directly, since
 * `detect()` expects a 200. The last test starts a service of its own on an empty module
 * directory.
 */
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

namespace {

class DetectRoutesTest : public LocalServiceTest {
protected:
    // Runs before each test, so that no result depends on how far the index has got.
    void SetUp() override { waitForBibleIndex(); }

    HttpResult post(const QByteArray& body, const QString& bearer)
    {
        return runTask(
            sendHttp(network, "POST", url("/api/v1/detect-gemini"), body, jsonHeaders(bearer)));
    }
    QJsonArray detect(const QString& text)
    {
        const HttpResult result
            = post(QJsonDocument(QJsonObject {{"text", text}}).toJson(), token());
        // `EXPECT` and not `ASSERT`, which cannot be used in a function that returns a value. A
        // failed request still yields an empty array, but this line has then failed the test, even
        // one that expects no detections.
        EXPECT_EQ(result.status, 200) << result.body.toStdString();
        EXPECT_EQ(result.json().value("detector").toString(), "local");
        return result.json().value("detections").toArray();
    }

    QNetworkAccessManager network;
};

// Uses only the first verse of a range. A missing or non-object record becomes " 0:0", which
// equals no expected reference.
QString refOf(const QJsonValue& record)
{
    const QJsonObject o = record.toObject();
    return o["book"].toString() + ' ' + QString::number(o["chapter"].toInt()) + ':'
        + QString::number(o["verse_start"].toInt());
}

TEST_F(DetectRoutesTest, ASpokenReferenceComesWithItsKingJamesText)
{
    const QString sent = "turn with me to <latest>john chapter three verse sixteen</latest>";
    const QJsonArray found = detect(sent);
    ASSERT_FALSE(found.isEmpty());
    const QJsonObject first = found.first().toObject();
    EXPECT_EQ(refOf(first), "John 3:16");
    EXPECT_EQ(first["verse_end"].toInt(), 16);
    EXPECT_EQ(first["confidence"].toDouble(), 1.0);
    EXPECT_EQ(first["verified"], QJsonValue(true));
    EXPECT_TRUE(first["text"].toString().contains("only begotten Son"));
    EXPECT_EQ(first["version"].toString(), "KJV");
    EXPECT_EQ(first["source_text"].toString(), sent) << "the markers stay in what was sent";
    EXPECT_FALSE(first.contains("verse_named"));

    // A chapter named alone lists its verse 1 and says the verse was not named.
    const QJsonObject chapter = detect("turn to john chapter three").first().toObject();
    EXPECT_EQ(refOf(chapter), "John 3:1");
    // Compared as a JSON value because `toBool()` would read an absent key as false too.
    EXPECT_EQ(chapter["verse_named"], QJsonValue(false));

    // A verse the chapter lacks is listed but not verified.
    const QJsonObject missing = detect("john three verse ninety").first().toObject();
    EXPECT_EQ(refOf(missing), "John 3:90");
    EXPECT_EQ(missing["verified"], QJsonValue(false));
    EXPECT_EQ(missing["text"].toString(), "");
    EXPECT_LT(missing["confidence"].toDouble(), 0.8);
}

TEST_F(DetectRoutesTest, AVerseQuotedWithoutItsReferenceIsFoundByItsWords)
{
    // `lowest` and `highest` are inclusive bounds on the confidence. In the second case the
    // markers enclose other words than the quote expected to be found.
    const struct {
        const char* text;
        const char* ref;
        double lowest;
        double highest;
    } cases[] {
        // Thirteen words of the verse.
        {"and he said <latest>for god so loved the world that he gave his only begotten "
         "son</latest>",
            "John 3:16", 0.9, 0.99},
        // Eight words among other talk.
        {"remember brothers <latest>jesus wept</latest> and the lord is my shepherd i shall not "
         "be moved",
            "Psalms 23:1", 0.6, 0.8},
        {"the preacher read <latest>be still and know that i am god</latest> today", "Psalms 46:10",
            0.6, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QJsonArray found = detect(c.text);
        QJsonObject record;
        // Looked up by reference, as the quote need not be the first detection.
        for (const QJsonValue& item : found) {
            if (refOf(item) == c.ref)
                record = item.toObject();
        }
        ASSERT_FALSE(record.isEmpty()) << QJsonDocument(found).toJson().toStdString();
        EXPECT_EQ(record["source"].toString(), "fts");
        EXPECT_EQ(record["verified"], QJsonValue(true));
        EXPECT_FALSE(record["text"].toString().isEmpty());
        EXPECT_FALSE(record["matched_phrase"].toString().contains("latest"));
        // A run of n words splits into n parts, so the phrase has at least five words.
        EXPECT_GE(record["matched_phrase"].toString().split(' ').size(), 5);
        EXPECT_GE(record["confidence"].toDouble(), c.lowest);
        EXPECT_LE(record["confidence"].toDouble(), c.highest);
    }
    // The longer the run, the surer: a long quote reaches 1.0.
    const QJsonArray longQuote = detect("for god so loved the world that he gave his only "
                                        "begotten son that whosoever believeth in him");
    EXPECT_EQ(longQuote.first().toObject()["confidence"].toDouble(), 1.0);
    const QJsonArray shortQuote = detect("for god so loved the world");
    // Needed before the upper bound: with no detection the confidence would read as 0 and pass as
    // below 0.8.
    ASSERT_FALSE(shortQuote.isEmpty());
    EXPECT_LT(shortQuote.first().toObject()["confidence"].toDouble(), 0.8);
}

TEST_F(DetectRoutesTest, StockPhrasesAndPlainTalkFindNothing)
{
    // Length alone does not decide: "and the lord said unto moses" has six words, as many as "for
    // god so loved the world", which is found. An empty string is answered with 200 and no
    // detections, while a missing `text` is a 422.
    for (const char* text : {"and it came to pass", "<latest>and it came to pass</latest>",
             "and the lord said unto moses", "good morning church please be seated", ""}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(detect(text).isEmpty()) << QJsonDocument(detect(text)).toJson().toStdString();
    }
}

TEST_F(DetectRoutesTest, BadBodiesAndStrangersAreRefused)
{
    // The body is only 2012 bytes, so this case is about the length of the text; the padded one
    // below has a one-letter text in a body over 20 KB.
    const QByteArray tooLong
        = QJsonDocument(QJsonObject {{"text", QString(2001, 'a')}}).toJson(QJsonDocument::Compact);
    const struct {
        QByteArray body;
        const char* bearer;
        int status;
    } cases[] {
        {R"({})", "mine", 422},
        {R"({"text":null})", "mine", 422},
        {R"({"text":7})", "mine", 422},
        {R"({"text":["john 3 16"]})", "mine", 422},
        {tooLong, "mine", 413},
        {QByteArray(20 * 1024, ' ') + R"({"text":"x"})", "mine", 413},
        {R"({"text":"john 3 16"})", "", 401},
        {R"({"text":"john 3 16"})", "not-a-token", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.left(40).toStdString());
        // "mine" stands for the fixture's token, known only at run time; other values are sent as
        // they are.
        const QString bearer
            = QString::fromLatin1(c.bearer) == "mine" ? token() : QString::fromLatin1(c.bearer);
        const HttpResult result = post(c.body, bearer);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.json().value("message").isString());
    }
}

TEST(DetectRoutesWithoutModules, AnswersThatTheTextIsNotInstalled)
{
    // Declared before the fixture, so the directory is removed only after the service using it is
    // gone.
    QTemporaryDir noModules;
    service::LocalServiceOptions options;
    options.swordPath = noModules.path();
    LocalServiceFixture fixture(options);
    QNetworkAccessManager network;
    const HttpResult result
        = runTask(sendHttp(network, "POST", fixture.url("/api/v1/detect-gemini"),
            R"({"text":"john 3 16"})", jsonHeaders(fixture.token())));
    EXPECT_EQ(result.status, 503);
    EXPECT_TRUE(result.json().value("message").toString().contains("not installed"));
}

} // namespace
