/*
 * Runs the transcript and detection-metrics upload buffers against a scripted HTTP server, with a
 * hand-driven clock in place of real time. A test starts a buffer for a session, records into it,
 * then either advances the clock or calls a method that uploads at once, and checks the posts that
 * arrived and what is left in the buffer. Requests travel for real through the API client, so a
 * test has to wait for them after moving the clock. A recording before start, or an upload check
 * without a wait, would not test what it seems to.
 */
#include "core/services/api_client.h"
#include "features/transcription/services/detect_metrics_buffer.h"
#include "features/transcription/services/transcript_save_buffer.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

constexpr auto kTranscriptPath = "/api/v1/sessions/s-1/transcript-batch";
constexpr auto kMetricsPath = "/api/v1/sessions/s-1/detect-metrics-batch";

// Both buffers against a scripted service, on a FakeClock, with the random draw fixed at 0, so
// every interval is 25 s.
class UploadBuffersTest : public ::testing::Test {
protected:
    // The lambdas read draw at the moment a buffer asks for a number, so a test can change it
    // between two starts.
    UploadBuffersTest()
        : api(server.baseUrl(), clock)
        , transcript(api, clock, [this] { return draw; })
        , metrics(api, clock, [this] { return draw; })
    {
        // Tests that set no script of their own get a success for every request.
        server.answerAlways(ScriptedHttpServer::reply(200, "{}"));
    }

    qsizetype posts(const char* path) const { return server.countPath(path); }
    // Waits until that many posts reached the path and their replies are through.
    bool waitForPosts(const char* path, qsizetype count)
    {
        // The count is a lower bound, so a test that must rule out extra posts compares posts()
        // itself. The answered check covers both paths: one stalled request anywhere keeps this
        // waiting until it times out.
        return waitUntil([&] {
            return posts(path) >= count && server.answeredCount() == server.requests().size()
                && !transcript.isInFlight();
        });
    }
    QJsonArray lastBody(const char* path, const char* member) const
    {
        // Searches from the newest request back, since the two paths can be interleaved. No post
        // and a missing member both give an empty array.
        for (qsizetype i = server.requests().size() - 1; i >= 0; --i) {
            if (server.requests().at(i).path == path)
                return QJsonDocument::fromJson(server.requests().at(i).body)
                    .object()
                    .value(QLatin1String(member))
                    .toArray();
        }
        return {};
    }
    QList<qint64> contentIndexes() const
    {
        QList<qint64> indexes;
        for (const TranscriptChunkPayload& chunk : transcript.chunks())
            indexes.append(chunk.clientIdx);
        return indexes;
    }
    void recordLines(int count)
    {
        // The texts and times start over on each call, but the client indexes are the buffer's and
        // run on: a call for 10 lines and then one for 3 gives indexes 0 to 12.
        for (int i = 0; i < count; ++i)
            transcript.recordChunk(QStringLiteral("line %1").arg(i), i, i + 0.5);
    }

    // Declaration order matters: the server and clock must exist before the client, and the client
    // before the buffers that use it. Destruction runs the other way, so the buffers go first.
    int draw = 0;
    FakeClock clock;
    ScriptedHttpServer server;
    ApiClient api;
    TranscriptSaveBuffer transcript;
    DetectMetricsBuffer metrics;
};

} // namespace

TEST_F(UploadBuffersTest, TheIntervalRunsFrom25To35Seconds)
{
    for (const auto& [random, expectedMs] :
        std::vector<std::pair<int, qint64>> {{0, 25000}, {5000, 30000}, {9999, 34999}}) {
        // Must be set before start, which draws the number for the first interval: 25000 + 5000
        // gives 30000 ms. As the draws grow, a timer left over from the earlier start would show
        // up as too short a wait.
        draw = random;
        metrics.start(QStringLiteral("s-%1").arg(random));
        EXPECT_EQ(clock.msUntilNextTimer(), expectedMs) << random;
    }
}

TEST_F(UploadBuffersTest, WithSavingOffOnlyMetricsArePosted)
{
    // Started but not enabled, so lines are kept in memory and not uploaded.
    transcript.start("s-1");
    metrics.start("s-1");
    recordLines(3);
    // The last argument, 1900, is when the transcript was seen, although it comes first in time;
    // 2000 and 2400 are the request and the response.
    metrics.record(2000, 2400, QJsonArray {QJsonObject {{"book", "John"}}}, "for god so", 1900);
    clock.advance(25'000);
    ASSERT_TRUE(waitForPosts(kMetricsPath, 1));
    const QJsonArray sent = lastBody(kMetricsPath, "metrics");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.at(0).toObject()["detect_responded_at_ms"].toInteger(), 2400);
    EXPECT_TRUE(metrics.entries().empty());

    // The next interval comes round again while the session lasts.
    ASSERT_TRUE(waitUntil([&] { return clock.msUntilNextTimer() == 25'000; }));
    // The wait above has to come first. If the clock moved before the next timer was set, that
    // timer would fall due 25 s after the move and the second post would not come.
    metrics.record(3000, 3100, {}, "so loved", 2900);
    clock.advance(25'000);
    ASSERT_TRUE(waitForPosts(kMetricsPath, 2));

    runTask(transcript.stop());
    runTask(metrics.stop());
    EXPECT_EQ(posts(kTranscriptPath), 0);
    EXPECT_TRUE(transcript.chunks().empty());
    EXPECT_EQ(transcript.recordChunk("after the session", 0, 0), -1);
}

TEST_F(UploadBuffersTest, SavingSwitchedOnUploadsTheSessionSoFarThenEveryInterval)
{
    transcript.start("s-1");
    recordLines(2);
    transcript.enable();
    ASSERT_TRUE(waitForPosts(kTranscriptPath, 1));
    EXPECT_EQ(lastBody(kTranscriptPath, "chunks").size(), 2);

    // Gets index 2, as uploading the first two lines does not restart the numbering.
    transcript.recordChunk("and the Word was with God", 10, 12);
    clock.advance(24'999);
    EXPECT_EQ(posts(kTranscriptPath), 1);
    clock.advance(1);
    ASSERT_TRUE(waitForPosts(kTranscriptPath, 2));
    const QJsonArray second = lastBody(kTranscriptPath, "chunks");
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.at(0).toObject()["client_idx"].toInteger(), 2);

    // Off drops what was not sent; on again sends only what came after.
    transcript.recordChunk("dropped", 0, 0);
    // The dropped line had taken index 3, and a number is not reused, so the next line gets 4.
    transcript.disable();
    EXPECT_TRUE(transcript.chunks().empty());
    transcript.recordChunk("kept", 0, 0);
    transcript.enable();
    ASSERT_TRUE(waitForPosts(kTranscriptPath, 3));
    const QJsonArray third = lastBody(kTranscriptPath, "chunks");
    ASSERT_EQ(third.size(), 1);
    EXPECT_EQ(third.at(0).toObject()["content"].toString(), "kept");
    EXPECT_EQ(third.at(0).toObject()["client_idx"].toInteger(), 4);
}

TEST_F(UploadBuffersTest, AFailedBatchGoesBackInFrontOfWhatCameMeanwhile)
{
    server.setScript(
        [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::stall(); });
    LogCapture log;
    transcript.start("s-1");
    recordLines(10);
    transcript.enable();
    // Makes sure the ten lines have left in a request before more are recorded; otherwise the
    // batch size in the log line would not be certain.
    ASSERT_TRUE(server.waitForRequests(1));
    recordLines(3); // indexes 10, 11, 12 arrive while the upload runs
    EXPECT_TRUE(transcript.isInFlight());
    // Single-flight: a flush meanwhile waits for the upload on its way, and goes no further
    // when it fails (the retry's pause comes first).
    StartedTask<bool> waiting(transcript.flushNow());
    EXPECT_EQ(server.requests().size(), 1);
    server.respond(0, 500, R"({"message": "busy"})");
    EXPECT_FALSE(waiting.result());
    EXPECT_FALSE(transcript.isInFlight());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(contentIndexes(), (QList<qint64> {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // The count is that of the failed batch, 10, not the 13 lines now in the buffer.
    EXPECT_EQ(log.linesStartingWith("[transcript-save] flush failed (10 chunks): ").size(), 1);

    // The retry sends them all, in order, in one batch.
    server.setScript(
        [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::reply(200, "{}"); });
    ASSERT_TRUE(transcript.isRetryPending());
    // The count of 2 below includes the failed post.
    clock.advance(TranscriptSaveBuffer::kFirstRetryDelay.count());
    ASSERT_TRUE(waitForPosts(kTranscriptPath, 2));
    EXPECT_EQ(lastBody(kTranscriptPath, "chunks").size(), 13);
    EXPECT_TRUE(transcript.chunks().empty());
}

TEST_F(UploadBuffersTest, TheCapDropsTheOldestAndPutBackRespectsIt)
{
    transcript.start("s-1");
    // One line too many: indexes 0 to kMaxChunks are handed out and 0 is dropped.
    recordLines(TranscriptSaveBuffer::kMaxChunks + 1);
    ASSERT_EQ(transcript.chunks().size(), std::size_t(TranscriptSaveBuffer::kMaxChunks));
    EXPECT_EQ(transcript.chunks().front().clientIdx, 1);
    EXPECT_EQ(transcript.chunks().back().clientIdx, TranscriptSaveBuffer::kMaxChunks);

    server.setScript(
        [](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::stall(); });
    transcript.enable();
    ASSERT_TRUE(server.waitForRequests(1));
    transcript.recordChunk("meanwhile", 0, 0);
    server.respond(0, 503, "{}");
    ASSERT_TRUE(waitUntil([&] { return !transcript.isInFlight(); }));
    // The batch stayed where it was; the new line took the oldest one's place.
    ASSERT_EQ(transcript.chunks().size(), std::size_t(TranscriptSaveBuffer::kMaxChunks));
    // The buffer held 1 to 5000, and "meanwhile" came as 5001 and pushed out 1. That leaves 2 to
    // 5001, so position 4998 holds 2 + 4998 = 5000.
    EXPECT_EQ(transcript.chunks().front().clientIdx, 2);
    EXPECT_EQ(transcript.chunks().at(4998).clientIdx, 5000);
    EXPECT_EQ(transcript.chunks().back().content, "meanwhile");

    metrics.start("s-2");
    for (int i = 0; i < DetectMetricsBuffer::kMaxEntries + 5; ++i)
        metrics.record(i, i, {}, "w", i);
    EXPECT_EQ(metrics.entries().size(), std::size_t(DetectMetricsBuffer::kMaxEntries));
}

TEST_F(UploadBuffersTest, DetectionsJoinTheNewestLineAndTheBodyKeepsItsOrder)
{
    transcript.start("s-1");
    TranscriptDetectionPayload early;
    early.book = "Genesis";
    transcript.recordDetections({early}); // no line yet: nothing to attach to
    transcript.recordChunk("For God so loved the world", 1.5, 4);
    transcript.recordChunk("that he gave", 4, 5.25);
    // Each entry tries a conversion rule. The first has equal start and end verses, so verse_end
    // is left out of the body. The second has no book and gives no payload. In the third, chapter
    // 5.7 is cut to 5, the missing confidence becomes 0.0, and the string "true" does not count as
    // verified.
    const QJsonArray reply {
        QJsonObject {{"book", "John"}, {"chapter", 3.0}, {"verse_start", 16}, {"verse_end", 16},
            {"confidence", 0.9}, {"verified", true}},
        QJsonObject {{"chapter", 3}, {"verse_start", 16}},
        QJsonObject {{"book", "Romans"}, {"chapter", 5.7}, {"verse_start", 8}, {"verse_end", 9},
            {"verified", "true"}},
    };
    QList<TranscriptDetectionPayload> detections;
    for (const QJsonValue& entry : reply) {
        if (const auto payload = TranscriptDetectionPayload::fromDetection(entry.toObject()))
            detections.append(*payload);
    }
    transcript.recordDetections(detections);
    EXPECT_TRUE(transcript.chunks().front().detections.isEmpty());

    // Compares bytes, so member order and number format count too: an end time of 4 is written as
    // 4.0. Genesis is absent, which shows that early detections are not held for a later line.
    EXPECT_EQ(TranscriptSaveBuffer::batchBody(transcript.chunks()).toJson(),
        QByteArray(
            R"({"chunks":[)"
            R"({"client_idx":0,"content":"For God so loved the world","start_time":1.5,)"
            R"("end_time":4.0,"sequence_order":0,"detections":[]},)"
            R"({"client_idx":1,"content":"that he gave","start_time":4.0,"end_time":5.25,)"
            R"("sequence_order":1,"detections":[)"
            R"({"book":"John","chapter":3,"verse_start":16,"confidence":0.9,"verified":true},)"
            R"({"book":"Romans","chapter":5,"verse_start":8,"verse_end":9,"confidence":0.0,)"
            R"("verified":false}]}]})"));

    // The direct writer that uploads use says exactly the same, escapes included.
    transcript.recordChunk(
        QStringLiteral("He said \"Amen\"\n\t\\ \u271D \U0001F64F \x01"), 1e-7, 123456.75);
    // Two writers produce this body, so a change to one needs the same change in the other. The
    // line above tries quotes, control characters, a character outside the 16-bit range and a very
    // small number.
    EXPECT_EQ(TranscriptSaveBuffer::batchJson(transcript.chunks()),
        TranscriptSaveBuffer::batchBody(transcript.chunks()).toJson());

    EXPECT_EQ(DetectMetricsBuffer::entry(20, 30, {}, "so loved", 10).toJson(),
        QByteArray(R"({"text_window":"so loved","matches":[],"transcript_seen_at_ms":10,)"
                   R"("detect_requested_at_ms":20,"detect_responded_at_ms":30})"));
}

TEST_F(UploadBuffersTest, StopSendsWhatIsLeftAndResets)
{
    transcript.start("s-1");
    metrics.start("s-1");
    transcript.enable();
    recordLines(2);
    metrics.record(1, 2, {}, "w", 0);
    // The clock has not moved, so stopping is what sends these. The single transcript post also
    // shows that enabling an empty buffer sent nothing.
    runTask(transcript.stop());
    runTask(metrics.stop());
    EXPECT_EQ(posts(kTranscriptPath), 1);
    EXPECT_EQ(posts(kMetricsPath), 1);
    EXPECT_FALSE(transcript.sessionId().has_value());
    EXPECT_FALSE(transcript.isEnabled());
    EXPECT_EQ(clock.activeTimers(), 0);
    // A new session counts from 0 again.
    transcript.start("s-1");
    EXPECT_EQ(transcript.recordChunk("again", 0, 0), 0);
}
