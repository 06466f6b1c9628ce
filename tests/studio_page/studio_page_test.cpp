/*
 * Drives the studio page by clicks and controller calls, then reads the outcome from its widgets,
 * toasts, clipboard log, exported files and the requests the server got. The fixture replaces the
 * service, the export folders, the folder reveal and the clipboard before a page is made.
 * Generation replies come from a map keyed by panel that is looked up as each request arrives, so
 * a test fills it before generating and may change it between requests. Further tests take the
 * controls and cards alone, and one runs the page against a local service.
 */
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "core/ui/app_notification.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_scale.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/models/studio_text.h"
#include "features/studio/models/studio_transcripts_model.h"
#include "features/studio/pages/studio_page.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/providers/studio_export_hooks.h"
#include "features/studio/providers/studio_layout.h"
#include "features/studio/widgets/generation_pane.h"
#include "features/studio/widgets/studio_cards.h"
#include "features/studio/widgets/studio_controls.h"
#include "features/studio/widgets/studio_tabs.h"
#include "features/studio/widgets/transcripts_pane.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/json_reply.h"
#include "support/local_service_fixture.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"
#include "support/wait_until.h"
#include "ui/ui_test_support.h"

#include <QAbstractAnimation>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace {

// The start and end times stay 90 minutes apart whatever `seconds` is. A label that says "2 min"
// for 90 therefore comes from duration_seconds, not from the two times.
QJsonObject transcriptJson(const QString& id, const QString& title, int seconds)
{
    return {{"id", id}, {"title", title}, {"duration_seconds", seconds},
        {"started_at", "2025-01-05T09:00:00-05:00"}, {"ended_at", "2025-01-05T10:30:00-05:00"}};
}

// The id is kind plus text, so two items with the same kind and text share one. With an empty
// groupKind both group fields are left out and groupIndex is ignored.
QJsonObject itemJson(
    const QString& kind, const QString& text, const QString& groupKind = {}, int groupIndex = 0)
{
    QJsonObject item {{"id", kind + text}, {"kind", kind}, {"text", text}};
    if (!groupKind.isEmpty()) {
        item.insert("group_kind", groupKind);
        item.insert("group_index", groupIndex);
    }
    return item;
}

// The reply is already complete, so one request is enough to fill a panel. The id depends on the
// panel alone and is the same each time that panel is generated.
QByteArray generationReply(const QString& panel, const QJsonArray& items)
{
    return json({{"generation",
        QJsonObject {
            {"id", "g-" + panel}, {"panel", panel}, {"status", "complete"}, {"items", items}}}});
}

QJsonArray quoteItems()
{
    return {itemJson("quote", "Grace is a gift."), itemJson("quote", "Faith receives grace.")};
}

// Ten items in five groups: a title and a prayer share the index of their day and end up on one
// day card. Five is fewer than the seven days the page asks for at first, which the Length test
// relies on.
QJsonArray fiveDays()
{
    QJsonArray items;
    for (int day = 1; day <= 5; ++day) {
        items.append(itemJson("title", QStringLiteral("Day title %1").arg(day), "day", day));
        items.append(itemJson("prayer", "Amen", "day", day));
    }
    return items;
}

// Visibility is judged relative to root, so a widget counts even if something above root is
// hidden. A null root gives an empty list, which lets a caller pass on the result of a look-up
// unchecked.
template<class T> QList<T*> shown(QWidget* root)
{
    QList<T*> found;
    if (!root)
        return found;
    // findChildren leaves out root itself, yet the body of a column can be the very widget looked
    // for, as with the empty state. Root is added without a check of its own visibility.
    if (auto* self = qobject_cast<T*>(root))
        found.append(self);
    for (T* widget : root->findChildren<T*>()) {
        if (widget->isVisibleTo(root))
            found.append(widget);
    }
    return found;
}

// Compares the whole message, not a part of it, and leaves the title out of account.
bool hasToast(QWidget* window, const QString& message)
{
    for (NotificationOverlay* toast : toasts(window)) {
        if (toast->content().message == message)
            return true;
    }
    return false;
}

// The page over a scripted service on the global fake clock. Generations answer from `answers`
// by panel, or stall when none is given.
class StudioPageTest : public ::testing::Test {
protected:
    StudioPageTest()
    {
        useTheme(false);
        // Runs once per request and reads the fixture's fields at that moment, so a test may
        // change `transcripts`, `listFailures` or `answers` while the page is up.
        server.setScript([this](const ScriptedHttpServer::Request& request) {
            if (request.path.endsWith("/studio/transcripts")) {
                // Counts down with each list request: a value of 1 makes the first fail with a 500
                // and lets the next one through.
                if (listFailures > 0) {
                    --listFailures;
                    return ScriptedHttpServer::reply(500, json({{"message", "list broke"}}));
                }
                return ScriptedHttpServer::reply(200, json({{"transcripts", transcripts}}));
            }
            const QString panel
                = QJsonDocument::fromJson(request.body).object().value("panel").toString();
            // A panel with no entry gets no reply, which holds its generation in flight so that
            // the loading state can be looked at.
            return answers.value(panel, ScriptedHttpServer::stall());
        });
        container().overrideWith(apiClientProvider,
            [this](Ref&) { return std::make_unique<ApiClient>(server.baseUrl(), global.clock); });
        // With no documents folder on offer, the temporary downloads folder is the only place an
        // export can go.
        container().overrideWith(studioExportFoldersProvider, [this](Ref&) {
            return StudioExportFolders {
                .downloads = [this]() -> std::optional<QString> { return downloads.path(); },
                .documents = []() -> std::optional<QString> { return std::nullopt; }};
        });
        // Only logs the path, so no file manager opens during the tests. The co_return makes the
        // lambda a coroutine, as its Task return type demands.
        container().overrideWith(studioRevealInFolderProvider, [this](Ref&) -> RevealInFolder {
            return [this](QString path) -> QCoro::Task<> {
                revealed.append(path);
                co_return;
            };
        });
        // Returning false stands for a clipboard that refuses the text; nothing is logged then.
        StudioClipboard::setWriter([this](const QString& text) {
            if (refuseClipboard)
                return false;
            clipboard.append(text);
            return true;
        });
    }
    // The page goes first, while the container and server it works with are still alive. Deleting
    // null is fine for tests that made no page or gave it to another owner. The clipboard writer
    // captured this fixture and must not outlast it.
    ~StudioPageTest() override
    {
        delete page;
        StudioClipboard::setWriter({});
    }

    ProviderContainer& container() { return global.container; }
    StudioController& controller() { return container().read(studioControllerProvider); }

    void showPage(int width = 1400, int height = 900)
    {
        // No layout ties the page to the window, so both are given the size by hand; a later
        // resize has to do the same.
        window.resize(width, height);
        page = new StudioPage(container(), &window);
        page->resize(window.size());
        window.show();
        // Waits for the end of loading, not for success: a failed list also ends the wait, which
        // the retry test needs to reach the error view.
        ASSERT_TRUE(waitUntil(
            [&] { return !container().read(studioTranscriptsProvider).state().isLoading(); }));
        QApplication::processEvents();
    }
    TranscriptsPane* pane() const { return page->transcriptsPane(); }
    GenerationPane* generation() const { return page->generationPane(); }

    // An item view takes its mouse events on the viewport, and visualRect is in viewport
    // coordinates, so the click is sent there and not to the list itself.
    void clickRow(int row)
    {
        QListView* list = pane()->list();
        clickAt(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
    }
    // Each matching path adds 1 as a converted bool. Requests that stall count too, since they are
    // logged without having been answered.
    int generationRequests() const
    {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.path.endsWith("/studio/generations");
        return count;
    }
    // Null while another tab is active, because the cast then fails.
    QuotesApplicationTab* quotesTab() const
    {
        return qobject_cast<QuotesApplicationTab*>(generation()->activeTab());
    }
    // Runs the generation requests to their replies.
    void settle()
    {
        // Two conditions are needed: the server having answered does not mean that the controller
        // has taken in the reply, so its in-flight set must be empty as well. A stalled request
        // never meets the first one, so this is only for tests whose requests all have an answer.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& request : server.requests()) {
                if (!request.answered)
                    return false;
            }
            return controller().state().inFlight.isEmpty();
        }));
        QApplication::processEvents();
    }

    // Members are destroyed in reverse order: the window and what it still holds go before the
    // server, and the container in here goes last.
    GlobalFakeClock global;
    ScriptedHttpServer server;
    // The second entry has no title and an id longer than eight characters, so its name has to be
    // made from a shortened id.
    QJsonArray transcripts {
        transcriptJson("a1", "Easter", 90), transcriptJson("0123456789", "", 45)};
    int listFailures = 0;
    QMap<QString, ScriptedHttpServer::Answer> answers;
    QTemporaryDir downloads;
    QStringList revealed;
    QStringList clipboard;
    bool refuseClipboard = false;
    QWidget window;
    // A child of the window in showPage. A test that places it under an owner of its own sets this
    // back to null before it ends.
    StudioPage* page = nullptr;
};

} // namespace

TEST_F(StudioPageTest, TheNoticeComesOnlyWithTheFirstSelectedRow)
{
    showPage();
    ASSERT_EQ(pane()->body()->currentWidget(), pane()->list());
    ASSERT_EQ(pane()->model()->rowCount(), 2);
    clickRow(0);
    EXPECT_EQ(controller().state().selectedSessionIds, QStringList {"a1"});
    EXPECT_TRUE(hasToast(&window, "Pick the panel on the right."));
    // Clears the first notice, so that a match after the second click could only come from that
    // click.
    for (NotificationOverlay* toast : toasts(&window))
        delete toast;
    clickRow(1);
    EXPECT_EQ(controller().state().selectedSessionIds, (QStringList {"a1", "0123456789"}));
    EXPECT_FALSE(hasToast(&window, "Pick the panel on the right."));
    EXPECT_EQ(pane()->selectedPill()->text(), "2 selected");
    EXPECT_TRUE(pane()->copyButton()->hasAction());
}

TEST_F(StudioPageTest, CopyPutsOneLinePerSelectedTranscriptInListOrder)
{
    showPage();
    EXPECT_FALSE(pane()->copyButton()->hasAction());
    EXPECT_FALSE(pane()->deleteButton()->hasAction());
    // Clicked from the bottom up on purpose: the copied text must follow the list and not the
    // order of selection.
    clickRow(1);
    clickRow(0);
    clickAt(pane()->copyButton());
    ASSERT_EQ(clipboard.size(), 1);
    // Easter lasts 90 s, which is 1.5 min and shows as "2 min", while 45 s stays in seconds. The
    // untitled one goes by the first eight characters of its id, 01234567 out of 0123456789.
    EXPECT_EQ(clipboard.first(), "Easter (2 min) — a1\nSermon 01234567 (45 sec) — 0123456789");
    EXPECT_TRUE(hasToast(&window, "Copied 2 transcript(s) to clipboard"));
    clickAt(pane()->deleteButton());
    EXPECT_TRUE(hasToast(&window, "Delete is coming soon."));
}

TEST_F(StudioPageTest, RetryFetchesTheListAgain)
{
    // One failure only: the page's first load uses it up, and the click on retry then gets the
    // list.
    listFailures = 1;
    showPage();
    ASSERT_EQ(pane()->body()->currentWidget(), pane()->errorView());
    auto* retry = pane()->errorView()->findChild<QPushButton*>("retryTranscripts");
    ASSERT_NE(retry, nullptr);
    clickAt(retry);
    ASSERT_TRUE(waitUntil([&] { return pane()->body()->currentWidget() == pane()->list(); }));
    EXPECT_EQ(pane()->model()->rowCount(), 2);

    // The reply is emptied before the provider is invalidated, since the new fetch reads it as the
    // request comes in.
    transcripts = {};
    container().invalidate(studioTranscriptsProvider);
    ASSERT_TRUE(waitUntil([&] { return pane()->body()->currentWidget() == pane()->emptyView(); }));
}

// The shell builds each page once and keeps it in its stack: a session saved on the Presenter
// while Studio was out of sight is listed when Studio is shown again, and what the page showed
// stays on screen (no loader, no "No transcripts yet") until the new list is in.
TEST_F(StudioPageTest, ASessionSavedElsewhereIsListedWhenThePageIsShownAgain)
{
    transcripts = {};
    // A local under the window, so it is gone before the fixture's destructor runs, along with the
    // pages it holds.
    QStackedWidget stack(&window);
    window.resize(1400, 900);
    stack.resize(window.size());
    page = new StudioPage(container(), &stack);
    auto* presenter = new QWidget(&stack);
    stack.addWidget(page);
    stack.addWidget(presenter);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return pane()->body()->currentWidget() == pane()->emptyView(); }));

    // Logs each switch of the body, so that a view shown for a moment between two checks is caught
    // as well.
    QList<QWidget*> seen;
    QObject::connect(pane()->body(), &QStackedWidget::currentChanged, pane(),
        [&] { seen.append(pane()->body()->currentWidget()); });
    // The first round goes from no rows to one and the second from one to two, so both the switch
    // away from the empty view and a refresh with the list in place are covered.
    for (const QJsonArray& saved :
        {QJsonArray {transcriptJson("s1", "Sunday", 60)},
            QJsonArray {transcriptJson("s2", "Evening", 30), transcriptJson("s1", "Sunday", 60)}}) {
        stack.setCurrentWidget(presenter);
        transcripts = saved;
        // Counted before the page comes back, because showing it is what sends the request;
        // exactly one more is expected for each return.
        const qsizetype before = server.requests().size();
        stack.setCurrentWidget(page);
        ASSERT_TRUE(waitUntil([&] { return pane()->model()->rowCount() == saved.size(); }))
            << saved.size();
        EXPECT_EQ(pane()->body()->currentWidget(), pane()->list());
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_FALSE(seen.contains(pane()->loadingView()));
    // One switch in two rounds: from the empty view to the list. The second refresh stays on the
    // list and gives no signal.
    EXPECT_EQ(seen, QList<QWidget*> {pane()->list()});
    // The stack deletes the page when this test ends, so the fixture must not delete it a second
    // time.
    page = nullptr;
}

TEST_F(StudioPageTest, AFailedColumnRetriesWhileTheOtherStays)
{
    answers["quotes"] = ScriptedHttpServer::reply(500, json({{"message", "model is down"}}));
    answers["application"] = ScriptedHttpServer::reply(
        200, generationReply("application", {itemJson("application", "Pray for someone.")}));
    showPage();
    ASSERT_NE(quotesTab(), nullptr);
    EXPECT_TRUE(
        shown<StudioEmptyState>(quotesTab()->bodyOf(StudioPanel::quotes)).isEmpty() == false);
    clickRow(0);
    // Prompt: each column offers its own Generate button.
    const auto buttons = shown<StudioGenerateButton>(quotesTab());
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "Generate Quotes");
    clickAt(buttons[0]);
    // Checked straight after the click with no events run, so the placeholder has to appear
    // without waiting for the network.
    EXPECT_FALSE(shown<StudioSkeletonCard>(quotesTab()->bodyOf(StudioPanel::quotes)).isEmpty());
    settle();
    // The quotes column now holds its error, so the first Generate button left is the one of the
    // application column.
    clickAt(shown<StudioGenerateButton>(quotesTab()).first());
    settle();

    auto* error = qobject_cast<StudioErrorState*>(quotesTab()->bodyOf(StudioPanel::quotes));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(static_cast<ClampedText*>(error->messageLabel())->text(),
        "ApiException(500): model is down");
    // Kept for the comparison at the end: the same pointer there shows that a retry in one column
    // does not rebuild the other.
    QWidget* application = quotesTab()->bodyOf(StudioPanel::application);
    ASSERT_EQ(shown<StudioItemCard>(application).size(), 1);
    EXPECT_EQ(shown<StudioItemCard>(application).first()->textLabel()->text(), "Pray for someone.");

    answers.remove("quotes"); // the retry stalls
    clickAt(error->retryButton());
    // Three in all: quotes, application and the quotes retry. The last stays unanswered, so
    // settle() would not finish here.
    ASSERT_TRUE(waitUntil([&] { return generationRequests() == 3; }));
    EXPECT_FALSE(shown<StudioSkeletonCard>(quotesTab()->bodyOf(StudioPanel::quotes)).isEmpty());
    // Equal pointers mean that the finished column kept its widget while its neighbour went back
    // to loading.
    EXPECT_EQ(quotesTab()->bodyOf(StudioPanel::application), application);
    EXPECT_EQ(generationRequests(), 3);
}

TEST_F(StudioPageTest, LengthChangesTheDaysShownWithoutARequest)
{
    answers["devotional"]
        = ScriptedHttpServer::reply(200, generationReply("devotional", fiveDays()));
    showPage();
    clickRow(0);
    controller().setActiveTab(StudioPanel::devotional);
    auto* tab = qobject_cast<DevotionalsTab*>(generation()->activeTab());
    ASSERT_NE(tab, nullptr);
    clickAt(shown<StudioGenerateButton>(tab).first());
    EXPECT_EQ(shown<StudioSkeletonCard>(tab).size(), 7);
    // Lowers the Length with the request already under way. The placeholders follow to six at
    // once, but the body that was sent keeps its seven.
    clickAt(tab->daySelector()->minusButton());
    EXPECT_EQ(shown<StudioSkeletonCard>(tab).size(), 6);
    settle();
    // The Length at the request went with it.
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body)["params"]["days"].toInt(), 7);
    EXPECT_EQ(shown<StudioDayCard>(tab).size(), 5);
    // Searches anew on each call instead of holding a pointer, since a change of Length can add or
    // remove the note.
    const auto note = [&]() -> QLabel* {
        for (QLabel* label : shown<QLabel>(tab)) {
            if (label->objectName() == "supportsNote")
                return label;
        }
        return nullptr;
    };
    // Six wanted (the Length went down while the request ran), five made.
    ASSERT_NE(note(), nullptr);
    // The cards shown are the smaller of wanted and made, and the note appears when fewer were
    // made than wanted. With five made, 5 gives five cards and no note, 7 gives five and the note,
    // 3 gives three.
    controller().setDevoDays(5);
    EXPECT_EQ(note(), nullptr);
    controller().setDevoDays(7);
    EXPECT_EQ(shown<StudioDayCard>(tab).size(), 5);
    ASSERT_NE(note(), nullptr);
    EXPECT_EQ(note()->text(), "This sermon supports 5 days.");
    controller().setDevoDays(3);
    EXPECT_EQ(shown<StudioDayCard>(tab).size(), 3);
    // Still the single request from the first click: every later Length worked on the days already
    // held.
    EXPECT_EQ(generationRequests(), 1);
    EXPECT_TRUE(tab->daySelector()->plusButton()->hasAction());
}

TEST_F(StudioPageTest, ExportsWriteIntoTheDownloadsFolderAndRevealTheFile)
{
    answers["quotes"] = ScriptedHttpServer::reply(200, generationReply("quotes", quoteItems()));
    showPage();
    StudioExportBar* bar = generation()->exportBar();
    EXPECT_FALSE(bar->pdfButton()->hasAction());
    EXPECT_FALSE(bar->exportAllButton()->hasAction());
    clickRow(0);
    runTask(controller().generate(StudioPanel::quotes));
    QApplication::processEvents();
    // Fetched again after the generation instead of trusting the earlier pointer, as the pane may
    // have made a new bar.
    bar = generation()->exportBar();
    ASSERT_TRUE(bar->pdfButton()->hasAction());
    EXPECT_EQ(generation()->transcriptSlug(), "easter");

    // Two exports at once, each to its own file.
    StartedTask<> pdf(generation()->runExport(
        GenerationPane::ExportFormat::pdf, GenerationPane::ExportScope::panel));
    StartedTask<> word(generation()->runExport(
        GenerationPane::ExportFormat::docx, GenerationPane::ExportScope::panel));
    // Both tasks were started before either is waited for, so they overlap. The third export
    // begins only when these two are done.
    pdf.result();
    word.result();
    runTask(generation()->runExport(
        GenerationPane::ExportFormat::pdf, GenerationPane::ExportScope::all));
    // Three exports have to leave three files. Two that picked the same name would leave fewer,
    // and the count stops the test with the names listed.
    const QStringList files = QDir(downloads.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 3) << files.join(", ").toStdString();
    EXPECT_TRUE(
        files.filter(QRegularExpression("^orlinde-studio-easter-quotes-\\d{8}\\.pdf$")).size()
        == 1);
    EXPECT_TRUE(
        files.filter(QRegularExpression("^orlinde-studio-easter-quotes-\\d{8}\\.docx$")).size()
        == 1);
    EXPECT_TRUE(
        files.filter(QRegularExpression("^orlinde-studio-easter-all-\\d{8}\\.pdf$")).size() == 1);

    NotificationOverlay* done = toasts(&window).last();
    EXPECT_EQ(done->content().title, "Export complete");
    EXPECT_EQ(done->durationMs(), 10000);
    EXPECT_TRUE(done->content().message.startsWith(
        "Click \"Show in folder\" to see the exported file.\nSaved to " + downloads.path()));
    ASSERT_TRUE(done->hasPrimaryAction());
    // Runs the notice's action directly, without a click, to see which path it hands on.
    done->content().onAction();
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(revealed.first()));
    // The file revealed is the same one the message names at its end.
    EXPECT_TRUE(done->content().message.endsWith(revealed.first()));
}

// A theme change with the export's notice still up: the panes are made anew once Qt has gone
// through every widget it restyles (deleted in the middle, they crashed it), and the notice
// still answers a click where it sits.
TEST_F(StudioPageTest, AThemeChangeAfterAnExportRebuildsThePanesAfterTheRestyle)
{
    answers["quotes"] = ScriptedHttpServer::reply(200, generationReply("quotes", quoteItems()));
    showPage(1920, 1080);
    clickRow(0);
    runTask(controller().generate(StudioPanel::quotes));
    runTask(generation()->runExport(
        GenerationPane::ExportFormat::docx, GenerationPane::ExportScope::panel));
    // A guarded pointer turns null if the notice is deleted during the rebuilds, which the check
    // after the loop looks for.
    const QPointer<NotificationOverlay> notice = toasts(&window).last();
    ASSERT_EQ(notice->content().title, "Export complete");
    // The fixture starts light, so dark first and light second makes both rounds a real change.
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark);
        const QPointer<GenerationPane> before = generation();
        useTheme(dark);
        // Checked before any events run: the old pane may be replaced only later, not from within
        // the theme change.
        EXPECT_TRUE(before) << "the panes outlive the restyle";
        QApplication::processEvents();
        // processEvents can leave deleteLater requests waiting when no event loop is running, so
        // they are delivered explicitly. Without this the old pane could still be alive at the
        // next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(before) << "and are made anew after it";
        EXPECT_EQ(page->isDark(), dark);
        EXPECT_TRUE(generation()->isVisible());
    }
    ASSERT_TRUE(notice);
    clickAt(notice, notice->cardRect().center().toPoint());
    EXPECT_TRUE(notice->isDismissing());
}

// Every generated tab says, above what it shows, that it was made from the transcript's
// sentences, so nobody takes it for the preacher's own words.
TEST_F(StudioPageTest, EachGeneratedTabSaysWhatItWasBuiltFrom)
{
    struct Case {
        StudioPanel panel;
        // The panel as the service spells it. It serves both as the key in `answers` and as the
        // panel named in the reply, so it has to match what the request carries.
        const char* name;
        QJsonArray items;
    };
    const QList<Case> cases {
        {StudioPanel::summary, "summary", {itemJson("title", "Grace")}},
        {StudioPanel::bibleStudy, "bible_study", {itemJson("title", "Grace")}},
        {StudioPanel::devotional, "devotional", fiveDays()},
        {StudioPanel::quotes, "quotes", quoteItems()},
    };
    for (const Case& c : cases)
        answers[c.name] = ScriptedHttpServer::reply(200, generationReply(c.name, c.items));
    showPage();
    clickRow(0);
    for (const Case& c : cases) {
        controller().setActiveTab(c.panel);
        runTask(controller().generate(c.panel));
        settle();
        const QList<StudioDisclaimer*> notes = shown<StudioDisclaimer>(generation()->activeTab());
        ASSERT_FALSE(notes.isEmpty()) << c.name;
        // The texts of all labels are joined, so the check does not depend on how the disclaimer
        // splits its wording between them.
        QString text;
        for (QLabel* label : notes.first()->findChildren<QLabel*>())
            text += label->text();
        EXPECT_TRUE(text.contains("sentences")) << c.name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains("transcript")) << c.name << ": " << text.toStdString();
    }
}

TEST_F(StudioPageTest, AnUnwritableFolderGivesTheFailureToast)
{
    answers["summary"]
        = ScriptedHttpServer::reply(200, generationReply("summary", {itemJson("title", "Grace")}));
    showPage();
    clickRow(0);
    controller().setActiveTab(StudioPanel::summary);
    runTask(controller().generate(StudioPanel::summary));
    // A folder nobody can write into, whoever runs the test: one below a plain file.
    QFile blocker(downloads.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = blocker.fileName() + "/in";
    // Replaces the fixture's folder with the page already up, so the export has to read the
    // provider when it runs. The path is captured by value because the override stays in the
    // fixture's container after this body has returned.
    container().overrideWith(studioExportFoldersProvider, [unwritable](Ref&) {
        return StudioExportFolders {
            .downloads = [unwritable]() -> std::optional<QString> { return unwritable; },
            .documents = []() -> std::optional<QString> { return std::nullopt; }};
    });
    runTask(generation()->runExport(
        GenerationPane::ExportFormat::docx, GenerationPane::ExportScope::panel));
    NotificationOverlay* failed = toasts(&window).last();
    EXPECT_EQ(failed->content().title, "Export failed");
    EXPECT_TRUE(failed->content().message.startsWith("Try again. ("))
        << failed->content().message.toStdString();
    // A failed export has no file to show, and the tab with the generated text stays as it was.
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_NE(qobject_cast<SummaryTab*>(generation()->activeTab()), nullptr);
}

TEST_F(StudioPageTest, LeavingThePageDuringAnExportShowsNothing)
{
    answers["quotes"] = ScriptedHttpServer::reply(200, generationReply("quotes", quoteItems()));
    showPage();
    clickRow(0);
    runTask(controller().generate(StudioPanel::quotes));
    // Taken after the generation, so that notices from the steps before do not count.
    const qsizetype before = toasts(&window).size();
    StartedTask<> pdf(generation()->runExport(
        GenerationPane::ExportFormat::pdf, GenerationPane::ExportScope::panel));
    // Hidden after the export has started and before its result is awaited, so the task comes to
    // its end with the page out of sight.
    page->hide();
    pdf.result();
    EXPECT_EQ(toasts(&window).size(), before);
}

TEST_F(StudioPageTest, CopyMarkLastsFromTheFirstTapAndAClosedCardIsHarmless)
{
    // The card stands alone on the window here, without a page, so the fixture's page pointer
    // stays null.
    window.resize(500, 300);
    auto* card = new StudioItemCard("Grace is a gift.", false, &window);
    window.show();
    clickAt(card->copyButton());
    EXPECT_TRUE(card->isCopied());
    EXPECT_EQ(clipboard, QStringList {"Grace is a gift."});
    EXPECT_EQ(card->copyButton()->toolTip(), "Copied");
    // The second tap comes at 1000 ms. At 1399 the mark is still up and at 1400 it is gone, so it
    // is timed from the first tap; a restart would have kept it until 2400.
    global.clock.advance(1000);
    clickAt(card->copyButton());
    global.clock.advance(399);
    EXPECT_TRUE(card->isCopied());
    global.clock.advance(1);
    EXPECT_FALSE(card->isCopied());
    EXPECT_EQ(card->copyButton()->toolTip(), "Copy");

    // An empty card still copies; a refused write shows nothing.
    auto* empty = new StudioItemCard("", false, &window);
    empty->show();
    clickAt(empty->copyButton());
    EXPECT_EQ(clipboard.last(), "");
    EXPECT_TRUE(empty->isCopied());
    // Deleted with its mark still on. Moving the clock past the mark's end then shows that the
    // pending reset does not reach for the card that is gone.
    delete empty;
    global.clock.advance(2000);

    // The writer returns false from here on, so neither the mark nor a toast may appear.
    refuseClipboard = true;
    const qsizetype before = toasts(&window).size();
    auto* refused = new StudioItemCard("x", false, &window);
    refused->show();
    clickAt(refused->copyButton());
    EXPECT_FALSE(refused->isCopied());
    EXPECT_EQ(toasts(&window).size(), before);
}

TEST_F(StudioPageTest, DragsSaveOnceAtTheEndAndAPressSavesNothing)
{
    showPage(1208, 800);
    int changes = 0;
    // Counts each change of the stored layout, so a save during the drag would show up at once.
    // The handle is held in a variable until the test ends.
    auto subscription = container().listen(studioLayoutProvider, &window, [&] { ++changes; });
    ColumnSplitGrip* grip = page->grip();
    const QPoint middle = grip->rect().center();
    // A press and release on the same spot, without a move between them, must leave the stored
    // split at its starting third.
    QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_EQ(changes, 0);
    EXPECT_DOUBLE_EQ(container().read(studioLayoutProvider).state().split, 1.0 / 3.0);

    // Page 1208 px: panes share 1208 - 16 - 8 = 1184 px; the pane starts 394.67 px wide.
    QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseMove(grip, middle + QPoint(50, 0));
    // Far past the right edge, to reach the limits of both the stored split and the pane widths.
    QTest::mouseMove(grip, middle + QPoint(5000, 0));
    // While the button is down the split lives in dragValue only; the release writes it to the
    // provider and clears it.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(page->dragValue().has_value());
    QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, middle + QPoint(5000, 0));
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(container().read(studioLayoutProvider).state().split, 0.85);
    EXPECT_FALSE(page->dragValue().has_value());
    // Two limits apply. The stored split stops at 0.85, which would give this pane about 1006 of
    // 1184 px and leave the other some 178. The layout keeps 480 px for the other one, so this
    // pane is 704 wide.
    EXPECT_EQ(pane()->width(), int(std::round(1184 - 480)));
}

// Each tab is whole and in sight at every width, beside the export buttons or above them: at
// 1100 px "Bible study" was cut to "• B" under the PDF button.
TEST_F(StudioPageTest, EveryTabStaysWholeAndInSightBesideOrAboveTheExportButtons)
{
    showPage(1600);
    // The larger text makes the tabs wider, so at the same window width they run short of room
    // sooner.
    for (const double scale : {1.0, 1.3}) {
        TextScale::instance().setUserScale(scale);
        for (const int width : {1600, 1280, 1100, 900, 700, 599}) {
            SCOPED_TRACE(std::to_string(width) + " px at " + std::to_string(scale));
            window.resize(width, 900);
            page->resize(window.size());
            // One layout pass can post another, for instance when the buttons move to a row of
            // their own, so several rounds run before anything is measured.
            for (int i = 0; i < 3; ++i)
                QApplication::processEvents();
            StudioTabBar* tabs = generation()->tabBar();
            EXPECT_TRUE(tabs->cutTabs().isEmpty());
            // The visible region shrinks where a parent clips the widget. It equals the full rect
            // only if nothing is cut off.
            EXPECT_EQ(tabs->visibleRegion().boundingRect(), tabs->rect());
            StudioExportBar* exports = generation()->exportBar();
            ASSERT_TRUE(exports);
            EXPECT_EQ(exports->visibleRegion().boundingRect(), exports->rect());
            // Each widget's own coordinates start at 0,0, so both are mapped into the pane before
            // they can be compared.
            const QRect tabsInPane(tabs->mapTo(generation(), QPoint(0, 0)), tabs->size());
            const QRect exportsInPane(exports->mapTo(generation(), QPoint(0, 0)), exports->size());
            EXPECT_FALSE(tabsInPane.intersects(exportsInPane));
            for (const StudioPanel panel : StudioTabBar::tabs()) {
                // toAlignedRect rounds outward: a tab from 10.4 to 60.2 counts as 10 to 61. A part
                // of a pixel outside the pane is therefore noticed.
                const QRect tab
                    = tabs->tabRect(panel).toAlignedRect().translated(tabsInPane.topLeft());
                EXPECT_TRUE(generation()->rect().contains(tab))
                    << StudioTabBar::labelFor(panel).toStdString();
            }
        }
    }
    // The scale sits in a shared instance, so it is put back for the tests that run after this
    // one.
    TextScale::instance().setUserScale(1.0);
}

TEST_F(StudioPageTest, NarrowWindowsStackThePanesAndTheColumns)
{
    showPage(599, 900);
    EXPECT_TRUE(page->grip()->isHidden());
    EXPECT_LT(pane()->geometry().bottom(), generation()->geometry().top());
    EXPECT_FALSE(quotesTab()->isSideBySide());
    // The page is widened along with the window, since it does not follow by itself. The same page
    // then has to turn from stacked to side by side without being made again.
    page->resize(1600, 900);
    window.resize(1600, 900);
    QApplication::processEvents();
    EXPECT_FALSE(page->grip()->isHidden());
    EXPECT_TRUE(quotesTab()->isSideBySide());
}

namespace {

// Every shown piece of a state lies inside each widget that holds it, up to the page, and a
// wrapped text is at least as tall as its lines at its width.
void expectStudioStateWhole(QWidget* state, QWidget* page)
{
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(state->isVisible());
    // Goes through descendants at any depth, but not the state widget itself.
    for (QWidget* piece : state->findChildren<QWidget*>()) {
        if (!piece->isVisible())
            continue;
        const auto* label = qobject_cast<QLabel*>(piece);
        // Used for failure messages only: a label is named by its text and other widgets by their
        // class.
        const std::string name
            = (label ? label->text() : QString::fromLatin1(piece->metaObject()->className()))
                  .toStdString();
        if (piece->hasHeightForWidth()) {
            EXPECT_GE(piece->height(), piece->heightForWidth(piece->width())) << name;
        }
        QRect rect = piece->rect();
        // Each step adds the widget's position, which turns the rect into its parent's coordinates
        // before the test. A piece at (10, 5) in a box at (20, 30) is first checked at (10, 5) in
        // the box, then at (30, 35) in the box's parent. The last parent checked is the page.
        for (QWidget* w = piece; w != page && w->parentWidget(); w = w->parentWidget()) {
            rect.translate(w->pos());
            EXPECT_TRUE(w->parentWidget()->rect().contains(rect))
                << name << " leaves " << w->parentWidget()->metaObject()->className();
        }
    }
}

// Adds a parameter to the page fixture: the width of the window in pixels.
class StudioStatesFit : public StudioPageTest, public ::testing::WithParamInterface<int> { };

} // namespace

TEST_P(StudioStatesFit, EmptyAndErrorStatesShowWholeTexts)
{
    answers["quotes"] = ScriptedHttpServer::reply(500, json({{"message", "model is down"}}));
    showPage(GetParam(), 900);
    // No transcript is selected yet, which is what brings up the empty state instead of a Generate
    // button.
    QWidget* empty = quotesTab()->bodyOf(StudioPanel::quotes);
    ASSERT_NE(qobject_cast<StudioEmptyState*>(empty), nullptr);
    expectStudioStateWhole(empty, page);

    clickRow(0);
    clickAt(shown<StudioGenerateButton>(quotesTab()).first());
    settle();
    QApplication::processEvents();
    // Asked for again, because the failed request puts a different widget in the column; the
    // earlier pointer must not be used any more.
    QWidget* error = quotesTab()->bodyOf(StudioPanel::quotes);
    ASSERT_NE(qobject_cast<StudioErrorState*>(error), nullptr);
    expectStudioStateWhole(error, page);
}

// One width from each layout: at 599 the panes and columns are stacked, at 1600 they stand side by
// side.
INSTANTIATE_TEST_SUITE_P(Widths, StudioStatesFit, ::testing::Values(599, 1600));

TEST(StudioControls, TabBarDotsAndExportBarWithoutActions)
{
    // Optional, so that "nothing reported yet" differs from every panel.
    std::optional<StudioPanel> selected;
    StudioTabBar bar({.active = StudioPanel::summary,
        .onSelect = [&](StudioPanel panel) { selected = panel; },
        .ready = {StudioPanel::devotional}});
    bar.resize(bar.sizeHint());
    bar.show();
    // A ready tab is wider by its dot.
    StudioTabBar plain({.active = StudioPanel::summary});
    EXPECT_GT(bar.tabRect(StudioPanel::devotional).width(),
        plain.tabRect(StudioPanel::devotional).width());
    EXPECT_EQ(
        bar.tabRect(StudioPanel::summary).width(), plain.tabRect(StudioPanel::summary).width());
    // A click on the tab that is already active is reported too.
    clickAt(&bar, bar.tabRect(StudioPanel::summary).center().toPoint());
    EXPECT_EQ(selected, StudioPanel::summary);
    clickAt(&bar, bar.tabRect(StudioPanel::bibleStudy).center().toPoint());
    EXPECT_EQ(selected, StudioPanel::bibleStudy);

    int exports = 0;
    // Only the export-all callback is given. The clicks on the other two must pass without effect
    // and must not fall back to it.
    StudioExportBar exportBar({.onExportAll = [&] { ++exports; }});
    exportBar.show();
    clickAt(exportBar.pdfButton());
    clickAt(exportBar.wordButton());
    EXPECT_EQ(exports, 0);
    clickAt(exportBar.exportAllButton());
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(exportBar.pdfButton()->toolTip(), "PDF");

    int days = 0;
    // One and seven are the ends of the range: minus has no action at 1 and plus has none at 7. A
    // click on plus reports the new value, 1 + 1 = 2, through the callback.
    StudioDaySelector one(
        1, [&](int d) { days = d; }, false);
    EXPECT_FALSE(one.minusButton()->hasAction());
    EXPECT_EQ(one.countText(), "1 day");
    clickAt(one.plusButton());
    EXPECT_EQ(days, 2);
    StudioDaySelector seven(
        7, [&](int d) { days = d; }, false);
    EXPECT_FALSE(seven.plusButton()->hasAction());
}

TEST(StudioCardsTest, SkeletonBarsAndErrorText)
{
    const QList<QRectF> three = StudioSkeletonCard::bars(400, 600, 3);
    ASSERT_EQ(three.size(), 3);
    // The first bar takes the width less 28, so 400 gives 372, and a lone bar at 200 gives 172.
    // The third of three is shorter, at 240. A count of 0 gives no bars.
    EXPECT_EQ(three[0].width(), 400 - 28);
    EXPECT_EQ(three[2].width(), 240);
    EXPECT_EQ(StudioSkeletonCard::bars(200, 2000, 1).first().width(), 200 - 28);
    EXPECT_TRUE(StudioSkeletonCard::bars(400, 600, 0).isEmpty());

    QWidget window;
    auto* skeleton = new StudioSkeletonCard(false, 2, &window);
    window.show();
    EXPECT_EQ(skeleton->animation()->state(), QAbstractAnimation::Running);
    // The animation is tied to visibility, so a placeholder out of sight does not keep running.
    skeleton->hide();
    EXPECT_EQ(skeleton->animation()->state(), QAbstractAnimation::Stopped);

    // Two hundred words cannot fit in two lines of 200 px, so the text is cut and the second line
    // ends in an ellipsis.
    ClampedText text(QString("word ").repeated(200), 2);
    EXPECT_EQ(text.linesAt(200).size(), 2);
    EXPECT_TRUE(text.linesAt(200).last().endsWith(QChar(0x2026)));
    // An empty message makes no label at all, so whoever uses messageLabel has to expect null.
    StudioErrorState empty(false, "", {});
    EXPECT_EQ(empty.messageLabel(), nullptr);
}

TEST(StudioCardsTest, DaySummaryAndStudyCardsShowThePartsTheyHold)
{
    StudioContentItem reading;
    reading.kind = "further_reading";
    reading.text = "Slowly";
    // Text but no reference: such an item is left out of the day card, heading included.
    reading.ref = "";
    StudioContentItem verse;
    verse.kind = "key_verse";
    verse.ref = "Ps 23:1";
    // Square brackets in a verse come out as italics: "[is]" becomes "<i>is</i>".
    verse.text = "The LORD [is] my shepherd";
    StudioDayCard day(2, {verse, reading}, false);
    EXPECT_TRUE(day.html().contains("KEY VERSE"));
    EXPECT_TRUE(day.html().contains("<i>is</i>"));
    EXPECT_FALSE(day.html().contains("FURTHER READING"));

    // With no items the card's html is empty, with no heading left standing alone.
    StudioGeneration study {.panel = "bible_study", .status = "complete", .items = {}};
    StudyCard emptyStudy(study, false);
    EXPECT_TRUE(emptyStudy.html().isEmpty());
    StudioContentItem point;
    // The kind says nothing of points and there is no text; the group kind alone is enough to
    // bring up the heading.
    point.kind = "other";
    point.groupKind = "point";
    point.groupIndex = 1;
    SummaryCard summary({.panel = "summary", .status = "complete", .items = {point}}, false);
    EXPECT_TRUE(summary.html().contains("MAIN POINTS"));
}

// The whole path against the local service: sessions saved through the session routes, listed
// and turned into quotes by the service's own generator.
TEST(StudioPageServiceTest, SavedSessionsListAndGenerateQuotes)
{
    useTheme(false);
    GlobalFakeClock global;
    LocalServiceFixture service;
    QNetworkAccessManager network;
    // Runs each request to its end before returning, so the calls below happen strictly in turn:
    // start a session, add the transcript, end it.
    const auto post = [&](const QString& path, const QJsonObject& body) {
        return runTask(
            sendHttp(network, "POST", service.url(path), json(body), jsonHeaders(service.token())));
    };
    const HttpResult started = post("/api/v1/sessions", {{"device_label", "test"}});
    ASSERT_EQ(started.status, 201) << started.body.constData();
    // The id may stand inside a "session" object or at the top level; both places are tried before
    // the test gives up.
    QString id = started.json()["session"].toObject()["id"].toString();
    if (id.isEmpty())
        id = started.json()["id"].toString();
    ASSERT_FALSE(id.isEmpty()) << started.body.constData();
    QJsonArray chunks;
    const QStringList lines {"grace is a gift freely given to all who believe",
        "you cannot earn grace you can only receive it", "faith receives grace like an open hand"};
    // Chunks start every 4 s and last 3.5 s: 0 to 3.5, 4 to 7.5 and 8 to 11.5. They follow one
    // another without overlap, and index and order agree.
    for (int i = 0; i < lines.size(); ++i)
        chunks.append(
            QJsonObject {{"client_idx", i}, {"content", lines[i]}, {"start_time", i * 4.0},
                {"end_time", i * 4.0 + 3.5}, {"sequence_order", i}, {"detections", QJsonArray {}}});
    ASSERT_EQ(
        post("/api/v1/sessions/" + id + "/transcript-batch", {{"chunks", chunks}}).status, 200);
    ASSERT_EQ(post("/api/v1/sessions/" + id + "/end", {{"reason", "manual"}}).status, 200);

    // Set before the page is made, so that its first list request already goes to this service and
    // carries the token.
    global.container.overrideWith(apiClientProvider, [&](Ref&) {
        auto api = std::make_unique<ApiClient>(service.baseUrl(), global.clock);
        api->setToken(service.token());
        return api;
    });
    QWidget window;
    window.resize(1400, 900);
    auto* page = new StudioPage(global.container, &window);
    page->resize(window.size());
    window.show();
    TranscriptsPane* pane = page->transcriptsPane();
    // The session was saved before the page existed, so the first load has to end in the list and
    // not in the empty view.
    ASSERT_TRUE(waitUntil([&] { return pane->body()->currentWidget() == pane->list(); }));
    ASSERT_EQ(pane->model()->rowCount(), 1);
    QListView* list = pane->list();
    clickAt(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
    auto* tab = qobject_cast<QuotesApplicationTab*>(page->generationPane()->activeTab());
    ASSERT_NE(tab, nullptr);
    clickAt(shown<StudioGenerateButton>(tab).first());
    EXPECT_FALSE(shown<StudioSkeletonCard>(tab->bodyOf(StudioPanel::quotes)).isEmpty());
    // The quotes need the service's Bible index, which it may still be building on a busy
    // machine.
    ASSERT_TRUE(waitUntil([&] { return !shown<StudioItemCard>(tab).isEmpty(); }, 60000));
    EXPECT_FALSE(shown<StudioDisclaimer>(tab->bodyOf(StudioPanel::quotes)).isEmpty());
    // Deleted while the container, the clock and the service are all still alive.
    delete page;
}
