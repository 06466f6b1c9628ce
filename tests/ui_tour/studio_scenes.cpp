/*
 * Adds the studio page's scenes to the picture tour. A scene's build step goes through
 * studioPage(), which puts a script on the one shared HTTP server, points the container's studio
 * providers at a new client and a temporary export folder, drops earlier state and builds the
 * page. Its shown step then drives the real controller, so requests run from controller through
 * repository and client to the script. The server, the clients and the export folder are
 * function-local statics that outlive each picture. Scripts and overrides must be in place before
 * the page is built, and panels are asked for only after the transcripts have arrived.
 */
#include "core/async/async.h"
#include "core/services/api_client.h"
#include "core/ui/app_notification.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/pages/studio_page.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/providers/studio_export_hooks.h"
#include "features/studio/widgets/generation_pane.h"
#include "features/studio/widgets/studio_cards.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"
#include "tour.h"
#include "tour_waits.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace {

// The studio's service calls go to a scripted server, so each scene holds its requests where
// it wants them: stalled, failed or answered with a full generation.
struct StudioScript {
    // What the transcripts request meets: a stall, a 500 reply, a 200 reply with an empty array,
    // or the rows of transcripts().
    enum class List { loading, failed, empty, loaded };
    // With this default, a scene that passes {} gets the full list while every generation it asks
    // for stalls, which is how the skeleton scenes are made.
    List list = List::loaded;
    // Panel slug to the reply; a panel without one stalls.
    QMap<QString, ScriptedHttpServer::Answer> generations = {};
};

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds one generated item as the service would send it. The id is the kind plus the first six
// characters of the text, so "quote" with "The empty tomb..." becomes "quoteThe em"; items of one
// kind that begin alike share an id.
QJsonObject item(const QString& kind, const QString& text, const QString& groupKind = {},
    int groupIndex = 0, const QString& ref = {})
{
    QJsonObject object {{"id", kind + text.left(6)}, {"kind", kind}, {"text", text}};
    // The index goes out only together with a kind: a groupIndex given without a groupKind is
    // dropped.
    if (!groupKind.isEmpty()) {
        object.insert("group_kind", groupKind);
        object.insert("group_index", groupIndex);
    }
    if (!ref.isEmpty())
        object.insert("ref", ref);
    return object;
}

// Wraps the items in the reply of a finished generation. The panel here only fills the body, with
// an id such as "g-quotes"; which request gets the reply is decided by the key in
// StudioScript::generations, so callers use the same slug for both.
ScriptedHttpServer::Answer complete(const QString& panel, const QJsonArray& items)
{
    return ScriptedHttpServer::reply(200,
        json({{"generation",
            QJsonObject {{"id", "g-" + panel}, {"panel", panel}, {"status", "complete"},
                {"items", items}}}}));
}

ScriptedHttpServer::Answer failure(const QString& message)
{
    return ScriptedHttpServer::reply(500, json({{"message", message}}));
}

QJsonArray transcripts()
{
    // Leaves a missing time out of the object instead of sending it empty. The duration is sent as
    // given and not worked out from the times: the first row says 2735 seconds, though its times
    // lie 46 minutes (2760 seconds) apart.
    const auto one = [](const QString& id, const QString& title, int seconds, const QString& start,
                         const QString& end) {
        QJsonObject transcript {{"id", id}, {"title", title}, {"duration_seconds", seconds}};
        if (!start.isEmpty())
            transcript.insert("started_at", start);
        if (!end.isEmpty())
            transcript.insert("ended_at", end);
        return transcript;
    };
    // The rows cover the shapes a list row must cope with: an ordinary one, one without a title, a
    // very long title, right-to-left text with an emoji and no end time, and one with neither
    // title nor times. generating() selects s-easter-2025 and s-0413 by id, so those two must
    // stay.
    return {one("s-easter-2025", "Easter Sunday: He Is Risen", 2735, "2025-04-20T10:05:00-05:00",
                "2025-04-20T10:51:00-05:00"),
        one("s-0413", "", 2410, "2025-04-13T10:00:00-05:00", "2025-04-13T10:40:00-05:00"),
        one("s-0406",
            "The Prodigal Son and the Elder Brother: Two Ways to Be Lost, and the Father Who "
            "Runs to Meet Us Both",
            3190, "2025-04-06T10:00:00-05:00", "2025-04-06T10:53:00-05:00"),
        one("s-0330", "עֵדֶן — Genesis 2 🌿", 45, "2025-03-30T18:30:00-05:00", ""),
        one("s-untimed", "", 0, "", ""),
        one("s-0323", "Psalm 23: The Lord Is My Shepherd", 1980, "2025-03-23T09:00:00-05:00",
            "2025-03-23T09:33:00-05:00")};
}

QJsonArray quotes()
{
    return {item("quote",
                "Grace is not a reward for the finished; it is a gift for the "
                "beginning."),
        item("quote", "The empty tomb means your worst day is not your last day."),
        item("quote",
            "You cannot earn what was already given; you can only receive it with an "
            "open hand."),
        item("quote", "Faith is not the absence of questions but trust in the One who answers.")};
}

// A long generation, to show the cards built while scrolling in their places.
QJsonArray manyQuotes()
{
    QJsonArray items;
    // Every third quote gets a second sentence, 40 of the 120, so the cards differ in length. The
    // number at the front also keeps the ids apart: item 12 gets "quote12. Gr".
    for (int i = 1; i <= 120; ++i) {
        items.append(item("quote",
            QStringLiteral("%1. Grace is not a reward for the finished; it is a gift for the "
                           "beginning.%2")
                .arg(i)
                .arg(i % 3 ? QString() : QStringLiteral(" Receive it with an open hand."))));
    }
    return items;
}

QJsonArray devotional(int days)
{
    const QStringList titles {"Risen Hope", "Walking in New Life", "Peace Be With You"};
    QJsonArray items;
    // Days count from 1 and titles from 0, so day 1 takes "Risen Hope". Each day adds five items
    // that share its group index, 15 for devotional(3). Past the third day value() gives an empty
    // title instead of failing.
    for (int day = 1; day <= days; ++day) {
        items.append(item("title", titles.value(day - 1), "day", day));
        items.append(item("key_verse", "He is not here: for he is risen, as he said.", "day", day,
            "Matthew 28:6"));
        items.append(item("reflection",
            "The women came expecting to anoint a body. Where are "
            "you still expecting an ending?",
            "day", day));
        items.append(item("prayer", "Risen Lord, meet me where I expected nothing.", "day", day));
        items.append(item("further_reading", "The road to Emmaus", "day", day, "Luke 24:13-35"));
    }
    return items;
}

QJsonArray summary()
{
    // Items carry no link to a parent beyond their group, so order matters: both sub_sub_points
    // belong under "The women came to mourn" because they follow it and come before "The angel
    // spoke first".
    return {item("title", "He Is Risen"),
        item("key_scripture",
            "He is not here: for he is risen, as he said. Come, see the place "
            "where the Lord lay.",
            "", 0, "Matthew 28:6"),
        item("summary",
            "The resurrection is not an idea to admire but an event that changes "
            "how we grieve, hope and live."),
        item("main_point", "The tomb is empty", "point", 1, "Matthew 28:1-6"),
        item("sub_point", "The women came to mourn", "point", 1),
        item("sub_sub_point", "Love kept them close", "point", 1),
        item("sub_sub_point", "Grief did not have the last word", "point", 1),
        item("sub_point", "The angel spoke first", "point", 1),
        item("main_point", "The risen Christ sends us", "point", 2, "Matthew 28:19-20"),
        item("sub_point", "Go and tell", "point", 2)};
}

QJsonArray study()
{
    // Verses appear in the head, the point and the tail, told apart only by their group. The title
    // and the aims have no group at all.
    return {item("title", "Living as Easter People"),
        item("aim", "See the resurrection as history"), item("aim", "Find hope for present grief"),
        item("prayer_point", "Open our eyes to the risen Lord.", "head", 0),
        item("verse", "I am the resurrection, and the life.", "head", 0, "John 11:25"),
        item("main_point", "The tomb was empty", "point", 1),
        item("verse", "[He is] not here, but is risen.", "point", 1, "Luke 24:6"),
        item("sub_point", "Witnesses saw it", "point", 1),
        item("verse", "He was seen of above five hundred brethren at once.", "point", 1,
            "1 Corinthians 15:6"),
        item(
            "discussion_question", "What does the empty tomb change for you this week?", "tail", 0),
        item("closing_prayer", "Pray for those who grieve.", "tail", 0),
        item("salvation_call", "Whoever calls on the name of the Lord will be saved.", "tail", 0),
        item("verse", "For whosoever shall call upon the name of the LORD shall be saved.", "tail",
            0, "Romans 10:13")};
}

ScriptedHttpServer& server()
{
    // Made at the first call and never deleted, so it stays valid until the process ends, in
    // whatever order other statics are destroyed.
    static auto* scripted = new ScriptedHttpServer;
    return *scripted;
}

// A client of its own for every picture: the stalled requests of earlier pictures keep their
// connections, and a client has only so many to a host. Each is kept for the run, since a
// stalled request still waits on it.
ApiClient& freshApi(FakeClock& clock)
{
    // The vector holds pointers, so a reference handed out earlier stays valid when the vector
    // grows. It gains one client per picture: eight for each studio scene, from two themes at four
    // widths.
    static std::vector<std::unique_ptr<ApiClient>> clients;
    clients.push_back(std::make_unique<ApiClient>(server().baseUrl(), clock));
    return *clients.back();
}

QTemporaryDir& exportFolder()
{
    // One folder for the whole run, made at first use and removed at exit. Files exported for one
    // picture are still there for the next.
    static QTemporaryDir folder;
    return folder;
}

QWidget* studioPage(TourStage& stage, StudioScript script)
{
    // The script is captured by value because the server calls this handler long after
    // studioPage() has returned. A path that ends in /studio/transcripts gets the list; any other
    // request is taken for a generation.
    server().setScript([script](const ScriptedHttpServer::Request& request) {
        if (request.path.endsWith("/studio/transcripts")) {
            switch (script.list) {
            case StudioScript::List::loading:
                return ScriptedHttpServer::stall();
            case StudioScript::List::failed:
                return failure("The service is not answering.");
            case StudioScript::List::empty:
                return ScriptedHttpServer::reply(200, json({{"transcripts", QJsonArray {}}}));
            case StudioScript::List::loaded:
                break;
            }
            return ScriptedHttpServer::reply(200, json({{"transcripts", transcripts()}}));
        }
        // A body that is not JSON or names no panel gives an empty slug, which finds no reply
        // below and so stalls instead of failing.
        const QString panel
            = QJsonDocument::fromJson(request.body).object().value("panel").toString();
        return script.generations.value(panel, ScriptedHttpServer::stall());
    });
    // The factory below keeps this pointer, which stays good because freshApi() never lets a
    // client go.
    ApiClient* api = &freshApi(stage.clock);
    stage.container.overrideWith(
        studioRepositoryProvider, [api](Ref&) { return std::make_unique<StudioRepository>(*api); });
    // Exports land in the temporary folder, never in the user's own downloads, and the page is
    // told that there is no documents folder.
    stage.container.overrideWith(studioExportFoldersProvider, [](Ref&) {
        return StudioExportFolders {
            .downloads = []() -> std::optional<QString> { return exportFolder().path(); },
            .documents = []() -> std::optional<QString> { return std::nullopt; }};
    });
    // Revealing an exported file does nothing here, so no file manager opens during the tour.
    stage.container.overrideWith(studioRevealInFolderProvider,
        [](Ref&) -> RevealInFolder { return [](QString) -> QCoro::Task<> { co_return; }; });
    // A fresh selection and no generations for every picture.
    stage.container.invalidate(studioControllerProvider);
    // Drops the list as well, so that it is requested again and answered by the script just set.
    stage.container.invalidate(studioTranscriptsProvider);
    return stage.buildPage(AppPage::studio);
}

// Read again at each call rather than kept, since studioPage() invalidates the provider for every
// picture.
StudioController& controller(TourStage& stage)
{
    return stage.container.read(studioControllerProvider);
}

void waitForList(TourStage& stage)
{
    // Waits only for loading to end, so a failed list passes as well as a loaded one. The loading
    // scene must not use this: its request stalls, and the wait would throw after five seconds.
    // qWaitFor keeps the event loop running, which the replies need. The tour's main function
    // catches the exception, counts the picture as failed and goes on.
    if (!QTest::qWaitFor(
            [&] { return !stage.container.read(studioTranscriptsProvider).state().isLoading(); },
            5000))
        throw std::runtime_error("the transcripts did not arrive");
}

// Adds one to the counter once the generation has ended. The counter is shared because a stalled
// generation can stay suspended after the scene's function has returned, and must still own what
// it would write to.
QCoro::Task<void> countedGeneration(QCoro::Task<void> generation, std::shared_ptr<int> finished)
{
    co_await std::move(generation);
    ++*finished;
}

// Selects two sermons, opens the tab and asks for its panels; answered ones arrive.
std::function<void(TourStage&)> generating(StudioPanel tab, QList<StudioPanel> panels)
{
    // Captured by value: the function is stored in the scene and run again for each of its
    // pictures.
    return [tab, panels](TourStage& stage) {
        waitForList(stage);
        // These toggles select because the controller starts each picture with nothing selected.
        controller(stage).toggleSession("s-easter-2025");
        controller(stage).toggleSession("s-0413");
        controller(stage).setActiveTab(tab);
        // The server's list of requests covers the whole run. Counting from here leaves out
        // stalled requests of earlier pictures, and the transcripts request too, which
        // waitForList() has seen through.
        const qsizetype before = server().requests().size();
        auto finished = std::make_shared<int>(0);
        for (const StudioPanel panel : panels)
            launch(countedGeneration(controller(stage).generate(panel), finished));
        // Every panel either has its answer or waits on a request the script stalls.
        const auto settled = [&] {
            const QList<ScriptedHttpServer::Request>& requests = server().requests();
            qsizetype stalled = 0;
            for (qsizetype i = before; i < requests.size(); ++i)
                stalled += requests[i].answered ? 0 : 1;
            // With two stalled panels this is 0 + 2 == 2; with one answered and one failed it is 2
            // + 0 == 2, so a failed reply must also let its task end normally. Without panels, 0
            // == 0 holds at once.
            return *finished + stalled == panels.size();
        };
        if (!QTest::qWaitFor(settled, 5000))
            throw std::runtime_error("the generations did not settle");
        waitForAnimations(stage.window);
    };
}

// Script with a loaded list and the given replies. Keys must be the slugs that the requests carry,
// such as bible_study with an underscore. A misspelt key raises no error: the panel stalls,
// generating() accepts that as settled, and the picture shows a panel still waiting.
StudioScript answering(QMap<QString, ScriptedHttpServer::Answer> generations)
{
    return {.list = StudioScript::List::loaded, .generations = std::move(generations)};
}

// The flag exists so that this call runs during static initialisation, before main(). At that
// point generating() and the lambdas only make functions; server, clients and widgets come later,
// when the tour shoots a scene. The first scene has no shown step because its list never arrives.
const bool registeredStudio = addTourScenes({
    {"studio", "transcripts-loading",
        [](TourStage& stage) { return studioPage(stage, {.list = StudioScript::List::loading}); }},
    {"studio", "transcripts-failed",
        [](TourStage& stage) { return studioPage(stage, {.list = StudioScript::List::failed}); },
        waitForList},
    {"studio", "transcripts-empty",
        [](TourStage& stage) { return studioPage(stage, {.list = StudioScript::List::empty}); },
        waitForList},
    {"studio", "selected", [](TourStage& stage) { return studioPage(stage, {}); },
        generating(StudioPanel::quotes, {})},
    {"studio", "quotes-skeletons", [](TourStage& stage) { return studioPage(stage, {}); },
        generating(StudioPanel::quotes, {StudioPanel::quotes, StudioPanel::application})},
    {"studio", "quotes-beside-failed-application",
        [](TourStage& stage) {
            // Both requests end here, one with items and one with an error long enough to need
            // several lines, so the two panels are seen in different states side by side.
            return studioPage(stage,
                answering({{"quotes", complete("quotes", quotes())},
                    {"application",
                        failure("The study service timed out while reading the "
                                "transcript. It may be busy; a second try usually "
                                "works, and nothing else was changed.")}}));
        },
        generating(StudioPanel::quotes, {StudioPanel::quotes, StudioPanel::application})},
    {"studio", "devotional-prompt", [](TourStage& stage) { return studioPage(stage, {}); },
        generating(StudioPanel::devotional, {})},
    {"studio", "devotional-skeletons", [](TourStage& stage) { return studioPage(stage, {}); },
        generating(StudioPanel::devotional, {StudioPanel::devotional})},
    {"studio", "devotional-error",
        [](TourStage& stage) {
            return studioPage(stage, answering({{"devotional", failure("")}}));
        },
        generating(StudioPanel::devotional, {StudioPanel::devotional})},
    {"studio", "devotional-supports-note",
        [](TourStage& stage) {
            return studioPage(
                stage, answering({{"devotional", complete("devotional", devotional(3))}}));
        },
        generating(StudioPanel::devotional, {StudioPanel::devotional})},
    {"studio", "summary-skeletons", [](TourStage& stage) { return studioPage(stage, {}); },
        generating(StudioPanel::summary, {StudioPanel::summary})},
    {"studio", "summary-complete",
        [](TourStage& stage) {
            return studioPage(stage, answering({{"summary", complete("summary", summary())}}));
        },
        generating(StudioPanel::summary, {StudioPanel::summary})},
    {"studio", "bible-study-prompt", [](TourStage& stage) { return studioPage(stage, {}); },
        generating(StudioPanel::bibleStudy, {})},
    {"studio", "bible-study-error",
        [](TourStage& stage) {
            return studioPage(stage, answering({{"bible_study", failure("Session not found.")}}));
        },
        generating(StudioPanel::bibleStudy, {StudioPanel::bibleStudy})},
    {"studio", "bible-study-complete",
        [](TourStage& stage) {
            return studioPage(
                stage, answering({{"bible_study", complete("bible_study", study())}}));
        },
        generating(StudioPanel::bibleStudy, {StudioPanel::bibleStudy})},
    {"studio", "quotes-long-scrolled",
        [](TourStage& stage) {
            // Both panels of the tab get the long list, so each has something to scroll.
            return studioPage(stage,
                answering({{"quotes", complete("quotes", manyQuotes())},
                    {"application", complete("application", manyQuotes())}}));
        },
        [](TourStage& stage) {
            // generating() only returns a function; the second pair of parentheses runs it, and
            // the lists are filled before they are scrolled.
            generating(StudioPanel::quotes, {StudioPanel::quotes, StudioPanel::application})(stage);
            // Picks the visible scroll areas whose content holds an item list and leaves the
            // page's others alone. Half of the maximum puts the view in the middle, away from the
            // cards that were in sight at the start.
            for (QScrollArea* area : stage.window->findChildren<QScrollArea*>()) {
                if (area->isVisible() && area->widget()
                    && area->widget()->findChild<StudioItemList*>())
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
            }
            QApplication::processEvents();
        }},
    {"studio", "export-toast",
        [](TourStage& stage) {
            return studioPage(stage, answering({{"quotes", complete("quotes", quotes())}}));
        },
        [](TourStage& stage) {
            // The panel must have its quotes before the export starts, so that there is something
            // to write.
            generating(StudioPanel::quotes, {StudioPanel::quotes})(stage);
            auto* pane = stage.window->findChild<GenerationPane*>();
            if (!pane)
                throw std::runtime_error("no generation pane");
            // Launched and not awaited: the export goes on while the waits below run the event
            // loop.
            launch(pane->runExport(
                GenerationPane::ExportFormat::pdf, GenerationPane::ExportScope::panel));
            if (!QTest::qWaitFor([] { return !QDir(exportFolder().path()).isEmpty(); }, 5000))
                throw std::runtime_error("the export wrote nothing");
            // The toast comes once the export has ended; its entrance runs on the real clock,
            // and its stay too: it is photographed as soon as it has come in.
            const auto shown = [&] {
                // Looked up again at every poll, since the overlay may not exist yet; until it
                // does, the toast counts as not shown.
                const auto* toast = stage.window->findChild<NotificationOverlay*>();
                return toast && toast->phase() == NotificationOverlay::Phase::shown;
            };
            if (!QTest::qWaitFor(shown, 5000))
                throw std::runtime_error("the export showed no toast");
            QApplication::processEvents();
        }},
});

} // namespace
