#include "auth_test_fixture.h"
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/services/realtime/realtime_client.h"
#include "features/admin/models/admin_events_figures.h"
#include "features/admin/pages/admin_events_page.h"
#include "features/admin/providers/admin_events_chart.h"
#include "features/admin/providers/admin_events_notifier.h"
#include "features/admin/providers/admin_people.h"
#include "features/admin/widgets/admin_line_chart.h"
#include "features/auth/providers/user_bound_providers.h"
#include "service/admin/event_log.h"
#include "service/realtime/realtime_server.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/wait_until.h"
#include "ui/ui_test_support.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListView>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

service::LogEntry entry(const QString& category, const QString& name,
    std::optional<qint64> durationMs, const QString& status)
{
    service::LogEntry e;
    e.category = category;
    e.name = name;
    e.durationMs = durationMs;
    e.status = status;
    return e;
}

// The page over the in-process service, signed in as its administrator, in a 1600 px window.
class AdminEventsPageTest : public AuthTest {
protected:
    AdminEventsPageTest()
    {
        container.overrideWith(userBoundHoldersProvider,
            [](Ref&) { return std::vector<UserBoundHolder> {userBound(realtimeClientProvider)}; });
        localService().store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), user().id);
    }
    ~AdminEventsPageTest() override { delete window; }

    void seed()
    {
        std::vector<service::LogEntry> log;
        for (int i = 0; i < 10; ++i) {
            log.push_back(entry("external_call", "gemini.detect_scripture", 800 + 100 * i,
                i == 9 ? "timeout" : "success"));
            log.push_back(entry("api_call", "roundtrip.detect-gemini", 900 + 100 * i,
                i == 9 ? "error" : "success"));
        }
        log.push_back(entry("deploy", "ship_prod_web", std::nullopt, "success"));
        localService().events().append(log);
    }

    bool signIn()
    {
        store().put(QString::fromLatin1(AuthService::kTokenKey), token());
        return restore() && state().isAuthenticated();
    }

    AdminEventsPage* open(bool waitForPeople = true)
    {
        window = new QWidget;
        window->resize(1600, 1000);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new AdminEventsPage(container, window);
        layout->addWidget(page);
        window->show();
        if (waitForPeople) {
            EXPECT_TRUE(waitLoaded());
        }
        return page;
    }

    bool waitLoaded()
    {
        return waitFor([&] {
            const auto& chart = this->chart().state();
            return !chart.loading
                && !container.read(adminEventsStatsProvider(chart.range)).state().isLoading()
                && !container.read(adminPeopleProvider).state().loading
                && !container.read(adminEventsProvider).state().loading;
        });
    }

    AdminEventsChartNotifier& chart() { return container.read(adminEventsChartProvider); }

    // How often the service answered a route, from its own event log.
    qint64 answered(const QString& route)
    {
        auto row = localService().store().database().statement(
            QStringLiteral("SELECT COUNT(*) FROM client_events WHERE name = ?"),
            QStringLiteral("roundtrip.admin.events.") + route);
        row.step();
        return row.columnInt64(0);
    }
    // What the page asked for is answered and in the service's log: every request of the
    // program has its reply, and a request of the test's own sent after them is logged (the
    // service logs what it answered once it is idle, in order).
    void settleRequests()
    {
        ASSERT_TRUE(waitForIdleNetwork(*container.read(apiClientProvider).network()));
        const qint64 before = answeredProbes();
        HttpHeaders headers = jsonHeaders(token());
        headers.append({QByteArray("User-Agent"), QByteArray("admin-events-probe")});
        ASSERT_EQ(runTask(sendHttp(probes, "GET", url("/api/v1/user"), {}, headers)).status, 200);
        ASSERT_TRUE(waitUntil([&] { return answeredProbes() > before; }));
    }
    qint64 answeredProbes()
    {
        auto row = localService().store().database().statement(
            QStringLiteral("SELECT COUNT(*) FROM client_events WHERE user_agent = ?"),
            QStringLiteral("admin-events-probe"));
        row.step();
        return row.columnInt64(0);
    }
    // What the service announced so far has reached the feed: a marker it sends after it
    // comes in behind it.
    void settleFeed()
    {
        const std::shared_ptr<ReverbClient> client
            = runTask(container.read(realtimeClientProvider).future());
        bool marked = false;
        QObject context;
        QObject::connect(client->subscribe(QString::fromLatin1(AdminEventsNotifier::kChannel)),
            &RealtimeChannel::received, &context,
            [&marked](const RealtimeEvent& event) { marked = marked || event.event == "marker"; });
        localService().realtime().broadcast(
            QString::fromLatin1(AdminEventsNotifier::kChannel), "marker", {});
        ASSERT_TRUE(waitUntil([&marked] { return marked; }));
    }

    FakeClock& clock = useFakeClock(container);
    QNetworkAccessManager probes;
    QWidget* window = nullptr;
    AdminEventsPage* page = nullptr;
};

TEST_F(AdminEventsPageTest, ARangePillFetchesOnceRestartsThePollAndLoadsStatsOnlyForANewRange)
{
    ASSERT_TRUE(signIn());
    open();
    const qint64 series = answered("timeseries");
    const qint64 latency = answered("detect-latency");
    const qint64 stats = answered("stats");
    ASSERT_EQ(page->rangePill(2)->text(), "1h");
    EXPECT_TRUE(page->rangePill(2)->isChecked());

    clock.advance(30000);
    QTest::mouseClick(page->rangePill(4), Qt::LeftButton);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(chart().state().range, "6h");
    EXPECT_TRUE(page->rangePill(4)->isChecked());
    EXPECT_EQ(answered("timeseries"), series + 1);
    EXPECT_EQ(answered("detect-latency"), latency + 1);
    EXPECT_EQ(answered("stats"), stats + 1);

    // The pill in force sends nothing.
    QTest::mouseClick(page->rangePill(4), Qt::LeftButton);
    settleRequests();
    EXPECT_EQ(answered("timeseries"), series + 1);

    // The poll counts 60 s from the change, and never reloads the statistics.
    clock.advance(59000);
    settleRequests();
    EXPECT_EQ(answered("timeseries"), series + 1);
    clock.advance(1000);
    ASSERT_TRUE(waitFor([&] { return answered("detect-latency") == latency + 2; }));
    EXPECT_EQ(answered("timeseries"), series + 2);
    EXPECT_EQ(answered("stats"), stats + 1);

    // So does the refresh button.
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return answered("detect-latency") == latency + 3; }));
    EXPECT_EQ(answered("stats"), stats + 1);
}

TEST_F(AdminEventsPageTest, ShowsTheAggregatesOfTheLogInCardsAndCharts)
{
    seed();
    ASSERT_TRUE(signIn());
    open();
    ASSERT_TRUE(page->statsShowCards());
    const QStringList detect = page->statCardTexts(0);
    EXPECT_EQ(detect[0], "Scripture detect · last hour");
    EXPECT_EQ(detect[1], "9");
    // 800, 900 under 1 s of 9; 1600 the slowest success, none over 3 s.
    EXPECT_EQ(detect[2], "22% under 1s · 0% over 3s");
    EXPECT_EQ(page->statCardTexts(4)[1], "10%");
    // Every card shows its words whole, however narrow it is: they wrap.
    for (int i = 0; i < 5; ++i) {
        const QStringList shown = page->statCardTexts(i);
        for (const QString& text : shown)
            EXPECT_FALSE(text.contains(QChar(0x2026))) << i << ": " << text.toStdString();
        EXPECT_TRUE(shown[3].endsWith('.')) << i << ": " << shown[3].toStdString();
    }
    EXPECT_TRUE(page->updatedLabel()->text().startsWith("updated "));

    // Latency: one bucket widened into a valid axis, both lines, a whole-second top.
    AdminLineChart* latency = page->detectLatencyChart();
    ASSERT_FALSE(latency->showsCaption());
    ASSERT_EQ(latency->dataSeries().size(), 2);
    EXPECT_EQ(latency->dataSeries()[0]->count(), 1);
    EXPECT_EQ(latency->dataSeries()[0]->at(0).y(), 1200);
    auto* y = qobject_cast<QCategoryAxis*>(latency->chart()->axes(Qt::Vertical).first());
    ASSERT_TRUE(y);
    EXPECT_EQ(y->max(), 2000);
    EXPECT_EQ(y->categoriesLabels(), (QStringList {"0ms", "1s", "2s"}));
    auto* x = qobject_cast<QCategoryAxis*>(latency->chart()->axes(Qt::Horizontal).first());
    EXPECT_LT(x->min(), x->max());
    // All in one bucket: its time once, not five ticks of one minute.
    ASSERT_EQ(x->categoriesLabels().size(), 1);
    EXPECT_EQ(x->categoriesLabels()[0], admin_events::hhmm(latency->dataSeries()[0]->at(0).x()));

    // Overhead: 1700 − 1600 in the shared bucket.
    EXPECT_EQ(page->overheadChart()->dataSeries().size(), 1);
    EXPECT_EQ(page->overheadChart()->dataSeries()[0]->at(0).y(), 100);

    // Volume has every series, the failure rate only those that failed, with a deploy marker.
    AdminLineChart* volume = page->volumeChart();
    QStringList names;
    for (QLineSeries* s : volume->dataSeries())
        names << s->name();
    EXPECT_TRUE(names.contains("roundtrip.detect-gemini"));
    EXPECT_TRUE(names.contains("gemini.detect_scripture"));
    EXPECT_FALSE(names.contains("ship_prod_web"));
    QStringList failing;
    for (QLineSeries* s : page->failureRateChart()->dataSeries())
        failing << s->name();
    EXPECT_EQ(failing, (QStringList {"gemini.detect_scripture", "roundtrip.detect-gemini"}));
    const auto rules = volume->model().rules;
    EXPECT_TRUE(std::any_of(rules.begin(), rules.end(),
        [](const admin_events::ChartRule& rule) { return rule.label == "⬆ web"; }));

    // Beside each event name, what answers it on this machine.
    EXPECT_EQ(page->volumeLegendChip(names.indexOf("gemini.detect_scripture"))->accessibleName(),
        "gemini.detect_scripture · local scripture detector (service)");

    // A legend tap hides the series in both charts.
    QWidget* chip = page->volumeLegendChip(names.indexOf("roundtrip.detect-gemini"));
    QTest::mouseClick(chip, Qt::LeftButton);
    EXPECT_TRUE(chart().state().hiddenSeries.contains("roundtrip.detect-gemini"));
    for (AdminLineChart* c : {page->volumeChart(), page->failureRateChart()}) {
        for (QLineSeries* s : c->dataSeries())
            EXPECT_NE(s->name(), "roundtrip.detect-gemini");
    }
    QTest::mouseClick(page->latencyLegendChip(1), Qt::LeftButton);
    EXPECT_EQ(page->detectLatencyChart()->dataSeries().size(), 1);

    // The slider recomputes the distribution.
    const QStringList before = page->distributionTexts();
    ASSERT_FALSE(before.isEmpty());
    page->thresholdSlider()->setValue(20);
    EXPECT_EQ(page->threshold(), 2000);
    EXPECT_NE(page->distributionTexts(), before);
    EXPECT_TRUE(page->distributionTexts().contains("gemini.detect_scripture: 100% of 9"));

    // The wheel over the slider is the page's (a wheel event the slider leaves unaccepted goes
    // on to the scrolling page); the slider takes it only once focused.
    QSlider* slider = page->thresholdSlider();
    const auto wheel = [&] {
        const QPointF at = QPointF(slider->rect().center());
        QWheelEvent event(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &event);
        return event.isAccepted();
    };
    slider->clearFocus();
    EXPECT_FALSE(wheel());
    EXPECT_EQ(slider->value(), 20);
    slider->setFocus();
    ASSERT_TRUE(slider->hasFocus());
    EXPECT_TRUE(wheel());
    EXPECT_NE(slider->value(), 20);
}

TEST_F(AdminEventsPageTest, AFailedFetchReplacesOnlyItsSection)
{
    ASSERT_TRUE(signIn());
    open();
    // An unknown code: the service refuses the charts, the statistics cover 24 hours.
    runTask(chart().setRange("2h"));
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(page->chartAreaContent(), page->chartError());
    EXPECT_TRUE(page->chartError()->text().startsWith("Error: "));
    EXPECT_TRUE(page->statsShowCards());
    EXPECT_TRUE(page->statCardTexts(0)[0].endsWith("· 2h"));

    // Without administrator rights the statistics fail too; the header stays.
    localService().store().database().execute(
        QStringLiteral("UPDATE users SET is_admin = 0 WHERE id = ?"), user().id);
    runTask(chart().setRange("3h"));
    ASSERT_TRUE(waitLoaded());
    EXPECT_FALSE(page->statsShowCards());
    EXPECT_TRUE(page->statsMessage()->text().startsWith("Stats unavailable: "));
    EXPECT_TRUE(page->chartError()->text().startsWith("Error: "));
    EXPECT_TRUE(page->userButton()->isVisible());
}

TEST_F(AdminEventsPageTest, TheUserFilterIsADialogWhileNobodyIsListedElseASheet)
{
    ASSERT_TRUE(signIn());
    // The user list arrives later: the filter asks for an id.
    open(false);
    ASSERT_TRUE(container.read(adminPeopleProvider).state().users.isEmpty());
    page->pickUser();
    QWidget* dialog = page->userPicker();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), "userIdDialog");
    const auto button = [&](QWidget* in, const QString& text) {
        for (QPushButton* b : in->findChildren<QPushButton*>()) {
            if (b->text() == text && !b->isHidden())
                return b;
        }
        return static_cast<QPushButton*>(nullptr);
    };
    // Cancel changes nothing.
    dialog->findChild<QLineEdit*>("userIdField")->setText("99");
    QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
    EXPECT_FALSE(chart().state().userId);

    // "Apply" takes the trimmed text, before the list has had a chance to arrive.
    ASSERT_TRUE(container.read(adminPeopleProvider).state().users.isEmpty());
    page->pickUser();
    dialog = page->userPicker();
    ASSERT_EQ(dialog->objectName(), "userIdDialog");
    dialog->findChild<QLineEdit*>("userIdField")->setText("  1234567890  ");
    QTest::mouseClick(button(dialog, "Apply"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return chart().state().userId == QString("1234567890"); }));
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(page->userButton()->text(), QString("12345678") + QChar(0x2026));

    // With the list, a sheet of users; a row picks its user.
    ASSERT_FALSE(container.read(adminPeopleProvider).state().users.isEmpty());
    page->pickUser();
    QWidget* sheet = page->userPicker();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectName(), "userSheet");
    QPushButton* me = nullptr;
    QStringList titles;
    for (QPushButton* row : sheet->findChildren<QPushButton*>("userRow")) {
        titles << row->property("title").toString();
        if (titles.last() != "Everyone")
            me = row;
    }
    EXPECT_EQ(titles.first(), "Everyone");
    ASSERT_TRUE(me);
    QTest::mouseClick(me, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return chart().state().userId == QString::number(user().id); }));
    ASSERT_TRUE(waitLoaded());
    EXPECT_FALSE(chart().state().error);
}

TEST_F(AdminEventsPageTest, TheFeedExpandsPausesResumesCopiesAndShowsDetails)
{
    std::vector<service::LogEntry> old(230, entry("api_call", "roundtrip.old", 3, "success"));
    localService().events().append(old);
    ASSERT_TRUE(signIn());
    open();
    ASSERT_TRUE(waitFor([&] {
        return localService().realtime().subscriberCount(AdminEventsNotifier::kChannel) == 1;
    }));
    EXPECT_FALSE(page->feedExpanded());
    EXPECT_FALSE(page->feedList()->isVisible());
    QTest::mouseClick(page->feedHeader(), Qt::LeftButton);
    EXPECT_TRUE(page->feedExpanded());
    ASSERT_TRUE(page->feedList()->isVisible());
    EXPECT_EQ(page->feedList()->model()->rowCount(), 200);
    EXPECT_TRUE(page->feedCountLabel()->text().startsWith("200 shown · "));
    EXPECT_FALSE(page->resumeButton()->isVisible());

    // A flood pauses the feed; it still holds 200 and offers "Resume".
    std::vector<service::LogEntry> flood(60, entry("api_call", "roundtrip.flood", 1, "success"));
    const qint64 lastId = localService().events().append(flood).back()["id"].toInteger();
    // The frames cross a socket: flush until the last has arrived, within one rate period.
    qint64 advanced = 0;
    while (
        advanced < 750 && container.read(adminEventsProvider).state().events.first().id != lastId) {
        settleFeed();
        clock.advance(250);
        advanced += 250;
    }
    clock.advance(1000 - advanced);
    ASSERT_TRUE(container.read(adminEventsProvider).state().paused);
    EXPECT_TRUE(page->resumeButton()->isVisible());
    EXPECT_EQ(page->feedList()->model()->rowCount(), 200);
    QTest::mouseClick(page->resumeButton(), Qt::LeftButton);
    EXPECT_FALSE(container.read(adminEventsProvider).state().paused);
    EXPECT_FALSE(page->resumeButton()->isVisible());

    // The copy button copies without opening the dialog.
    QListView* list = page->feedList();
    const AdminEvent first = container.read(adminEventsProvider).state().events.first();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
        QPoint(row.right() - 10 - 11, row.top() + (row.height() - 4) / 2));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), admin_events::eventAsJson(first));
    EXPECT_FALSE(page->detailsDialog());

    // Elsewhere on the row, the details; their copies are exactly what they show.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center() - QPoint(200, 2));
    QWidget* details = page->detailsDialog();
    ASSERT_TRUE(details);
    auto* metadata = details->findChild<QLabel*>("metadataBox");
    EXPECT_EQ(metadata->text(), admin_events::metadataText(first));
    if (first.metadata.isEmpty()) {
        EXPECT_EQ(metadata->text(), "(empty)");
    }
    EXPECT_TRUE(details->findChild<QLabel*>("eventSummary")
                    ->text()
                    .startsWith(QStringLiteral("id: %1\n").arg(first.id)));
    for (QPushButton* b : details->findChildren<QPushButton*>()) {
        if (b->text() == "Copy metadata") {
            b->click();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), metadata->text());
        } else if (b->text() == "Copy full event") {
            b->click();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), admin_events::eventAsJson(first));
        }
    }
    EXPECT_TRUE(page->detailsDialog());

    QTest::mouseClick(page->feedHeader(), Qt::LeftButton);
    EXPECT_FALSE(page->feedList()->isVisible());
}

TEST_F(AdminEventsPageTest, UnderAFloodTheFeedRedrawsOnlyForNewRowsAndItsHeaderKeepsItsHeight)
{
    localService().events().append(
        std::vector<service::LogEntry>(230, entry("api_call", "roundtrip.old", 3, "success")));
    ASSERT_TRUE(signIn());
    open();
    ASSERT_TRUE(waitFor([&] {
        return localService().realtime().subscriberCount(AdminEventsNotifier::kChannel) == 1;
    }));
    page->toggleFeed();
    settleFeed();
    AdminEventsNotifier& feed = container.read(adminEventsProvider);
    int resets = 0;
    QObject::connect(page->feedList()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    const int headerHeight = page->feedHeader()->height();

    // 60 events within one rate period: merged as they come, then the feed pauses.
    const qint64 lastId
        = localService()
              .events()
              .append(std::vector<service::LogEntry>(60, entry("api_call", "flood", 1, "success")))
              .back()["id"]
              .toInteger();
    qint64 advanced = 0;
    while (advanced < 750 && feed.state().events.first().id != lastId) {
        settleFeed();
        clock.advance(250);
        advanced += 250;
    }
    ASSERT_EQ(feed.state().events.first().id, lastId);
    const int merged = resets;
    EXPECT_GE(merged, 1);
    clock.advance(1000 - advanced);
    ASSERT_TRUE(feed.state().paused);
    settleFeed();
    // The rate and the pause replace the state but leave the rows as they were.
    EXPECT_EQ(resets, merged);
    EXPECT_TRUE(page->resumeButton()->isVisible());
    EXPECT_EQ(page->feedHeader()->height(), headerHeight);

    // While paused, each second's new rate is shown without touching the rows.
    localService().events().append(
        std::vector<service::LogEntry>(5, entry("api_call", "flood", 1, "success")));
    settleFeed();
    clock.advance(1000);
    settleFeed();
    EXPECT_EQ(feed.state().eventsPerSecond, 5);
    EXPECT_EQ(page->feedCountLabel()->text(), "200 shown · 5/s");
    EXPECT_EQ(resets, merged);

    QTest::mouseClick(page->resumeButton(), Qt::LeftButton);
    settleFeed();
    EXPECT_FALSE(page->resumeButton()->isVisible());
    EXPECT_EQ(resets, merged);
    EXPECT_EQ(page->feedHeader()->height(), headerHeight);
}

} // namespace

// What answers each call on this machine is said beside its name wherever a name is shown, and
// on a wide window nothing is cut; the smaller "what answers it" text is drawn smaller, in both
// themes, without a word from Qt about the font.
TEST_F(AdminEventsPageTest, EveryPanelSaysWhatAnswersItsCallsHereAndAWideWindowCutsNoName)
{
    std::vector<service::LogEntry> log;
    for (const char* name : {"gemini.detect_scripture", "roundtrip.detect-gemini",
             "roundtrip.passage.lookup-fts", "roundtrip.detect-song-gemini",
             "roundtrip.config.stt-key", "roundtrip.broadcasting.auth"}) {
        for (int i = 0; i < 3; ++i) {
            log.push_back(
                entry(QString::fromLatin1(name).startsWith("gemini") ? "external_call" : "api_call",
                    name, 300 + 100 * i, "success"));
        }
    }
    localService().events().append(log);
    ASSERT_TRUE(signIn());
    const LogCapture qtWarnings;
    open();
    window->resize(1920, 1080);
    QApplication::processEvents();
    for (const bool dark : {true, false}) {
        useTheme(dark);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->grab();
    }

    EXPECT_EQ(
        page->latencyNote(), "Here: gemini.detect_scripture · local scripture detector (service)");
    EXPECT_EQ(page->overheadNote(),
        "Here: roundtrip.detect-gemini · detection request to the local service; "
        "gemini.detect_scripture · local scripture detector (service)");

    // The service's own answers to the page are rows too; a name with nothing to add is alone.
    const QStringList texts = page->distributionTexts();
    const QStringList shown = page->distributionLabelsShown();
    ASSERT_EQ(shown.size(), texts.size());
    int answered = 0;
    for (int i = 0; i < shown.size(); ++i) {
        const QString name = texts[i].section(QStringLiteral(": "), 0, 0);
        const std::optional<QString> here = admin_events::answeredHereBy(name);
        EXPECT_EQ(shown[i], here ? name + " · " + *here : name);
        answered += here ? 1 : 0;
    }
    EXPECT_GE(answered, 3) << texts.join(" | ").toStdString();

    // Narrow, a row keeps its bar: the label gives way, with an ellipsis.
    window->resize(700, 1000);
    QApplication::processEvents();
    for (const QString& label : page->distributionLabelsShown())
        EXPECT_FALSE(label.isEmpty());

    for (const QString& warning : qtWarnings.warnings())
        EXPECT_FALSE(warning.contains("QFont::setPointSize")) << warning.toStdString();
}
