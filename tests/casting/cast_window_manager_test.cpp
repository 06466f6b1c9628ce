/*
 * Checks both directions of the casting channel against a scripted executable side. Calls made by
 * CastingService and CastWindowManager end at host.answer, which returns a value or throws; the
 * outcome shows as a result, an entry in reports or a log line. Calls from the executable start at
 * host.channel and land in the manager's onVideoError and onVideoPosition callbacks. A manager
 * takes the app side of the channel when it is built and gives it up when detached or destroyed,
 * so the order in which managers come and go matters.
 */
#include "casting_test_support.h"
#include "features/casting/models/display_info.h"
#include "features/casting/services/cast_window_manager.h"
#include "features/casting/services/casting_service.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

using namespace casting_test;

namespace {

// A complete record that reads without error. The cases below change one or two fields of it, so a
// failure can be traced to that change.
const QVariantMap monitorRecord {{"id", "2"}, {"name", "Monitor"}, {"widthPx", 3840},
    {"heightPx", 2160}, {"x", 1920.0}, {"y", 0.0}, {"visibleWidth", 1920.0},
    {"visibleHeight", 1080.0}, {"isPrimary", false}};

// Works on a copy, so the shared record stays intact. An invalid value removes the key:
// with(monitorRecord, "name", QVariant()) is a record without a name.
QVariantMap with(QVariantMap record, const QString& key, const QVariant& value)
{
    if (value.isValid())
        record.insert(key, value);
    else
        record.remove(key);
    return record;
}

class CastingApp : public ::testing::Test {
protected:
    // The returned reporter writes into this fixture's reports, so whatever holds it must not
    // outlive the fixture. The fourth argument is left out of the record and no test compares it.
    CastingErrorReporter recorder()
    {
        return [this](const QString& code, const QString& error, const QString& context,
                   const QString&) {
            reports.append({code, error, context});
        };
    }

    // Declared first because the host and the app channel are both built on it and have to be
    // destroyed before it.
    ChannelMessenger messenger;
    ScriptedHost host {messenger};
    MethodChannel app {"orlinde.casting", messenger, ChannelSide::app};
    QList<Report> reports;
};

TEST(DisplayInfo, LabelsTheResolutionAndComparesEveryField)
{
    const DisplayInfo a {.id = "2", .name = "Monitor", .widthPx = 1920, .heightPx = 1080};
    EXPECT_EQ(a.resolutionLabel(), QString::fromUtf8("1920×1080"));
    DisplayInfo b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or a hash container would hold the same display twice.
    EXPECT_EQ(qHash(a), qHash(b));
    // A difference in this single field has to be enough to make the two unequal.
    b.visibleHeight = 1040;
    EXPECT_NE(a, b);
}

// One answer to getDisplays and what should come of it. An empty expectedIds with reported false
// means the answer was accepted but held no extended display.
struct EnumerationCase {
    const char* name;
    QVariant answer; // invalid: the executable answers with an error
    QStringList expectedIds;
    bool reported;
};

// GoogleTest finds this by its name and prints the row's name on a failure instead of the raw
// bytes of the struct.
void PrintTo(const EnumerationCase& row, std::ostream* out)
{
    *out << row.name;
}

class Enumeration : public CastingApp, public ::testing::WithParamInterface<EnumerationCase> { };

TEST_P(Enumeration, ListsTheExtendedDisplaysOrReportsAndGivesNone)
{
    const EnumerationCase& row = GetParam();
    host.answer = [&row](const MethodCall&) -> QVariant {
        if (!row.answer.isValid())
            throw PlatformException("BROKEN", "no displays today");
        // An invalid answer already means an error in this table, so a null answer is written as
        // the text "null" and turned into an empty QVariant here.
        return row.answer.toString() == "null" ? QVariant() : row.answer;
    };
    CastingService service(app, recorder());

    const QList<DisplayInfo> displays = runTask(service.enumerateExtendedDisplays());
    QStringList ids;
    for (const DisplayInfo& display : displays) {
        ids.append(display.id);
        EXPECT_FALSE(display.isPrimary);
    }
    EXPECT_EQ(ids, row.expectedIds);
    EXPECT_EQ(host.methods(), QStringList {"getDisplays"});
    // getDisplays is sent without arguments, not with an empty map.
    EXPECT_FALSE(host.calls.first().arguments.isValid());
    if (row.reported) {
        // Asserted first, since reports.first() below needs an entry to read.
        ASSERT_EQ(reports.size(), 1);
        EXPECT_EQ(reports.first().code, "presenter-008");
        EXPECT_EQ(reports.first().context, "CastingService.enumerate native invoke");
    } else {
        EXPECT_TRUE(reports.isEmpty());
    }
}

// Two kinds of bad entry are told apart. One that is not a map is skipped: "2" and 7 go, the
// record with id "3" stays. A map whose name is missing, or whose width or id has the wrong type,
// empties the whole list, even when a good record came before it, and is reported. The primary
// flag is lenient: a missing one, or the text "true", counts as not primary.
INSTANTIATE_TEST_SUITE_P(Cases, Enumeration,
    ::testing::Values(EnumerationCase {"onlyThePrimary",
                          QVariantList {with(monitorRecord, "isPrimary", true)}, {}, false},
        EnumerationCase {"nullAnswer", QVariant("null"), {}, false},
        EnumerationCase {"notAList", QVariant(QVariantMap {}), {}, false},
        EnumerationCase {"entriesThatAreNotMapsAreSkipped",
            QVariantList {"2", 7, with(monitorRecord, "id", "3")}, {"3"}, false},
        EnumerationCase {"missingPrimaryFlagIsNotPrimary",
            QVariantList {with(monitorRecord, "isPrimary", QVariant()),
                with(monitorRecord, "isPrimary", "true")},
            {"2", "2"}, false},
        EnumerationCase {"missingNameDropsEverything",
            QVariantList {monitorRecord, with(monitorRecord, "name", QVariant())}, {}, true},
        EnumerationCase {"textWidthDropsEverything",
            QVariantList {with(monitorRecord, "widthPx", "1920")}, {}, true},
        EnumerationCase {
            "numericIdDropsEverything", QVariantList {with(monitorRecord, "id", 2)}, {}, true},
        EnumerationCase {"errorAnswer", QVariant(), {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastingApp, ReadsEveryFieldTruncatingPixelSizes)
{
    host.answer = [](const MethodCall&) {
        // A pixel width of 1919.6 is cut to 1919, not rounded to 1920, and a whole number for y is
        // accepted and read as 12.0.
        return QVariantList {with(with(monitorRecord, "widthPx", 1919.6), "y", 12)};
    };
    CastingService service(app, recorder());
    const QList<DisplayInfo> displays = runTask(service.enumerateExtendedDisplays());
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays.first(),
        (DisplayInfo {"2", "Monitor", 1919, 2160, 1920.0, 12.0, 1920.0, 1080.0, false}));
}

TEST_F(CastingApp, SendsEachOperationWithItsArguments)
{
    // One answer serves all eight calls. It has to be true for the open and the go-live below to
    // count as successful.
    host.answer = [](const MethodCall&) { return QVariant(true); };
    CastWindowManager windows(app, recorder());
    const DisplayInfo monitor {.id = "2", .name = "Monitor"};
    const QByteArray rgba(32, '\x11');

    EXPECT_TRUE(runTask(windows.openOnDisplay(monitor)));
    runTask(windows.closeForDisplay("2"));
    runTask(windows.closeAll());
    const CastFrame frame = *CastFrame::make("2", rgba, 4, 2, CastFrameOrder::rgba);
    runTask(windows.pushCastFrame(frame));
    EXPECT_TRUE(runTask(windows.videoGoLive("2", "/media/a.mp4", true, 40)));
    runTask(windows.videoStop("2"));
    runTask(windows.videoBlackout("2", "live"));
    // bestEffort takes the method name and the arguments from its caller and sends them as they
    // are.
    runTask(windows.bestEffort("videoSeek", {{"displayId", "2"}, {"positionMs", 1500}}));

    // Kept in the order of the calls above and compared by index, so a call that is missing, added
    // or moved fails the test. closeAll has an invalid QVariant because it carries no arguments,
    // not even an empty map.
    const QList<QPair<QString, QVariant>> expected {
        {"openCastWindow", QVariantMap {{"displayId", "2"}, {"displayName", "Monitor"}}},
        {"closeCastWindow", QVariantMap {{"displayId", "2"}}},
        {"closeAll", QVariant()},
        {"pushCastFrame", QVariant::fromValue(frame)},
        {"videoGoLive",
            QVariantMap {{"displayId", "2"}, {"path", "/media/a.mp4"}, {"background", true},
                {"dimPct", 40}}},
        {"videoStop", QVariantMap {{"displayId", "2"}}},
        {"videoBlackout", QVariantMap {{"displayId", "2"}, {"variant", "live"}}},
        {"videoSeek", QVariantMap {{"displayId", "2"}, {"positionMs", 1500}}},
    };
    // Asserted before the loop, which would otherwise read past the end of host.calls when a call
    // is missing.
    ASSERT_EQ(host.calls.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.calls.at(i).method, expected.at(i).first);
        EXPECT_EQ(host.calls.at(i).arguments, expected.at(i).second) << i;
    }
    // The frame crosses typed, its bytes shared rather than copied.
    ASSERT_EQ(host.calls.at(3).arguments.metaType(), QMetaType::fromType<CastFrame>());
    // Compares the addresses, not the contents: a copy would hold equal bytes but at another
    // place.
    EXPECT_EQ(host.calls.at(3).arguments.value<CastFrame>().bytes().constData(), rgba.constData());
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CastingApp, CountsOnlyATrueAnswerAsOpenedOrLive)
{
    CastWindowManager windows(app, recorder());
    // 1 and "true" are in the list because QVariant::toBool would turn both into true. The manager
    // has to look for a real boolean.
    for (const QVariant& answer : {QVariant(), QVariant(false), QVariant(1), QVariant("true")}) {
        host.answer = [answer](const MethodCall&) { return answer; };
        EXPECT_FALSE(runTask(windows.openOnDisplay({.id = "2", .name = "Monitor"})));
        EXPECT_FALSE(runTask(windows.videoGoLive("2", "/a.mp4", false, 0)));
    }
    // An answer other than true is a refusal, not a failure, so nothing is reported.
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CastingApp, ReportsOrLogsEachFailureItsOwnWay)
{
    // Each refusal names its method, so a report or log line can be matched to the call that
    // caused it.
    host.answer = [](const MethodCall& call) -> QVariant {
        throw PlatformException("NOPE", call.method + " refused");
    };
    CastWindowManager windows(app, recorder());
    LogCapture log;

    // None of the eight failures reaches the caller as an exception. The open and the go-live give
    // false, the others simply finish.
    EXPECT_FALSE(runTask(windows.openOnDisplay({.id = "3", .name = "Projector"})));
    runTask(windows.closeForDisplay("3"));
    runTask(windows.closeAll());
    EXPECT_FALSE(runTask(windows.videoGoLive("3", "/a.mp4", false, 0)));
    runTask(windows.videoStop("3"));
    runTask(windows.pushCastFrame(
        *CastFrame::make("3", QByteArray(32, 0), 4, 2, CastFrameOrder::rgba)));
    runTask(windows.videoBlackout("3", "black"));
    runTask(windows.bestEffort("videoPause", {{"displayId", "3"}}));

    const QString error = "PlatformException(NOPE, %1 refused)";
    // Five failures are reported, in calling order. The push, the blackout and the pause are
    // missing from this exact list because they go to the log alone.
    EXPECT_EQ(reports,
        (QList<Report> {
            {"presenter-005", error.arg("openCastWindow"),
                "openCastWindow native invoke for Projector"},
            {"presenter-006", error.arg("closeCastWindow"), "closeCastWindow native invoke"},
            {"presenter-007", error.arg("closeAll"), "closeAll cast windows native invoke"},
            {"presenter-008", error.arg("videoGoLive"), "videoGoLive native invoke for 3"},
            {"presenter-009", error.arg("videoStop"), "videoStop native invoke for 3"},
        }));
    const QStringList lines = log.lines();
    EXPECT_TRUE(lines.contains("CastWindowManager.openOnDisplay → invokeMethod openCastWindow "
                               "displayId=3 name=Projector"));
    EXPECT_TRUE(
        lines.contains("CastWindowManager.pushCastFrame(3) failed: " + error.arg("pushCastFrame")));
    EXPECT_TRUE(
        lines.contains("CastWindowManager.videoBlackout(3) failed: " + error.arg("videoBlackout")));
    // bestEffort logs the method name but no display id, unlike the two lines above.
    EXPECT_TRUE(lines.contains("CastWindowManager.videoPause failed: " + error.arg("videoPause")));
}

TEST_F(CastingApp, AMissingExecutableIsTreatedLikeAnErrorAnswer)
{
    // With no handler on the host side the call cannot be delivered at all. It still ends as false
    // and one report, with the same code as a refused open.
    host.channel.setMethodCallHandler(nullptr);
    CastWindowManager windows(app, recorder());
    LogCapture log;
    EXPECT_FALSE(runTask(windows.openOnDisplay({.id = "2", .name = "Monitor"})));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first().code, "presenter-005");
    // Only the line before the call: nothing came back.
    EXPECT_FALSE(log.lines().join('\n').contains("native returned"));
}

TEST_F(CastingApp, LogsWhatTheExecutableAnsweredToAnOpen)
{
    host.answer = [](const MethodCall&) { return QVariant(); };
    CastWindowManager windows(app, recorder());
    LogCapture log;
    runTask(windows.openOnDisplay({.id = "2", .name = "Monitor"}));
    EXPECT_TRUE(log.lines().contains("CastWindowManager.openOnDisplay: native returned null"));
}

// One call from the executable and the text the callbacks should have made of it.
struct NativeCallCase {
    const char* name;
    const char* method;
    QVariant arguments;
    QString expectedCallback; // what the callbacks saw, or empty when none ran
};

void PrintTo(const NativeCallCase& row, std::ostream* out)
{
    *out << row.name;
}

class NativeCalls : public CastingApp, public ::testing::WithParamInterface<NativeCallCase> { };

TEST_P(NativeCalls, GoToTheInstalledCallbacksWithDefaultsForMissingValues)
{
    const NativeCallCase& row = GetParam();
    CastWindowManager windows(app, recorder());
    // Stays empty unless a callback runs, which is how the case of an unknown method shows that
    // neither did.
    QString seen;
    windows.onVideoError = [&seen](const QString& id, const QString& message) {
        seen = QStringLiteral("error '%1' %2").arg(id, message);
    };
    windows.onVideoPosition
        = [&seen](const QString& id, qint64 position, qint64 duration, bool playing) {
              seen = QStringLiteral("position '%1' %2/%3 %4")
                         .arg(id)
                         .arg(position)
                         .arg(duration)
                         .arg(playing ? "playing" : "paused");
          };
    // Sent from the executable's side. The answer is null in every case, also for a method the
    // manager does not know.
    EXPECT_EQ(runTask(host.channel.invokeMethod(row.method, row.arguments)), QVariant());
    EXPECT_EQ(seen, row.expectedCallback);
}

// Missing values get defaults: an empty id, 0 for the times, not playing, and a fixed text for the
// message. So {positionMs: 5} arrives as "position '' 5/0 paused". The times may come as 32-bit or
// 64-bit integers; the "position" case sends one of each.
INSTANTIATE_TEST_SUITE_P(Cases, NativeCalls,
    ::testing::Values(NativeCallCase {"error", "videoError",
                          QVariantMap {{"displayId", "2"}, {"message", "mpv_create failed"}},
                          "error '2' mpv_create failed"},
        NativeCallCase {"errorWithoutMessage", "videoError", QVariantMap {{"displayId", "2"}},
            "error '2' Unsupported video format"},
        NativeCallCase {
            "errorWithoutArguments", "videoError", QVariant(), "error '' Unsupported video format"},
        NativeCallCase {"position", "videoPosition",
            QVariantMap {{"displayId", "10"}, {"positionMs", qint64(12345)}, {"durationMs", 60500},
                {"playing", true}},
            "position '10' 12345/60500 playing"},
        NativeCallCase {"positionWithoutPlayingOrId", "videoPosition",
            QVariantMap {{"positionMs", 5}}, "position '' 5/0 paused"},
        NativeCallCase {"otherMethod", "videoEnded", QVariantMap {{"displayId", "2"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CastingApp, MalformedNativeCallsFailAndCallNothing)
{
    CastWindowManager windows(app, recorder());
    bool called = false;
    windows.onVideoPosition = [&called](const QString&, qint64, qint64, bool) { called = true; };
    windows.onVideoError = [&called](const QString&, const QString&) { called = true; };
    // A value of the wrong type is not treated like a missing one. The rows hold a list in place
    // of the map, a position as text, a playing flag as a number and an id as a number, and each
    // must fail instead of falling back to the default.
    for (const auto& [method, arguments] : QList<QPair<QString, QVariant>> {
             {"videoPosition", QVariantList {"2"}},
             {"videoPosition", QVariantMap {{"displayId", "2"}, {"positionMs", "12"}}},
             {"videoPosition", QVariantMap {{"displayId", "2"}, {"playing", 1}}},
             {"videoError", QVariantMap {{"displayId", 2}}},
         }) {
        // The failure travels back over the channel, so the executable's side gets an exception
        // rather than a null answer.
        EXPECT_THROW(runTask(host.channel.invokeMethod(method, arguments)), PlatformException);
    }
    EXPECT_FALSE(called);
}

TEST_F(CastingApp, CallsBeforeTheCallbacksAreInstalledAreAnsweredAndIgnored)
{
    CastWindowManager windows(app, recorder());
    // Neither callback is set yet. The manager has to do without them and still answer null, so
    // that an early call does not fail on the executable's side.
    EXPECT_EQ(runTask(host.channel.invokeMethod("videoError", QVariantMap {{"displayId", "2"}})),
        QVariant());
    EXPECT_EQ(runTask(host.channel.invokeMethod("videoPosition", QVariantMap {})), QVariant());
}

TEST_F(CastingApp, AGoneManagerStopsAnswering)
{
    {
        // Destroyed at the end of this block, which must also take its handler off the channel; a
        // handler left behind would refer to a dead object.
        CastWindowManager windows(app, recorder());
    }
    // This type of exception means that nobody handles the channel, unlike the PlatformException
    // of a handler that failed.
    EXPECT_THROW(
        runTask(host.channel.invokeMethod("videoError", QVariantMap {})), MissingPluginException);
}

// A disposed manager lives on for a moment beside the one rebuilt after it.
TEST_F(CastingApp, ADetachedManagerLeavesTheChannelToTheOneAfterIt)
{
    // Held by pointer so that it can be destroyed while the rebuilt manager is alive.
    auto disposed = std::make_unique<CastWindowManager>(app, recorder());
    // Has to come before the new manager is built: from here on the channel no longer belongs to
    // the old one.
    disposed->detach();
    CastWindowManager rebuilt(app, recorder());
    bool called = false;
    rebuilt.onVideoError = [&called](const QString&, const QString&) { called = true; };
    // The old destructor runs after the new manager has taken the channel. If it cleared the
    // handler again, it would remove the new one's and the call below would find nobody.
    disposed.reset();
    runTask(host.channel.invokeMethod("videoError", QVariantMap {{"displayId", "2"}}));
    EXPECT_TRUE(called);
}

} // namespace
