/*
 * Runs the preference holders and the debounced writer against a scripted HTTP server and a fake
 * clock. Signing in fetches a user whose display_settings document feeds the holders; a local
 * change then asks the writer for a save, which sends the whole document by PUT once the debounce
 * has passed. The user in the reply replaces the signed-in one and can rebuild holders, so a
 * holder should be fetched from the container again after a save. The debounce moves only through
 * pass(), while replies need waitFor() or runTask() to turn the event loop.
 */
#include "auth_test_fixture.h"
#include "core/modules/feature_registry.h"
#include "core/providers/app_version_provider.h"
#include "core/providers/font_scale.h"
#include "core/providers/theme_mode_notifier.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/media/providers/library_split.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/json_text.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

namespace {

// Taken from the writer, so the timings below follow any change to its delay.
constexpr std::chrono::milliseconds kDebounce = DisplaySettingsWriter::kDebounce;

// Collects debug lines while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        // The list must be set before the handler is installed, and the destructor undoes both in
        // reverse, so the handler does not run with a pointer to a dead object.
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&handler);
    }
    ~CapturedLog()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    bool contains(const QString& text) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(),
            [&](const QString& line) { return line.contains(text); });
    }

private:
    // Qt takes a plain function pointer with no user data, so the static s_lines leads back to the
    // live capture. The type is ignored and nothing is passed on to the previous handler, so
    // messages of every level are collected and not printed.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (s_lines)
            s_lines->append(message);
    }
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous;
};

// A preference inside an object member, as the console's layout values will be.
class SearchWidth : public SyncedPreference<SearchWidth, int> {
public:
    static constexpr auto kMember = "verseContext.searchWidth";
    static int defaultValue() { return 280; }
    static std::optional<int> parse(const QJsonValue& value)
    {
        if (!value.isDouble())
            return std::nullopt;
        // Converting a double beyond the range of int is undefined, so the value is bounded first.
        // The bounds lie far outside 200 to 600, so clamp() still sees which side was passed: 1e12
        // becomes 1000000 and then 600.
        return int(std::clamp(value.toDouble(), -1e6, 1e6));
    }
    static int clamp(int value) { return std::clamp(value, 200, 600); }
    static OrderedJson toJson(int value) { return OrderedJson(value); }

    explicit SearchWidth(Ref& ref)
        : SyncedPreference(ref)
    { }
};

const NotifierProvider<SearchWidth> searchWidthProvider {
    "searchWidthProvider", [](Ref& ref) { return std::make_unique<SearchWidth>(ref); }};

} // namespace

// The preference holders over a scripted service: GET /api/v1/user answers the user with
// `document`, PUT /api/v1/user/display-settings answers the user with the document it was sent
// (or `putAnswer` when set).
class PreferencesTest : public AuthTest {
protected:
    PreferencesTest()
    {
        // The script looks at document and putAnswer when a request arrives, so a test can change
        // either between two requests.
        server.setScript([this](const ScriptedHttpServer::Request& request) {
            if (request.method == "PUT") {
                if (putAnswer)
                    return *putAnswer;
                return ScriptedHttpServer::reply(200, userReply(jsonObject(request.body)));
            }
            return ScriptedHttpServer::reply(200, userReply(document));
        });
        useServiceAt(server.baseUrl());
    }

    // Moves time by `ms` (the save's debounce by default) and lets what it started run.
    void pass(std::chrono::milliseconds ms = kDebounce)
    {
        // Runs due timers and one round of events. A network reply may need more, hence the
        // waitFor() calls after pass() in the tests.
        clock.advance(ms);
        QCoreApplication::processEvents();
    }

    // Without a document the display_settings member is absent, not null. The id is fixed at 7, so
    // each reply built here describes the same user.
    QByteArray userReply(const std::optional<QJsonObject>& doc) const
    {
        QJsonObject user {{"id", 7}, {"email", "ada@example.org"}};
        if (doc)
            user.insert("display_settings", *doc);
        return QJsonDocument(QJsonObject {{"user", user}}).toJson(QJsonDocument::Compact);
    }

    // Signs in with the given document.
    bool signIn(std::optional<QJsonObject> doc)
    {
        document = std::move(doc);
        store().put(QString::fromLatin1(AuthService::kTokenKey), QStringLiteral("t"));
        return restore() && state().isAuthenticated();
    }

    QList<ScriptedHttpServer::Request> puts() const
    {
        QList<ScriptedHttpServer::Request> out;
        for (const auto& request : server.requests()) {
            if (request.method == "PUT")
                out.append(request);
        }
        return out;
    }

    // These read the container on every call, because a reference kept across a save may belong to
    // a holder that has since been rebuilt.
    DisplaySettingsWriter& writer() { return container.read(displaySettingsWriterProvider); }
    FontScale& fontScale() { return container.read(fontScaleProvider); }
    ThemeModeNotifier& theme() { return container.read(themeModeNotifierProvider); }
    DisplaySettingsNotifier& display() { return container.read(displaySettingsNotifierProvider); }

    // Member initializers run before the constructor body, so the fake clock is in place before a
    // writer can be created and take the time from the container.
    FakeClock& clock = useFakeClock(container);
    ScriptedHttpServer server;
    std::optional<QJsonObject> document;
    std::optional<ScriptedHttpServer::Answer> putAnswer;
};

TEST_F(PreferencesTest, HoldersReadTheirMembersOfTheDocument)
{
    struct Case {
        const char* document; // none: no document at all
        double fontScale;
        ThemeMode theme;
    };
    // 1.5 and 0.5 are clamped to 1.3 and 0.9, while 1.15 is in range and kept. Theme names are
    // case-sensitive, so Light falls back to dark, and values of the wrong type give the defaults.
    const Case cases[] = {
        {nullptr, 1.0, ThemeMode::dark},
        {"{}", 1.0, ThemeMode::dark},
        {R"({"fontScale": 1.5, "theme": "light"})", 1.3, ThemeMode::light},
        {R"({"fontScale": 0.5, "theme": "dark"})", 0.9, ThemeMode::dark},
        {R"({"fontScale": 1.15, "theme": "Light"})", 1.15, ThemeMode::dark},
        {R"({"fontScale": "big", "theme": 1})", 1.0, ThemeMode::dark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document ? c.document : "no document");
        // Drops the session of the case before, so signIn() loads the new document and the holders
        // are built from it.
        container.invalidate(authNotifierProvider);
        ASSERT_TRUE(signIn(c.document ? std::optional(jsonObject(c.document)) : std::nullopt));
        EXPECT_DOUBLE_EQ(fontScale().state(), c.fontScale);
        EXPECT_EQ(theme().state(), c.theme);
    }
}

TEST_F(PreferencesTest, UnreadableDisplaySettingsGiveTheBuiltInDefaults)
{
    CapturedLog log;
    // A colour given as text makes DisplaySettings::fromJson throw; the notifier catches that,
    // logs it and takes the built-in defaults for the whole value.
    ASSERT_TRUE(signIn(jsonObject(R"({"verses": {"bgColor": "black"}})")));
    EXPECT_EQ(display().state(), DisplaySettings());
    EXPECT_TRUE(log.contains("Display settings parse failed, using defaults: "));

    container.invalidate(authNotifierProvider);
    ASSERT_TRUE(signIn(jsonObject(R"({"verses": {"verse": {"size": 99}}})")));
    EXPECT_DOUBLE_EQ(display().state().verse.size, 99);
}

TEST_F(PreferencesTest, WhichChangesAskForASave)
{
    ASSERT_TRUE(signIn(jsonObject(R"({"fontScale": 1.3, "theme": "dark"})")));
    fontScale().increase(); // already at the top
    EXPECT_FALSE(writer().hasPendingSave());
    theme().set(ThemeMode::dark);
    EXPECT_FALSE(writer().hasPendingSave());
    display().update(display().state()); // the settings window saves even an unchanged value
    EXPECT_TRUE(writer().hasPendingSave());

    fontScale().reset();
    EXPECT_DOUBLE_EQ(fontScale().state(), 1.0);
    // The changes above were made at the same fake time, so one debounce covers them. One
    // millisecond short of it the save is still waiting.
    pass(kDebounce - std::chrono::milliseconds(1));
    EXPECT_TRUE(writer().hasPendingSave());
    pass(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitFor([this] { return puts().size() == 1 && fontScale().state() == 1.0; }));
    // The request reaches the server before the reply is taken in, so the flag can still be up
    // here. Waiting keeps the old save from being mistaken for a new one below.
    ASSERT_TRUE(waitFor([this] { return !writer().hasPendingSave(); }));
    fontScale().reset(); // saved at 1.0 already
    EXPECT_FALSE(writer().hasPendingSave());
    fontScale().increase();
    fontScale().increase();
    fontScale().increase();
    EXPECT_DOUBLE_EQ(fontScale().state(), 1.3);
}

TEST_F(PreferencesTest, RemoteValuesAreTakenWithoutASaveAndWithTheFlagRaised)
{
    ASSERT_TRUE(signIn(jsonObject(R"({"theme": "dark"})")));
    std::vector<bool> flagDuringChange;
    auto subscription
        = container.listen(themeModeNotifierProvider, nullptr, [&](ThemeModeNotifier& notifier) {
              flagDuringChange.push_back(notifier.applyingRemote());
          });

    theme().applyRemote(ThemeMode::dark);
    EXPECT_TRUE(flagDuringChange.empty());
    theme().applyRemote(ThemeMode::light);
    EXPECT_EQ(theme().state(), ThemeMode::light);
    // Listeners are told once, with applyingRemote() already true, which lets them tell a remote
    // change from a local one. The flag is down again when applyRemote() returns.
    EXPECT_EQ(flagDuringChange, std::vector<bool> {true});
    EXPECT_FALSE(theme().applyingRemote());

    // Remote values go through the same clamp, so 2.0 becomes 1.3.
    fontScale().applyRemote(2.0);
    EXPECT_DOUBLE_EQ(fontScale().state(), 1.3);
    flagDuringChange.clear();
    auto displaySubscription = container.listen(
        displaySettingsNotifierProvider, nullptr, [&](DisplaySettingsNotifier& notifier) {
            flagDuringChange.push_back(notifier.applyingRemote());
        });
    display().applyRemote(display().state().copyWith({.bgColor = 0xFF112233}));
    EXPECT_EQ(display().state().bgColor, 0xFF112233u);
    EXPECT_EQ(flagDuringChange, std::vector<bool> {true});
    EXPECT_FALSE(display().applyingRemote());
    EXPECT_FALSE(writer().hasPendingSave());
}

TEST_F(PreferencesTest, ABurstOfChangesIsOneSaveAfterTheLast)
{
    ASSERT_TRUE(signIn(std::nullopt));
    // With a debounce of D the toggles fall at 0, 0.4D and 0.8D. The time then reaches 1.3D, past
    // the first toggle's own deadline of 1.0D, and nothing may have been sent; the save comes at
    // 1.8D, one debounce after the last toggle.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            pass(kDebounce * 2 / 5);
        theme().toggle();
    }
    pass(kDebounce / 2);
    EXPECT_TRUE(puts().isEmpty());
    pass(kDebounce / 2);
    ASSERT_TRUE(waitFor([this] { return puts().size() == 1; }));
    pass(kDebounce * 2);
    EXPECT_EQ(puts().size(), 1);
    // Three toggles from dark go light, dark, light.
    EXPECT_EQ(jsonObject(puts()[0].body).value("theme").toString(), QStringLiteral("light"));
}

TEST_F(PreferencesTest, FlushNowSavesAtOnceAndNothingFollows)
{
    ASSERT_TRUE(signIn(std::nullopt));
    fontScale().increase();
    // Takes over the save that the change had scheduled, so no second PUT follows when the
    // debounce runs out.
    runTask(display().flushNow());
    EXPECT_EQ(puts().size(), 1);
    pass(kDebounce * 2);
    EXPECT_EQ(puts().size(), 1);
}

TEST_F(PreferencesTest, TheDocumentIsWholeAndInOrder)
{
    ASSERT_TRUE(signIn(jsonObject(R"({"studio": {"split": 0.4}, "retired": true, "fontScale": 1.2,
        "panels": {"colFlex": [1, 2, 3, 4]}})")));
    // No value was changed: flushNow() sends the document even when no save is pending.
    runTask(writer().flushNow());
    ASSERT_EQ(puts().size(), 1);
    const QByteArray sent = puts()[0].body;
    // A parsed QJsonObject has its keys sorted, so the order is read from the byte positions. A
    // missing key gives -1, which must be ruled out first because a leading -1 would still count
    // as sorted.
    QList<qsizetype> positions;
    for (const char* key : {"verses", "theme", "fontScale", "panels", "studio"})
        positions.append(sent.indexOf(QByteArray("\"") + key + "\":"));
    EXPECT_FALSE(positions.contains(-1)) << sent.constData();
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << sent.constData();
    EXPECT_FALSE(sent.contains("retired")); // no holder supplies it
    const QJsonObject written = jsonObject(sent);
    EXPECT_EQ(written.value("theme").toString(), QStringLiteral("dark"));
    EXPECT_DOUBLE_EQ(written.value("fontScale").toDouble(), 1.2);
    // A layout that breaks a rule (no ratios) is written over with the console's defaults.
    EXPECT_EQ(written.value("panels"),
        jsonObject(R"({"colFlex": [25, 25, 25, 25], "colSplit": [0.25, 0.25, 0.25, 0.25]})"));
    EXPECT_EQ(DisplaySettings::fromJson(written.value("verses").toObject()), DisplaySettings());
}

TEST_F(PreferencesTest, TheReplysUserReplacesTheSignedInUser)
{
    ASSERT_TRUE(signIn(jsonObject(R"({"fontScale": 1.0})")));
    putAnswer = ScriptedHttpServer::reply(200, userReply(jsonObject(R"({"fontScale": 1.2})")));
    runTask(writer().flushNow());
    EXPECT_DOUBLE_EQ(fontScale().state(), 1.2);
    EXPECT_DOUBLE_EQ(state().user->displaySettings->value("fontScale").toDouble(), 1.2);

    // A successful reply without a user leaves the signed-in user and its values alone.
    putAnswer = ScriptedHttpServer::reply(200, R"({"ok": true})");
    runTask(writer().flushNow());
    EXPECT_DOUBLE_EQ(fontScale().state(), 1.2);
}

TEST_F(PreferencesTest, AChangeMadeWhileASaveIsOnItsWayIsKeptAndSavedAgain)
{
    ASSERT_TRUE(signIn(jsonObject(R"({"theme": "dark"})")));
    // The task starts at once and takes its document before toggle() runs. Awaiting it later
    // leaves the change in between, as when a user clicks during a save.
    auto save = writer().flushNow(); // on its way with "dark"
    theme().toggle();
    runTask(std::move(save));
    EXPECT_EQ(theme().state(), ThemeMode::light); // the reply did not undo it
    pass();
    ASSERT_TRUE(waitFor([this] { return puts().size() == 2; }));
    EXPECT_EQ(jsonObject(puts()[0].body).value("theme").toString(), QStringLiteral("dark"));
    EXPECT_EQ(jsonObject(puts()[1].body).value("theme").toString(), QStringLiteral("light"));
    ASSERT_TRUE(waitFor(
        [this] { return state().user->displaySettings->value("theme") == QJsonValue("light"); }));
    EXPECT_EQ(theme().state(), ThemeMode::light);
}

TEST_F(PreferencesTest, AFailedSaveKeepsTheValuesForTheNextOne)
{
    ASSERT_TRUE(signIn(std::nullopt));
    putAnswer = ScriptedHttpServer::reply(503, R"({"message": "busy"})");
    CapturedLog log;
    fontScale().increase();
    pass();
    ASSERT_TRUE(waitFor([this] { return puts().size() == 1; }));
    ASSERT_TRUE(
        waitFor([&] { return log.contains("User prefs save failed: ApiException(503): busy"); }));
    EXPECT_DOUBLE_EQ(fontScale().state(), 1.1);

    // A debounced save only logs its error, while flushNow() passes it to the caller. This is the
    // second PUT.
    EXPECT_THROW(runTask(display().flushNow()), ApiException); // the settings window hears it

    putAnswer.reset();
    theme().toggle();
    pass();
    // Two failed requests and the good one make three. The good one carries the font scale from
    // the first failure as well as the new theme.
    ASSERT_TRUE(waitFor([this] { return puts().size() == 3; }));
    const QJsonObject sent = jsonObject(puts()[2].body);
    EXPECT_DOUBLE_EQ(sent.value("fontScale").toDouble(), 1.1);
    EXPECT_EQ(sent.value("theme").toString(), QStringLiteral("light"));
}

TEST_F(PreferencesTest, AWriterThatIsGoneSendsNothing)
{
    ASSERT_TRUE(signIn(std::nullopt));
    fontScale().increase();
    EXPECT_TRUE(writer().hasPendingSave());
    // Dropping the writer must drop its waiting save too; otherwise the timer would still send a
    // PUT for it.
    container.invalidate(displaySettingsWriterProvider);
    pass(kDebounce * 2);
    EXPECT_TRUE(puts().isEmpty());
}

TEST_F(PreferencesTest, TheReadingVersionTravelsInTheVerseContext)
{
    ASSERT_TRUE(
        signIn(jsonObject(R"({"verseContext": {"versionsWidth": 240, "selectedVersion": "ASV",
        "searchWidth": 300}})")));
    SelectedBibleVersionNotifier& selected = container.read(selectedBibleVersionProvider);
    EXPECT_EQ(selected.state(), QStringLiteral("ASV"));
    runTask(selected.set(QStringLiteral("WEB")));
    EXPECT_TRUE(writer().hasPendingSave());
    pass();
    ASSERT_TRUE(waitFor([this] { return puts().size() == 1; }));
    // Compared as text, since both the key order and the number form, such as 300.0, would be lost
    // by parsing.
    const QByteArray sent = puts()[0].body;
    // The console's values come back normalised (the versions column is at most 200 px wide).
    EXPECT_TRUE(
        sent.contains(R"("verseContext":{"searchWidth":300.0,"rightRatio":0.5,)"
                      R"("highConfWidth":320.0,"highConfThreshold":0.8,"searchExpanded":true,)"
                      R"("strongsOn":false,"versionsWidth":200.0,"selectedVersion":"WEB"})"))
        << sent.constData();
    ASSERT_TRUE(waitFor([this] { return !writer().hasPendingSave(); }));
    // Read from the container again, because the reply may have rebuilt the holder behind
    // selected.
    EXPECT_EQ(container.read(selectedBibleVersionProvider).state(), QStringLiteral("WEB"));
}

TEST_F(PreferencesTest, EveryValueOfTheVerseContextKeepsItsPlace)
{
    // The input lists the values in the reverse of the written order, so that order cannot come
    // from the input. Worked through: searchWidth 1 rises to 200, rightRatio 2 falls to 0.75,
    // highConfThreshold 4 falls to 1, and the numbers given for searchExpanded and strongsOn are
    // not booleans, so they become true and false, their defaults.
    ASSERT_TRUE(signIn(jsonObject(R"({"verseContext": {"selectedVersion": "ASV", "versionsWidth": 7,
        "strongsOn": 6, "searchExpanded": 5, "highConfThreshold": 4, "highConfWidth": 3,
        "rightRatio": 2, "searchWidth": 1, "retired": 0}})")));
    runTask(writer().flushNow());
    ASSERT_EQ(puts().size(), 1);
    // Each value at its place, as its holder reads it: out of range clamped, the wrong type the
    // default, the retired one dropped.
    EXPECT_TRUE(puts()[0].body.contains(
        R"("verseContext":{"searchWidth":200.0,"rightRatio":0.75,"highConfWidth":40.0,)"
        R"("highConfThreshold":1.0,"searchExpanded":true,"strongsOn":false,"versionsWidth":60.0,)"
        R"("selectedVersion":"ASV"})"))
        << puts()[0].body.constData();
}

TEST(SyncedPreference, ReadsItsMemberPathWithTheDefaultAndTheClamp)
{
    struct Case {
        const char* document; // none: no document at all
        int width;
    };
    const Case cases[] = {
        {nullptr, 280},
        {R"({"searchWidth": 300})", 280}, // not at the top level
        {R"({"verseContext": 300})", 280},
        {R"({"verseContext": {"searchWidth": "wide"}})", 280},
        {R"({"verseContext": {"searchWidth": null}})", 280},
        {R"({"verseContext": {"searchWidth": 300}})", 300},
        {R"({"verseContext": {"searchWidth": 9000}})", 600},
        {R"({"verseContext": {"searchWidth": -5}})", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document ? c.document : "no document");
        // fromDocument() is static and needs no container. A missing path, or a value that parse()
        // turns away such as text or null, gives 280; numbers are clamped, so 9000 gives 600 and
        // -5 gives 200.
        EXPECT_EQ(SearchWidth::fromDocument(
                      c.document ? std::optional(jsonObject(c.document)) : std::nullopt),
            c.width);
    }
}

// A new preference inside an object member: its feature lists it in a module of its own, and
// it saves through the writer at its place while remote values stay unsaved.
TEST_F(PreferencesTest, ANewPreferenceTakesItsPlaceThroughItsModule)
{
    // Static, because the override below keeps its address and names it without a capture, and the
    // container, which belongs to the fixture, outlives the test body.
    static const FeatureModule console {.name = QStringLiteral("console"),
        .preferences
        = {syncedPreferenceMember(searchWidthProvider, VerseContextPosition::searchWidth)}};
    container.overrideWith(preferencesDocumentMembersProvider, [](Ref&) {
        // In place of the console's own Verse Context values, which list the same member.
        std::vector<const FeatureModule*> modules;
        // Two holders for one member raise an exception in preferencesMembers(), so the module
        // that already supplies searchWidth is left out.
        for (const FeatureModule* module : featureModules())
            if (module->name != QLatin1String("presenter"))
                modules.push_back(module);
        modules.push_back(&console);
        return preferencesMembers(modules);
    });
    ASSERT_TRUE(signIn(jsonObject(R"({"verseContext": {"searchWidth": 300, "rightRatio": 0.5}})")));
    SearchWidth& width = container.read(searchWidthProvider);
    EXPECT_EQ(width.state(), 300);

    std::vector<bool> flagDuringChange;
    auto subscription = container.listen(searchWidthProvider, nullptr,
        [&](SearchWidth& notifier) { flagDuringChange.push_back(notifier.applyingRemote()); });
    width.applyRemote(9000);
    EXPECT_EQ(width.state(), 600);
    EXPECT_EQ(flagDuringChange, std::vector<bool> {true});
    EXPECT_FALSE(width.applyingRemote());
    EXPECT_FALSE(writer().hasPendingSave());

    width.set(450);
    EXPECT_TRUE(writer().hasPendingSave());
    pass();
    ASSERT_TRUE(waitFor([this] { return puts().size() == 1; }));
    // toJson() wraps an int, so the width is written as 450 and not 450.0. With the presenter
    // module left out, values with nothing stored, such as highConfWidth, are absent where its
    // holders would write defaults.
    EXPECT_TRUE(puts()[0].body.contains(
        R"("verseContext":{"searchWidth":450,"rightRatio":0.5,"selectedVersion":"KJV"})"))
        << puts()[0].body.constData();
}

TEST(UserBoundHolders, TheBibleVersionListsAreAmongThem)
{
    ProviderContainer container;
    QStringList names;
    for (const UserBoundHolder& holder : container.read(userBoundHoldersProvider))
        names.append(holder.name);
    // The whole ordered list is compared, so a holder added, removed or moved fails this test too.
    EXPECT_EQ(names,
        (QStringList {"realtimeClientProvider", "userPrefsPublisherProvider",
            "devicePairingProvider", "transcriptionControllerProvider", "sessionUsageProvider",
            "versesControllerProvider", "notesControllerProvider", "presenterLayoutProvider",
            "cloudBibleVersionsProvider", "mergedBibleVersionsProvider"}));
}

// The document through the real service: stored, sent back with the user, read by the holders.
class PreferencesServiceTest : public AuthTest { };

TEST_F(PreferencesServiceTest, TheServiceKeepsTheDocumentAndAnswersWithTheUser)
{
    store().put(QString::fromLatin1(AuthService::kTokenKey), token());
    ASSERT_TRUE(restore());
    // Read afresh each time: a saved change replaces the user, which rebuilds the holder.
    auto display = [this]() -> DisplaySettingsNotifier& {
        return container.read(displaySettingsNotifierProvider);
    };
    const DisplaySettings changed
        = display().state().copyWith({.bgMode = BackgroundMode::transparent});
    display().update(changed);
    runTask(display().flushNow());
    EXPECT_EQ(container.read(displaySettingsNotifierProvider).state(), changed);

    QNetworkAccessManager network;
    // Asks the service directly, past the app's holders, so the answer shows what was stored and
    // not what the app remembers.
    const HttpResult result
        = runTask(sendHttp(network, "GET", url("/api/v1/user"), {}, jsonHeaders(token())));
    const QJsonObject stored
        = result.json().value("user").toObject().value("display_settings").toObject();
    EXPECT_EQ(DisplaySettings::fromJson(stored.value("verses").toObject()), changed);
    EXPECT_EQ(stored.value("theme").toString(), QStringLiteral("dark"));

    // [1] is valid JSON but not an object, so the service refuses it with 400. The next request is
    // a proper object without a token and gets 401.
    const HttpResult refused = runTask(sendHttp(
        network, "PUT", url("/api/v1/user/display-settings"), "[1]", jsonHeaders(token())));
    EXPECT_EQ(refused.status, 400);
    const HttpResult anonymous = runTask(
        sendHttp(network, "PUT", url("/api/v1/user/display-settings"), "{}", jsonHeaders()));
    EXPECT_EQ(anonymous.status, 401);
}

TEST(AppVersion, BuildNumberOnlyWhenThereIsOne)
{
    EXPECT_EQ(appVersionText("2.0.1", ""), QStringLiteral("2.0.1"));
    EXPECT_EQ(appVersionText("2.0.1", "15"), QStringLiteral("2.0.1+15"));
}

TEST_F(PreferencesTest, TheLibrarySplitIsClampedSavedOnChangeAndFollowsTheUsersIdentity)
{
    ASSERT_TRUE(signIn(jsonObject(R"({"backgrounds": {"leftRatio": 0.05}})")));
    LibrarySplitNotifier& split = container.read(librarySplitProvider);
    // The ratio is held between 0.15 and 0.5: 0.05 rises to 0.15, and 0.9 below falls to 0.5.
    EXPECT_DOUBLE_EQ(split.state(), 0.15);

    split.set(0.9);
    EXPECT_DOUBLE_EQ(split.state(), 0.5);
    // The reply to the save is a fresh copy of the same user carrying an older value.
    putAnswer = ScriptedHttpServer::reply(200,
        R"({"user":{"id":7,"email":"ada@example.org","display_settings":{"backgrounds":{"leftRatio":0.3}}}})");
    pass();
    ASSERT_TRUE(waitFor([this] { return puts().size() == 1; }));
    EXPECT_EQ(jsonObject(puts()[0].body).value("backgrounds").toObject(),
        (QJsonObject {{"leftRatio", 0.5}}));
    ASSERT_TRUE(waitFor([this] { return !writer().hasPendingSave(); }));
    // The reply carried 0.3 for the same user, and this holder keeps its own value; fontScale, by
    // contrast, takes over what a reply brings.
    EXPECT_DOUBLE_EQ(container.read(librarySplitProvider).state(), 0.5);

    container.read(librarySplitProvider).set(0.5);
    pass(kDebounce * 2);
    EXPECT_EQ(puts().size(), 1) << "an unchanged value is not saved";

    // Another sign-in reads the member again, without a save.
    container.invalidate(authNotifierProvider);
    putAnswer.reset();
    ASSERT_TRUE(signIn(jsonObject(R"({"backgrounds": {"leftRatio": "wide"}})")));
    // Text is no ratio, so the default of 0.25 applies.
    EXPECT_DOUBLE_EQ(container.read(librarySplitProvider).state(), 0.25);
    pass(kDebounce * 2);
    EXPECT_EQ(puts().size(), 1);
}
