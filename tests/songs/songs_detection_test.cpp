/*
 * Feeds transcript chunks to song detection and checks which matches appear, when the matching
 * service is asked and with what text. A chunk goes in through the transcript sink; the controller
 * looks it up in the library and, depending on the score, shows a match, keeps a candidate or
 * sends the cycle's text to the matcher. The clock, the overrides and the mode are set on a
 * container before the controller is first read from it. Further tests run the real matcher
 * against a local service and a scripted HTTP server, and the controller against a real database
 * of generated songs.
 */
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/api_exception.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/gemini_song_matcher.h"
#include "features/transcription/providers/detection_mode_notifier.h"
#include "features/transcription/providers/songs_detection_controller.h"
#include "features/transcription/providers/transcript_stream.h"
#include "fixtures/song_corpus.h"
#include "service/songs/hymn_corpus.h"
#include "songs_test_support.h"
#include "support/fake_clock_provider.h"
#include "support/local_service_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QCoreApplication>
#include <QHash>
#include <deque>

namespace {

// The mode is remembered between runs: set it whatever the last test left.
void useSongMode(ProviderContainer& container)
{
    // One toggle is enough, as the mode flips between song and scripture.
    DetectionModeNotifier& mode = container.read(detectionModeProvider);
    if (mode.state() != DetectionMode::song)
        mode.toggle();
}

Song librarySong(qint64 id, const QString& title)
{
    Song song;
    song.id = id;
    song.title = title;
    return song;
}

// A library that answers each sung text with chosen lines and scores.
class ScriptedLibrary : public SongsRepository {
public:
    QCoro::Task<QList<SongLyricMatch>> lyricMatchesWithScore(QString text, int limit) override
    {
        // The limit is recorded but not applied, so a test can check what the controller asked
        // for.
        lookups.append({text, limit});
        // A text without scripted rows gives an empty list, which stands for a line the library
        // does not know.
        co_return rows.value(text);
    }
    QCoro::Task<int> count() override { co_return songs; }

    void answer(const QString& text, qint64 songId, double score)
    {
        // Replaces what the text gave before with a single row. Scores follow bm25: the more
        // negative, the stronger, so -12 beats -6.
        rows[text] = {{librarySong(songId, QStringLiteral("Song %1").arg(songId)), {},
            QStringLiteral("line of %1").arg(songId), score}};
    }

    QHash<QString, QList<SongLyricMatch>> rows;
    QList<std::pair<QString, int>> lookups;
    // Above zero, so that the controller does not take the library for an empty one, which changes
    // how often it asks the service.
    int songs = 50;
};

// The service's answers in order; a miss once they run out.
class ScriptedMatcher : public GeminiSongMatcher {
public:
    using GeminiSongMatcher::GeminiSongMatcher;
    QCoro::Task<SongMatchReply> identify(QString transcript) override
    {
        // Recorded before the reply is chosen, so requests that end in a miss are listed too.
        asked.append(transcript);
        if (replies.empty())
            co_return SongMatchReply {};
        SongMatchReply reply = replies.front();
        replies.pop_front();
        co_return reply;
    }

    std::deque<SongMatchReply> replies;
    QStringList asked;
};

// GoogleTest builds a new fixture for each test, so matches, lookups and requests start empty;
// only the remembered mode can carry over.
class SongsDetectionTest : public testing::Test {
protected:
    SongsDetectionTest()
    {
        // Both overrides have to be in place before controller() below reads the provider, or it
        // would be built on the real repository and matcher.
        container.overrideWith(
            songsRepositoryProvider, [](Ref&) -> std::unique_ptr<SongsRepository> {
                return std::make_unique<ScriptedLibrary>();
            });
        container.overrideWith(
            geminiSongMatcherProvider, [](Ref& ref) -> std::unique_ptr<GeminiSongMatcher> {
                return std::make_unique<ScriptedMatcher>(ref.read(apiClientProvider));
            });
        useSongMode(container);
        // Read once so that the controller exists before a test adds its first chunk.
        controller();
    }

    SongsDetectionController& controller()
    {
        return container.read(songsDetectionControllerProvider);
    }
    const SongsDetectionState& state() { return controller().state(); }
    ScriptedLibrary& library()
    {
        // The cast is unchecked and holds because the constructor's override makes a
        // ScriptedLibrary; matcher() relies on its own override in the same way.
        return static_cast<ScriptedLibrary&>(container.read(songsRepositoryProvider));
    }
    ScriptedMatcher& matcher()
    {
        return static_cast<ScriptedMatcher&>(container.read(geminiSongMatcherProvider));
    }

    // One transcript chunk, processed to its end.
    void sing(const QString& text)
    {
        container.read(transcriptSinkProvider).add({text});
        // The scripted answers return without waiting on a worker or a socket, so a few rounds of
        // the event loop carry a chunk through. A real repository needs waitUntil instead, as in
        // the last test of this file.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void after(qint64 ms, const QString& text)
    {
        // The clock moves first, so the chunk is heard at the later time and the gap to the
        // previous chunk is exactly ms.
        clock.advance(ms);
        sing(text);
    }
    QList<double> confidences()
    {
        QList<double> out;
        for (const SongMatchDisplay& match : state().matches)
            out.append(match.confidence);
        return out;
    }

    ProviderContainer container;
    // Initialised after container, which it needs, and before the constructor body, so the
    // controller never sees the real clock.
    FakeClock& clock = useFakeClock(container);
};

TEST_F(SongsDetectionTest, ScriptureModeAndBlankChunksAreIgnored)
{
    sing("   ");
    EXPECT_EQ(state(), SongsDetectionState());
    EXPECT_TRUE(library().lookups.isEmpty());

    container.read(detectionModeProvider).toggle(); // scripture
    // In song mode this score would match at once, so the empty state below can only come from the
    // mode.
    library().answer("amazing grace", 1, -12);
    sing("amazing grace");
    EXPECT_EQ(state(), SongsDetectionState());
    EXPECT_TRUE(library().lookups.isEmpty());
    EXPECT_TRUE(matcher().asked.isEmpty());
}

TEST_F(SongsDetectionTest, AStrongLineMatchesAtOnceAndEndsTheCycle)
{
    library().answer("amazing grace", 1, -12);
    sing("  amazing grace ");
    ASSERT_EQ(state().matches.size(), 1);
    const SongMatchDisplay& match = state().matches.first();
    EXPECT_EQ(match.song.id, 1);
    EXPECT_EQ(match.matchedLine, "line of 1");
    EXPECT_DOUBLE_EQ(match.confidence, 0.95);
    EXPECT_TRUE(match.inLibrary);
    // The clock has not moved since the fixture was made, so the match carries its starting time.
    EXPECT_EQ(match.detectedAt.toMSecsSinceEpoch(), FakeClock::kStartWallMs);
    EXPECT_FALSE(state().cycleActive);
    // The library is asked with the trimmed text and a limit of five rows.
    EXPECT_EQ(library().lookups.value(0), std::make_pair(QString("amazing grace"), 5));
    EXPECT_TRUE(matcher().asked.isEmpty());
}

TEST_F(SongsDetectionTest, AWeakLineWaitsForASecondLineOfTheSameSong)
{
    // Each case first sings a line at -6, which is good enough for a candidate but not for a
    // match. A second line of that song at -5 confirms it with 0.85, and so does one at -12,
    // although -12 alone would give 0.95. At -3 the second line confirms nothing.
    const struct {
        const char* name;
        qint64 secondSong;
        std::optional<double> secondScore;
        QList<double> shown;
    } cases[] = {
        {"same song at -5", 1, -5, {0.85}},
        {"same song at -12 still 85 %", 1, -12, {0.85}},
        {"same song too weak", 1, -3, {}},
        {"no line", 1, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(60'000); // a fresh cycle, and no recent matches
        // Clears the previous case's match so that confidences() shows this case alone. With an
        // empty list value(0) is a default match, and dismissing it has to change nothing.
        controller().dismiss(state().matches.value(0));
        library().rows.clear();
        matcher().asked.clear();
        library().answer("first", 1, -6);
        sing("first");
        EXPECT_TRUE(state().matches.isEmpty());
        EXPECT_TRUE(state().cycleActive);
        if (c.secondScore)
            library().answer("second", c.secondSong, *c.secondScore);
        // Four seconds is inside the five-second gap, so both lines belong to one cycle.
        after(4000, "second");
        EXPECT_EQ(confidences(), c.shown);
        // A waiting candidate holds the service back, even when the second line finds nothing.
        EXPECT_TRUE(matcher().asked.isEmpty());
    }
}

TEST_F(SongsDetectionTest, ACandidateOfAnotherSongAsksTheService)
{
    // Two candidates of different songs confirm neither, so the service decides, and it is sent
    // the text of the whole cycle, not just the latest line.
    library().answer("first", 1, -6);
    library().answer("second", 2, -7);
    sing("first");
    after(1000, "second");
    EXPECT_EQ(matcher().asked, QStringList({"first second"}));
}

TEST_F(SongsDetectionTest, AGapOfMoreThanFiveSecondsStartsANewCycle)
{
    // No line has rows here, so each chunk asks the service. Six seconds of silence drop "one"
    // from the text, while four seconds keep "two" and join "three" to it.
    sing("one");
    after(6000, "two");
    after(4000, "three");
    EXPECT_EQ(matcher().asked, QStringList({"one", "two", "two three"}));
}

TEST_F(SongsDetectionTest, AfterFifteenSecondsOneClosingRequestEndsTheCycle)
{
    library().answer("a", 1, -6); // a candidate: later lines without rows ask nobody
    sing("a");
    // These lines fall at 4, 8 and 12 seconds, each within the gap and still under fifteen seconds
    // from the start.
    for (const char* text : {"b", "c", "d"})
        after(4000, text);
    EXPECT_TRUE(matcher().asked.isEmpty());
    // A confidence of 0.1 is too low to show even with a title, whereas the next test shows a
    // guess at 0.3.
    matcher().replies.push_back({std::nullopt, 0.1, QStringLiteral("Too unsure")});
    after(4000, "e"); // 16 s after the start
    EXPECT_EQ(matcher().asked, QStringList({"a b c d e"}));
    EXPECT_TRUE(state().matches.isEmpty());
    EXPECT_FALSE(state().cycleActive);
}

TEST_F(SongsDetectionTest, TheThirdMissClosesTheCycleAtOnce)
{
    // Three misses, then the answer to the closing request. The third miss sends "a b c" a second
    // time without waiting for another chunk, which is why that text is listed twice below.
    matcher().replies = {{}, {}, {}, {std::nullopt, 0.3, QStringLiteral("Closing guess")}};
    sing("a");
    after(1000, "b");
    EXPECT_TRUE(state().cycleActive);
    after(1000, "c");
    EXPECT_EQ(matcher().asked, QStringList({"a", "a b", "a b c", "a b c"}));
    ASSERT_EQ(state().matches.size(), 1);
    EXPECT_EQ(state().matches.first().song.title, "Closing guess");
    EXPECT_FALSE(state().cycleActive);
}

TEST_F(SongsDetectionTest, TheServicesAnswersBecomeMatchesOrGuesses)
{
    // At -3 this row is too weak for a sung line, but the service's anchor line is looked up too,
    // and there the row is taken with the service's own confidence.
    library().answer("That saved a wretch", 9, -3);
    const struct {
        const char* name;
        SongMatchReply reply;
        std::optional<qint64> songId;
        QString title;
        double confidence;
    } cases[] = {
        {"anchor in the library", {"That saved a wretch", 0.95, "Amazing Grace"}, 9, "Song 9",
            0.95},
        {"anchor not in the library", {"Unknown line", 0.92, "Some Hymn"}, std::nullopt,
            "Some Hymn", 0.92},
        {"anchor without a title", {"Unknown line", 1.0, std::nullopt}, std::nullopt, "(unnamed)",
            1.0},
        {"a title only", {std::nullopt, 0.4, "Title Only"}, std::nullopt, "Title Only", 0.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(60'000);
        matcher().replies = {c.reply};
        // The case's name serves as the sung text: the library has no rows for it, so the service
        // is asked.
        sing(QString::fromLatin1(c.name));
        ASSERT_FALSE(state().matches.isEmpty());
        // New matches go to the front, so the first one belongs to this case although earlier ones
        // stay listed.
        const SongMatchDisplay& match = state().matches.first();
        EXPECT_EQ(match.song.id, c.songId);
        EXPECT_EQ(match.song.title, c.title);
        EXPECT_EQ(match.inLibrary, c.songId.has_value());
        EXPECT_EQ(match.matchedLine.has_value(), c.songId.has_value());
        EXPECT_DOUBLE_EQ(match.confidence, c.confidence);
        EXPECT_FALSE(state().cycleActive);
    }
}

TEST_F(SongsDetectionTest, RecentDuplicatesAreListedOnceAndTheListKeepsTwenty)
{
    // The same song heard again after 10 seconds is not listed again; 31 seconds after that it
    // counts as a new match.
    library().answer("x", 1, -12);
    sing("x");
    after(10'000, "x");
    EXPECT_EQ(state().matches.size(), 1);
    after(31'000, "x");
    EXPECT_EQ(state().matches.size(), 2);

    // A guess titled like a recent match, in other letters' case, is not added.
    matcher().replies = {{std::nullopt, 0.5, QStringLiteral("SONG 1")}};
    after(6000, "guess");
    EXPECT_EQ(state().matches.size(), 2);

    // Twenty-five different songs, 6 seconds apart so that each starts its own cycle. The newest
    // twenty stay, ids 124 down to 105, and the two older entries are pushed out as well.
    for (int id = 100; id < 125; ++id) {
        library().answer(QString::number(id), id, -12);
        after(6000, QString::number(id));
    }
    ASSERT_EQ(state().matches.size(), 20);
    EXPECT_EQ(state().matches.first().song.id, 124);
    EXPECT_EQ(state().matches.last().song.id, 105);

    // A copy, since dismiss() changes the list that a reference would point into.
    const SongMatchDisplay second = state().matches.at(1);
    controller().dismiss(second);
    EXPECT_EQ(state().matches.size(), 19);
    EXPECT_FALSE(state().matches.contains(second));
}

TEST_F(SongsDetectionTest, AnEmptyLibraryAsksTheServiceAtMostEveryTenSeconds)
{
    // With no songs to find, requests are spaced by time. Those due at 4 and 8 seconds are
    // skipped, but their text is kept, so the one at 11 seconds sends "a b c d". The gaps stay
    // under five seconds, which keeps it all in one cycle.
    library().songs = 0;
    sing("a");
    after(4000, "b");
    EXPECT_EQ(matcher().asked, QStringList({"a"}));
    after(4000, "c");
    EXPECT_EQ(matcher().asked, QStringList({"a"}));
    after(3000, "d"); // 11 s after the first request
    EXPECT_EQ(matcher().asked, QStringList({"a", "a b c d"}));
}

// The matcher against the service's stand-in and against a failing server.
class SongMatcherTest : public LocalServiceTest {
protected:
    SongMatcherTest() { client.setToken(token()); }
    // Declared before matcher, which is built on it and is destroyed first.
    ApiClient client {baseUrl()};
    GeminiSongMatcher matcher {client};
};

TEST_F(SongMatcherTest, TheStandInFindsTheQuotedHymnLine)
{
    // The quoted line sits between other words, in lower case and without punctuation; the reply
    // gives it as the hymn book spells it.
    const SongMatchReply heard
        = runTask(matcher.identify("and then we sang that saved a wretch like me i once was"));
    EXPECT_GE(heard.confidence, 0.9);
    EXPECT_EQ(heard.anchorLine, "That saved a wretch like me!");
    EXPECT_EQ(heard.songTitle, "Amazing Grace");

    const SongMatchReply nothing = runTask(matcher.identify("the weather is fine today friends"));
    EXPECT_LT(nothing.confidence, 0.2);
    EXPECT_FALSE(nothing.songTitle);
    EXPECT_FALSE(nothing.anchorLine);

    // Added while the service runs, and found from a fragment that lacks the line's last word.
    localService().context().hymns->addSong("Morning Song", {"Wake my soul and greet the dawning"});
    EXPECT_EQ(runTask(matcher.identify("wake my soul and greet the")).songTitle, "Morning Song");
}

TEST_F(SongMatcherTest, TheStandInRefusesBadRequests)
{
    // Turns the outcome into a number: the status of the ApiException, or 200 when post() does not
    // throw.
    const auto statusOf = [](ApiClient& api, std::optional<QJsonObject> body) {
        try {
            runTask(api.post(QStringLiteral("/api/v1/detect-song-gemini"), std::move(body)));
        } catch (const ApiException& error) {
            return error.statusCode;
        }
        return 200;
    };
    EXPECT_EQ(statusOf(client, QJsonObject {}), 422);
    EXPECT_EQ(statusOf(client, QJsonObject {{"transcript", 5}}), 422);
    EXPECT_EQ(statusOf(client, QJsonObject {{"transcript", QString(5000, QLatin1Char('a'))}}), 413);
    EXPECT_EQ(
        statusOf(client, QJsonObject {{"transcript", QString(20'000, QLatin1Char('a'))}}), 413);
    // Has no token, so an otherwise well-formed request is refused with 401.
    ApiClient anonymous {baseUrl()};
    EXPECT_EQ(statusOf(anonymous, QJsonObject {{"transcript", "x"}}), 401);
}

TEST(SongMatcher, EveryFailureIsAMissAndNeverThrows)
{
    ScriptedHttpServer server;
    int call = 0;
    server.setScript([&](const ScriptedHttpServer::Request&) {
        // Replies go by the order of the calls, so the four identify() calls below meet cases 0,
        // 1, 2 and default in turn.
        switch (call++) {
        case 0:
            return ScriptedHttpServer::reply(500, R"({"message": "down"})");
        case 1:
            return ScriptedHttpServer::reply(200, "not json");
        case 2:
            return ScriptedHttpServer::reply(
                200, R"({"song_title": "  Hymn  ", "anchor_line": " "})");
        default:
            return ScriptedHttpServer::reply(200, R"({"confidence": 1.7, "song_title": "Hymn"})");
        }
    });
    ApiClient client(server.baseUrl());
    GeminiSongMatcher matcher(client);
    LogCapture log;
    EXPECT_EQ(runTask(matcher.identify("a")), SongMatchReply());
    EXPECT_EQ(runTask(matcher.identify("a")), SongMatchReply());
    // The error status and the unreadable body are logged alike, one failure line and one stack
    // line each.
    EXPECT_EQ(log.linesStartingWith("[songs] gemini match HTTP fail: ").size(), 2);
    EXPECT_EQ(log.linesStartingWith("[songs] stack: ").size(), 2);
    // The title is trimmed, the blank anchor counts as none and the absent confidence reads as 0.
    // In the next reply 1.7 is cut to 1.0.
    EXPECT_EQ(runTask(matcher.identify("a")), (SongMatchReply {std::nullopt, 0, "Hymn"}));
    EXPECT_EQ(runTask(matcher.identify("a")), (SongMatchReply {std::nullopt, 1.0, "Hymn"}));
}

// A sung line of a large generated library passes the strong threshold on its own.
class GeneratedLibraryDetectionTest : public SongsDbTest {
protected:
    void SetUp() override
    {
        SongsDbTest::SetUp();
        // 4000 songs of 4 sections with 5 lines make 80,000 lines.
        writeSongCorpus(path, {.songs = 4000, .sectionsPerSong = 4, .linesPerSection = 5});
    }
};

TEST_F(GeneratedLibraryDetectionTest, ASungLineIsAStrongMatch)
{
    // The songs repository is not overridden here, so detection searches the generated database;
    // only the service is scripted.
    ProviderContainer container;
    useFakeClock(container);
    container.overrideWith(
        geminiSongMatcherProvider, [](Ref& ref) -> std::unique_ptr<GeminiSongMatcher> {
            return std::make_unique<ScriptedMatcher>(ref.read(apiClientProvider));
        });
    useSongMode(container);
    SongsDetectionController& controller = container.read(songsDetectionControllerProvider);
    // A short line, as sung lines mostly are (a long one scores a little weaker).
    QString line = songCorpusLine(1234, 0, 0);
    // Keeps the line with the fewest spaces; on a tie the earlier one stays.
    for (int section = 0; section < 4; ++section) {
        for (int at = 0; at < 5; ++at) {
            const QString candidate = songCorpusLine(1234, section, at);
            if (candidate.count(QLatin1Char(' ')) < line.count(QLatin1Char(' ')))
                line = candidate;
        }
    }
    const QList<SongLyricMatch> rows = runTask(repository.lyricMatchesWithScore(line, 5));
    ASSERT_FALSE(rows.isEmpty());
    // At most, not at least: strong scores lie further below zero.
    EXPECT_LE(rows.first().score, SongsDetectionController::kStrongScore);

    container.read(transcriptSinkProvider).add({line});
    ASSERT_TRUE(waitUntil([&] { return !controller.state().matches.isEmpty(); }));
    EXPECT_EQ(controller.state().matches.first().song.title, songCorpusTitle(1234));
    EXPECT_DOUBLE_EQ(controller.state().matches.first().confidence, 0.95);
}

} // namespace
