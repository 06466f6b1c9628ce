/*
 * Registers the tour scenes of the admin events page and fills the local service with the events
 * they show. A scene's first function seeds the store and builds the page; an optional second one
 * waits for loading and then clicks, scrolls or changes the range. The state holders are shared by
 * the scenes, so seeding also undoes the range and hidden series an earlier scene left. The event
 * data comes from a fixed random seed and is dated back from the store's own clock.
 */
#include "features/admin/pages/admin_events_page.h"
#include "features/admin/providers/admin_events_chart.h"
#include "features/admin/providers/admin_events_notifier.h"
#include "features/admin/providers/admin_people.h"
#include "platform/state/provider_container.h"
#include "service/admin/event_log.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"
#include "tour.h"
#include "tour_waits.h"

#include <QDialog>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// A morning's worth of telemetry over the last hour: detection calls with their round trips,
// key mints, a few slow NDI frames, two dropped sockets, failures and one deploy.
// The holders live on from scene to scene, as they do in the program: each scene starts from
// the hour range with every series shown. Disposing them instead would leave their requests
// in flight with nobody to finish them.
void resetCharts(TourStage& stage)
{
    ProviderContainer& c = stage.container;
    // Reading the provider would create the notifier, so a tour that has not opened the page yet
    // leaves it alone.
    if (!c.exists(adminEventsChartProvider))
        return;
    AdminEventsChartNotifier& chart = c.read(adminEventsChartProvider);
    // A copy: each toggle replaces the state, and with it the set being walked.
    const QSet<QString> hidden = chart.state().hiddenSeries;
    for (const QString& name : hidden)
        chart.toggleSeriesVisible(name);
    if (chart.state().range != QLatin1String("1h")) {
        // The task is not awaited here; its request goes on while the scene is set up, and
        // waitLoaded later waits until the chart is no longer loading.
        auto task = chart.setRange(QStringLiteral("1h"));
        Q_UNUSED(task);
    }
}

void seed(TourStage& stage)
{
    resetCharts(stage);
    service::ServiceStore& store = stage.service.localService().store();
    SqlConnection& db = store.database();
    // The signed-in user is made an admin in the store before the page is built.
    db.execute(QStringLiteral("UPDATE users SET is_admin = 1 WHERE email = ?"),
        stage.service.user().email);
    // Events from earlier scenes are removed, or every seeding would add another hour's worth on
    // top.
    db.execute(QStringLiteral("DELETE FROM client_events"));
    const QDateTime now = store.now();
    // Restarting from the same number on each seeding repeats the sequence from scene to scene.
    quint32 random = 12345;
    const auto next = [&random](int range) {
        // A linear congruential step that wraps at 32 bits; the result uses the upper 16. From
        // 12345 the first step gives 3554416254, whose upper half is 54236, so next(700) returns
        // 336 and the first model time is 600 + 336 = 936. The range must be above zero.
        random = random * 1103515245u + 12345u;
        return int((random >> 16) % quint32(range));
    };
    // Writes one event, using the same time as created and received. A missing duration or an
    // empty provider is bound as an empty optional. The metadata draws next(3), so every insert
    // also moves the random sequence: adding or reordering inserts changes the values of all later
    // events.
    const auto insert = [&](qint64 secondsAgo, const QString& category, const QString& name,
                            std::optional<qint64> ms, const QString& status,
                            const QString& provider = QString()) {
        const QString at = now.addSecs(-secondsAgo).toUTC().toString(Qt::ISODateWithMs);
        db.execute(QStringLiteral("INSERT INTO client_events (user_id, client_created_at, "
                                  "category, name, duration_ms, status, metadata, received_at, "
                                  "provider) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            stage.service.user().id, at, category, name, ms, status,
            QStringLiteral("{\"result_count\": %1, \"path\": \"/api/v1/detect-gemini\"}")
                .arg(next(3)),
            at, provider.isEmpty() ? std::optional<QString>() : std::optional(provider));
    };
    // Several hundred inserts share one transaction, so they are committed together at the end.
    SqlTransaction transaction(db);
    // Runs from 3590 down to 5 seconds ago in steps of 15, which makes 240 ticks with at least two
    // events each.
    for (qint64 ago = 3590; ago > 0; ago -= 15) {
        // Normally 600 to 1299 ms. Ticks between 1200 and 1500 seconds ago get 1800 more, which
        // puts a visible hump in the chart.
        const int model = 600 + next(700) + (ago < 1500 && ago > 1200 ? 1800 : 0);
        const bool timeout = next(40) == 0;
        insert(ago, "external_call", "gemini.detect_scripture", timeout ? 8000 : model,
            timeout ? "timeout" : "success", "local");
        // The round trip is the model time plus 60 to 149, and 140 more in the last 15 minutes.
        // With a model time of 900 and a draw of 30, that gives 990 earlier in the hour and 1130
        // near its end.
        insert(ago, "api_call", "roundtrip.detect-gemini",
            model + 60 + next(90) + (ago < 900 ? 140 : 0), timeout ? "error" : "success");
        if (next(6) == 0)
            insert(ago, "api_call", "roundtrip.config.stt-key", 80 + next(60), "success");
        if (next(9) == 0)
            insert(ago, "api_call", "roundtrip.sessions.end", 40 + next(40),
                next(8) == 0 ? "error" : "success");
        if (next(25) == 0)
            insert(ago, "ndi", "ndi_capture_slow", 55 + next(40), "success");
    }
    insert(1800, "client", "ws_disconnect_abnormal", std::nullopt, "error");
    insert(600, "client", "ws_disconnect_abnormal", std::nullopt, "error");
    insert(1500, "deploy", "ship_prod_backend", std::nullopt, "success");
    transaction.commit();
}

QWidget* eventsPage(TourStage& stage)
{
    // Seeding comes before building, so the requests the page makes on opening already find the
    // new events.
    seed(stage);
    return stage.buildPage(AppPage::adminEvents);
}

AdminEventsPage* findPage(TourStage& stage)
{
    // Gives null when the window holds no such page; the scenes use the result unchecked, so they
    // call this only after the page has been built.
    return stage.window->findChild<AdminEventsPage*>();
}

void waitLoaded(TourStage& stage)
{
    // Runs the event loop until four holders are idle: chart, statistics, people and event feed.
    // The statistics are kept per range, so the range is read afresh on every poll. After five
    // seconds it only warns, and the scene goes on with what is there.
    const bool loaded = QTest::qWaitFor(
        [&] {
            const auto& chart = stage.container.read(adminEventsChartProvider).state();
            const QString range = chart.range;
            return !chart.loading
                && !stage.container.read(adminEventsStatsProvider(range)).state().isLoading()
                && !stage.container.read(adminPeopleProvider).state().loading
                && !stage.container.read(adminEventsProvider).state().loading;
        },
        5000);
    if (!loaded)
        qWarning("the events page did not finish loading");
    // The charts' 150 ms animation runs on real time.
    if (!waitForAnimations(stage.window))
        qWarning("the events page's charts did not stop moving");
}

void setRange(TourStage& stage, const QString& range)
{
    // The wait belongs to the change of range: without it, the scene could be captured while the
    // old data or a loading state is showing.
    auto task = stage.container.read(adminEventsChartProvider).setRange(range);
    Q_UNUSED(task);
    waitLoaded(stage);
}

// The constant exists for its initialiser, which registers the scenes during static
// initialisation. An entry holds the page name, the scene name, the function that builds the page
// and, if needed, the one that acts on it. "loading" has no second function, so nothing here waits
// for its data.
const bool registeredAdminEvents = addTourScenes({
    {"admin-events", "loading", [](TourStage& stage) { return eventsPage(stage); }},
    {"admin-events", "dashboard", [](TourStage& stage) { return eventsPage(stage); },
        [](TourStage& stage) {
            waitLoaded(stage);
            // This series stays hidden in the shared notifier until resetCharts shows it again for
            // the next scene.
            stage.container.read(adminEventsChartProvider)
                .toggleSeriesVisible(QStringLiteral("roundtrip.config.stt-key"));
            waitForAnimations(stage.window);
        }},
    {"admin-events", "dashboard-lower", [](TourStage& stage) { return eventsPage(stage); },
        [](TourStage& stage) {
            waitLoaded(stage);
            AdminEventsPage* page = findPage(stage);
            page->setThreshold(1500);
            page->scrollArea()->verticalScrollBar()->setValue(
                page->scrollArea()->verticalScrollBar()->maximum());
            waitForAnimations(stage.window);
        }},
    {"admin-events", "chart-error", [](TourStage& stage) { return eventsPage(stage); },
        [](TourStage& stage) {
            waitLoaded(stage);
            setRange(stage, QStringLiteral("2h"));
        }},
    {"admin-events", "empty-range",
        [](TourStage& stage) {
            seed(stage);
            // The seeding is still needed for the admin flag and the chart reset; only its events
            // are thrown away, before the page asks for them.
            stage.service.localService().store().database().execute(
                QStringLiteral("DELETE FROM client_events"));
            return stage.buildPage(AppPage::adminEvents);
        },
        [](TourStage& stage) {
            waitLoaded(stage);
            setRange(stage, QStringLiteral("10m"));
        }},
    {"admin-events", "feed-expanded", [](TourStage& stage) { return eventsPage(stage); },
        [](TourStage& stage) {
            waitLoaded(stage);
            AdminEventsPage* page = findPage(stage);
            page->toggleFeed();
            // A burst of requests; the feed takes them when its realtime channel is up.
            service::LogEntry entry;
            entry.category = QStringLiteral("api_call");
            entry.name = QStringLiteral("roundtrip.detect-gemini");
            entry.status = QStringLiteral("success");
            entry.durationMs = 912;
            std::vector<service::LogEntry> burst(60, entry);
            stage.service.localService().events().append(burst);
            // Two clocks are involved: qWait gives real time for the entries to arrive, then the
            // fake clock is moved on for whatever waits on it.
            QTest::qWait(300);
            stage.clock.advance(1000);
            waitForAnimations(stage.window);
            // The maximum is read after the animations, when the feed has its new height; read
            // earlier, it could stop short of the bottom.
            page->scrollArea()->verticalScrollBar()->setValue(
                page->scrollArea()->verticalScrollBar()->maximum());
            waitForAnimations(stage.window);
        }},
    {"admin-events", "details", [](TourStage& stage) { return eventsPage(stage); },
        [](TourStage& stage) {
            waitLoaded(stage);
            AdminEventsPage* page = findPage(stage);
            page->toggleFeed();
            waitForAnimations(stage.window);
            QListView* list = page->feedList();
            // With an empty feed there is no row to click, and the scene shows the expanded feed
            // without details.
            if (list->model()->rowCount() > 0) {
                const QRect row = list->visualRect(list->model()->index(0, 0));
                // The rectangle is in viewport coordinates, so the click goes to the viewport, 100
                // pixels left of the row's centre.
                QTest::mouseClick(
                    list->viewport(), Qt::LeftButton, {}, row.center() - QPoint(100, 0));
            }
            waitForAnimations(stage.window);
        }},
    {"admin-events", "user-sheet", [](TourStage& stage) { return eventsPage(stage); },
        [](TourStage& stage) {
            waitLoaded(stage);
            findPage(stage)->pickUser();
            waitForAnimations(stage.window);
        }},
});

} // namespace
