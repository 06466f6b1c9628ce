/*
 * Checks the verse context preferences from stored document to panel layout. Reading a document
 * turns missing or unsuitable values into usable ones, setting a provider applies the same limits
 * and schedules a debounced save, and computeContextPanelWidths divides a panel's width among its
 * columns. The reading and layout tests call plain functions, while the provider test needs a
 * signed-in user and a scripted server.
 */
#include "context_tab_fixture.h"
#include "core/async/async.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/presenter/models/context_panel_widths.h"
#include "features/presenter/providers/verse_context_prefs.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

// Builds a document whose "verseContext" holds a single member, so a case depends on that value
// alone.
std::optional<QJsonObject> docWith(const char* key, const QJsonValue& value)
{
    return QJsonObject {{"verseContext", QJsonObject {{QString::fromLatin1(key), value}}}};
}

// Wraps the static fromDocument of a notifier in a function returning double, so that different
// notifiers fit the one function pointer type used in the case table.
template<class N> double readDouble(const std::optional<QJsonObject>& doc)
{
    return N::fromDocument(doc);
}

} // namespace

TEST(VerseContextPrefs, ReadingNormalisesAndTreatsWrongKindsAsMissing)
{
    const std::optional<QJsonObject> none;
    const std::optional<QJsonObject> noMember = QJsonObject {{"theme", "dark"}};
    // No document at all and a document without "verseContext" must both give the defaults.
    for (const auto& doc : {none, noMember}) {
        EXPECT_EQ(ContextSearchWidthNotifier::fromDocument(doc), 320);
        EXPECT_EQ(ContextRightColSplitNotifier::fromDocument(doc), 0.5);
        EXPECT_EQ(HighConfWidthNotifier::fromDocument(doc), 320);
        EXPECT_EQ(HighConfThresholdNotifier::fromDocument(doc), 0.8);
        EXPECT_TRUE(ContextSearchExpandedNotifier::fromDocument(doc));
        EXPECT_FALSE(StrongsModeNotifier::fromDocument(doc));
        EXPECT_EQ(VersionsColWidthNotifier::fromDocument(doc), 70);
    }

    struct Case {
        const char* name;
        double (*read)(const std::optional<QJsonObject>&);
        const char* key;
        // Kept as a QJsonValue so that a case can store text, null or a boolean where a number
        // belongs.
        QJsonValue stored;
        double expected;
    };
    // Numbers out of range move to the nearest limit, while a wrong kind gives the default: 150
    // becomes 200, but the text "410" becomes 320. The high-confidence width has a gap: below 80
    // it becomes the 40 px rail, and from 80 it is at least 220, so no width between 40 and 220
    // results.
    const Case cases[] = {
        {"high-conf 79 folds to the rail", readDouble<HighConfWidthNotifier>, "highConfWidth", 79,
            40},
        {"high-conf 80 opens at 220", readDouble<HighConfWidthNotifier>, "highConfWidth", 80, 220},
        {"high-conf 1000 caps at 800", readDouble<HighConfWidthNotifier>, "highConfWidth", 1000,
            800},
        {"high-conf 40 stays", readDouble<HighConfWidthNotifier>, "highConfWidth", 40, 40},
        {"threshold 0.5 rises to 0.8", readDouble<HighConfThresholdNotifier>, "highConfThreshold",
            0.5, 0.8},
        {"threshold 1.2 caps at 1", readDouble<HighConfThresholdNotifier>, "highConfThreshold", 1.2,
            1.0},
        {"search 150 rises to 200", readDouble<ContextSearchWidthNotifier>, "searchWidth", 150,
            200},
        {"search integer taken", readDouble<ContextSearchWidthNotifier>, "searchWidth", 410, 410},
        {"search as text is missing", readDouble<ContextSearchWidthNotifier>, "searchWidth", "410",
            320},
        {"search null is missing", readDouble<ContextSearchWidthNotifier>, "searchWidth",
            QJsonValue::Null, 320},
        {"ratio 0.1 rises to 0.25", readDouble<ContextRightColSplitNotifier>, "rightRatio", 0.1,
            0.25},
        {"ratio as boolean is missing", readDouble<ContextRightColSplitNotifier>, "rightRatio",
            true, 0.5},
        {"versions 500 caps at 200", readDouble<VersionsColWidthNotifier>, "versionsWidth", 500,
            200},
        {"versions 10 rises to 60", readDouble<VersionsColWidthNotifier>, "versionsWidth", 10, 60},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.read(docWith(c.key, c.stored)), c.expected) << c.name;

    EXPECT_TRUE(StrongsModeNotifier::fromDocument(docWith("strongsOn", true)));
    // Booleans are not converted from other kinds. The text "true" leaves Strong's mode at its
    // default, off, and the number 0 below leaves the search at its default, expanded.
    EXPECT_FALSE(StrongsModeNotifier::fromDocument(docWith("strongsOn", "true")));
    EXPECT_FALSE(ContextSearchExpandedNotifier::fromDocument(docWith("searchExpanded", false)));
    EXPECT_TRUE(ContextSearchExpandedNotifier::fromDocument(docWith("searchExpanded", 0)));
}

class VerseContextPrefsTest : public ContextTabTest { };

TEST_F(VerseContextPrefsTest, SetNormalisesSavesOnceAndFollowsOnlyTheUsersIdentity)
{
    // "selectedVersion" is stored here but not touched by the test, to show that a save of the
    // other members carries it along.
    ASSERT_TRUE(signIn(QJsonObject {{"verseContext",
        QJsonObject {{"searchWidth", 410}, {"strongsOn", true}, {"selectedVersion", "WEB"}}}}));
    ContextSearchWidthNotifier& search = container.read(contextSearchWidthProvider);
    EXPECT_EQ(search.state(), 410);
    EXPECT_TRUE(container.read(strongsModeProvider).state());

    // The same value again schedules nothing; a new one is clamped and saved in the member's
    // order, "selectedVersion" last.
    search.set(410);
    EXPECT_FALSE(container.read(displaySettingsWriterProvider).hasPendingSave());
    // 900 is above the search column's limit of 700, and the state holds the clamped value at
    // once, before anything is sent.
    search.set(900);
    EXPECT_EQ(search.state(), 700);
    // A second change inside the same debounce period, so both have to travel in one request. 60
    // is below 80 and folds to the rail's 40.
    container.read(highConfWidthProvider).set(60);
    EXPECT_EQ(container.read(highConfWidthProvider).state(), 40);
    // The echo of the save carries an older width for the same user: it is not read back.
    putAnswer = ScriptedHttpServer::reply(200,
        R"({"user":{"id":7,"email":"ada@example.org","display_settings":{"verseContext":{"searchWidth":222}}}})");
    // The request goes out when the debounce ends, so the scripted answer has to be in place
    // before this call.
    passDebounce();
    ASSERT_EQ(puts().size(), 1);
    const QJsonObject saved = parseObject(puts().at(0).body).value("verseContext").toObject();
    // The whole member is written, not just the two changes: three values were stored at sign-in,
    // yet all eight are sent.
    EXPECT_EQ(saved.keys().size(), 8);
    EXPECT_EQ(saved.value("searchWidth").toDouble(), 700);
    EXPECT_EQ(saved.value("highConfWidth").toDouble(), 40);
    EXPECT_EQ(saved.value("selectedVersion").toString(), "WEB");
    // The order is checked on the raw bytes, because a parsed QJsonObject sorts its keys and loses
    // the order sent.
    const QByteArray body = puts().at(0).body;
    const QStringList order {"searchWidth", "rightRatio", "highConfWidth", "highConfThreshold",
        "searchExpanded", "strongsOn", "versionsWidth", "selectedVersion"};
    for (int i = 1; i < order.size(); ++i) {
        EXPECT_LT(body.indexOf(order[i - 1].toUtf8()), body.indexOf(order[i].toUtf8()))
            << order[i - 1].toStdString() << " before " << order[i].toStdString();
    }
    EXPECT_EQ(container.read(contextSearchWidthProvider).state(), 700);

    // Signing out is another identity: the values are read again (the defaults), and nothing
    // is saved.
    launch(auth().signOut());
    // Sign-out runs asynchronously, so the values are read after the user is gone from the state.
    ASSERT_TRUE(waitFor([&] { return !state().user.has_value(); }));
    settle();
    EXPECT_EQ(container.read(contextSearchWidthProvider).state(), 320);
    EXPECT_FALSE(container.read(strongsModeProvider).state());
    EXPECT_EQ(puts().size(), 1);
}

TEST(ContextPanelWidths, FollowTheLayoutRules)
{
    struct Case {
        // Members that a case does not name keep their defaults, such as 320 for the
        // high-confidence and search columns and 70 for the versions.
        const char* name;
        ContextPanelInput in;
        double highConf, search, versions, reader, strongs;
    };
    // Where the columns fit, they add up to the width less 8 px for each grip, three or, with
    // Strong's, four: 320 + 320 + 70 + 466 = 1200 - 24. At 1000 wide, 600 is first cut to 400.
    // With 320, 70 and the reader's 300 that makes 1090, 114 more than the 976 available. The
    // columns hold 240 and 160 above their 160, so they give 68.4 and 45.6, leaving 331.6 and
    // 274.4.
    const Case cases[] = {
        {"defaults, 1200 wide", {.width = 1200}, 320, 320, 70, 466, 0},
        {"Strong's mode on", {.width = 1200, .strongsOn = true}, 320, 320, 70, 229, 229},
        {"search folded to its rail", {.width = 1200, .searchExpanded = false}, 320, 40, 70, 746,
            0},
        // Short of a readable reader, the high-conf and search columns give way in proportion
        // to what they hold above 160.
        {"high-conf limited to 0.4 of the width", {.width = 1000, .highConfWidth = 600}, 331.6,
            274.4, 70, 300, 0},
        {"pending values win while dragging",
            {.width = 1200, .pendingSearchWidth = 400, .pendingVersionsWidth = 100}, 320, 400, 100,
            356, 0},
        {"versions limited by what the reader needs", {.width = 900, .versionsWidth = 200}, 230,
            230, 116, 300, 0},
        // Crossed bounds: the lower bound wins, the reader takes what is left (never negative).
        {"narrow panel, 300 wide", {.width = 300}, 120, 120, 60, 0, 0},
        {"narrow panel with Strong's", {.width = 500, .strongsOn = true}, 160, 120, 60, 64, 64},
        // A narrow window: the search gives way so that the reader keeps its 120 beside the
        // versions' 60, and the high-conf column gives the reader what it holds above 160.
        {"600 wide", {.width = 600}, 160, 156, 60, 200, 0},
        // The reader of a 1280 px window: the empty columns no longer keep 250 each while the
        // reader reads one word a line.
        {"720 wide, 250 each", {.width = 720, .highConfWidth = 250, .searchWidth = 250}, 163, 163,
            70, 300, 0},
    };
    for (const Case& c : cases) {
        const ContextPanelWidths w = computeContextPanelWidths(c.in);
        EXPECT_DOUBLE_EQ(w.highConf, c.highConf) << c.name;
        EXPECT_DOUBLE_EQ(w.search, c.search) << c.name;
        EXPECT_DOUBLE_EQ(w.versions, c.versions) << c.name;
        EXPECT_DOUBLE_EQ(w.reader, c.reader) << c.name;
        EXPECT_DOUBLE_EQ(w.strongs, c.strongs) << c.name;
        EXPECT_GE(w.reader, 0) << c.name;
    }
    // The upper bound lies below the lower one here. std::clamp has undefined behaviour for such
    // bounds, while looseClamp returns the lower, 10.
    EXPECT_DOUBLE_EQ(looseClamp(5, 10, 2), 10);
    // The width to be stored obeys the same share as the layout: 500 asked on a 1000 px panel is
    // cut to 0.4 of it, 400.
    EXPECT_DOUBLE_EQ(committedHighConfWidth(500, 1000), 400);
}
