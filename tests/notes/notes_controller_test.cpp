/*
 * Drives the notes controller against a local HTTP service, from loading the list to opening,
 * editing, saving, deleting and recovering notes. Replies are real network traffic, while the
 * autosave delay runs on a fake clock, so a test moves time forward by hand and then waits for the
 * reply. The usual course is to create notes on the service, let the list load, open one, edit it,
 * and compare the controller's state with what the service holds. Unsaved edits also go to a
 * recovery file, read here under the same user key and note id that the controller uses.
 */
#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/notes/providers/note_text_slots.h"
#include "features/notes/providers/notes_controller.h"
#include "features/notes/services/note_recovery_store.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/json_text.h"
#include "support/local_service_fixture.h"
#include "support/service_time.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QJsonArray text(const QString& body)
{
    return QJsonArray {QJsonObject {{"insert", body}}};
}

service::LocalServiceOptions withClock(const std::shared_ptr<ServiceTime>& time)
{
    service::LocalServiceOptions options;
    // The shared pointer is captured by value, so the service's clock stays valid for as long as
    // the service keeps these options.
    options.clock = [time] {
        // Every request is a second later, so saves order the list.
        time->now = time->now.addSecs(1);
        return time->now;
    };
    return options;
}

} // namespace

class NotesControllerTest : public ::testing::Test {
protected:
    NotesControllerTest()
        : time(std::make_shared<ServiceTime>())
        , fixture(withClock(time))
    {
        // The fake clock has to be in place before anything reads clockProvider, because the API
        // client below is built with whichever clock it finds there.
        clock = &useFakeClock(container);
        container.overrideWith(apiClientProvider, [this](Ref& ref) {
            auto client = std::make_unique<ApiClient>(fixture.baseUrl(), ref.read(clockProvider));
            client->setToken(fixture.token());
            return client;
        });
        // Reports are kept as "code | context", the form the tests compare; the exception and the
        // last argument are dropped.
        container.overrideWith(errorReportingProvider, [this](Ref&) {
            return ErrorReporting {
                .report = [this](const QString& code, std::exception_ptr, const QString& context,
                              const QString&) { reports.append(code + " | " + context); },
                .setToken = [](const std::optional<QString>&) {},
            };
        });
        container.overrideWith(noteRecoveryStoreProvider, [this](Ref&) {
            return std::make_unique<NoteRecoveryStore>(folder.filePath("note-recovery.json"));
        });
        // The fixed user key: drafts are looked up under "7" in the tests below.
        container.overrideWith(notesUserKeyProvider, [](Ref&) { return QStringLiteral("7"); });
    }

    // The controller is created by the first read, and that starts loading the list. Tests
    // therefore put their notes on the service before they touch notes() or state().
    NotesController& notes() { return container.read(notesControllerProvider); }
    const NotesState& state() { return notes().state(); }
    ApiClient& api() { return container.read(apiClientProvider); }
    NoteRecoveryStore& recovery() { return container.read(noteRecoveryStoreProvider); }

    // The service refuses every request of the program (its token is no longer valid), as if
    // it were out of reach; and is back.
    void serviceDown() { api().setToken(QStringLiteral("expired")); }
    void serviceUp() { api().setToken(fixture.token()); }

    bool listLoaded()
    {
        return waitUntil([&] { return !state().list.isLoading(); });
    }
    // Goes round the program, with its own network manager and the fixture's valid token, so the
    // controller learns nothing of the note until it loads. A null title is left out of the body.
    QString createOnService(const QJsonArray& content, const QJsonValue& title = QJsonValue())
    {
        QJsonObject body {{"content", content}};
        if (!title.isNull())
            body.insert("title", title);
        const HttpResult result = runTask(sendHttp(network, "POST", fixture.url("/api/v1/notes"),
            QJsonDocument(body).toJson(QJsonDocument::Compact), jsonHeaders(fixture.token())));
        return result.json()["note"].toObject()["id"].toString();
    }
    // Uses the fixture's token and not the program's, so it can still look at the stored note
    // after serviceDown().
    QJsonObject onService(const QString& id)
    {
        return runTask(sendHttp(network, "GET", fixture.url("/api/v1/notes/" + id), {},
                           jsonHeaders(fixture.token())))
            .json()["note"]
            .toObject();
    }
    void open(const QString& id)
    {
        runTask(notes().selectNote(id));
        ASSERT_EQ(state().lifecycle, NoteLifecycle::loaded);
    }
    // Lets the autosave run and waits for its reply.
    void autosave()
    {
        clock->advance(NotesController::kAutosaveDelay);
        // The wait ends at any state other than saving, a failed save included, so the caller has
        // to check how it turned out.
        ASSERT_TRUE(waitUntil([&] { return state().lifecycle != NoteLifecycle::saving; }));
    }

    // Declared before the container and so destroyed after it, which keeps the folder of the
    // recovery file in place while the providers are torn down.
    QTemporaryDir folder;
    // Must stay above the fixture: members are built in the order they are declared, and the
    // fixture's initialiser passes this on to withClock().
    std::shared_ptr<ServiceTime> time;
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
    ProviderContainer container;
    FakeClock* clock = nullptr;
    QStringList reports;
};

TEST_F(NotesControllerTest, ListLoadsThenAFailedFirstLoadStillLetsANoteBeCreated)
{
    const QString older = createOnService(text("Older\n"));
    const QString newer = createOnService(text("Newer\n"), "Sunday");
    EXPECT_TRUE(state().list.isLoading());
    ASSERT_TRUE(listLoaded());
    ASSERT_TRUE(state().list.items);
    ASSERT_EQ(state().list.items->size(), 2);
    // The newest comes first; the service's clock moves a second with each request, so the two
    // notes cannot share a time.
    EXPECT_EQ(state().list.items->at(0).id, newer);
    EXPECT_EQ(state().list.items->at(1).id, older);
    EXPECT_EQ(state().list.items->at(1).preview, QString("Older"));

    runTask(notes().search("  sunDAY"));
    // The query is kept just as typed, while the match ignores the outer blanks and the case: "
    // sunDAY" finds "Sunday".
    EXPECT_EQ(state().searchQuery, "  sunDAY");
    ASSERT_EQ(state().list.items->size(), 1);
    EXPECT_EQ(state().list.items->at(0).id, newer);

    serviceDown();
    runTask(notes().loadList());
    EXPECT_TRUE(state().list.hasError());
    // A failed load leaves no list at all, which is different from an empty one.
    EXPECT_FALSE(state().list.items);
    EXPECT_EQ(reports.last(), "notes-list | load notes list");

    serviceUp();
    // With no list to add to, creating a note starts one that holds only that note, although the
    // service has the two earlier ones as well.
    runTask(notes().createNote());
    ASSERT_TRUE(state().list.items);
    ASSERT_EQ(state().list.items->size(), 1);
    EXPECT_EQ(state().activeNoteId, state().list.items->at(0).id);
    EXPECT_EQ(state().baselineDelta, NotesController::emptyDocument());
    EXPECT_EQ(state().lifecycle, NoteLifecycle::loaded);
}

TEST_F(NotesControllerTest, AutosaveWaitsFiveSecondsAfterTheLastChange)
{
    const QString id = createOnService(text("Draft\n"));
    ASSERT_TRUE(listLoaded());
    open(id);
    notes().updateLocalDelta(id, text("Draft one\n"));
    EXPECT_TRUE(state().dirty);
    clock->advance(3000);
    notes().updateLocalDelta(id, text("Draft two\n"));
    // The second edit started the wait afresh. By now 7999 ms have passed since the first edit but
    // only 4999 since the last, one short of the delay, so nothing may have been sent.
    clock->advance(4999);
    EXPECT_EQ(state().lifecycle, NoteLifecycle::loaded);
    EXPECT_EQ(onService(id)["content"].toArray(), text("Draft\n"));
    autosave();
    EXPECT_FALSE(state().dirty);
    EXPECT_EQ(onService(id)["content"].toArray(), text("Draft two\n"));
    EXPECT_EQ(state().baselineDelta, text("Draft two\n"));
    // The list follows without asking the service: the saved note first, its preview fresh.
    EXPECT_EQ(state().list.items->at(0).preview, QString("Draft two"));
}

TEST_F(NotesControllerTest, TitleOnlyAndContentOnlySavesAndABlankTitleClears)
{
    const QString id = createOnService(text("Body\n"), "Old title");
    ASSERT_TRUE(listLoaded());
    open(id);
    notes().renameTitle(id, "  New title ");
    // The trimmed title shows in the list before anything is saved.
    EXPECT_EQ(state().list.items->at(0).title, QString("New title"));
    autosave();
    QJsonObject stored = onService(id);
    EXPECT_EQ(stored["title"], "New title");
    // The save carried only the title, so the stored content is as it was.
    EXPECT_EQ(stored["content"].toArray(), text("Body\n"));

    // A title of blanks counts as no title and is stored as null, not as an empty string.
    notes().renameTitle(id, "   ");
    autosave();
    EXPECT_TRUE(onService(id)["title"].isNull());
    EXPECT_FALSE(state().activeNote->title);

    // A rename and an edit that returns the text to its saved form: still unsaved.
    notes().renameTitle(id, "Again");
    notes().updateLocalDelta(id, text("Body!\n"));
    notes().updateLocalDelta(id, text("Body\n"));
    // The text matches the baseline again, but the title is still waiting. Working out the unsaved
    // mark from the content alone would lose the rename.
    EXPECT_TRUE(state().dirty);
    autosave();
    EXPECT_EQ(onService(id)["title"], "Again");
}

TEST_F(NotesControllerTest, OpeningRepairsContentAndRefusesContentTheModelCannotHold)
{
    // The text lacks its closing line break and has a null attribute. Opening adds the break to
    // the last insert, which keeps its bold, and drops the null.
    const QString unterminated = createOnService(
        jsonArray(R"([{"insert":"Word","attributes":{"bold":true,"italic":null}}])"));
    // When a null was the only attribute, the whole "attributes" member goes.
    const QString nullsOnly
        = createOnService(jsonArray(R"([{"insert":"x\n","attributes":{"a":null}}])"));
    // The service stores an insert with two keys, but the document model cannot hold it.
    const QString broken
        = createOnService(jsonArray(R"([{"insert":{"image":"a","video":"b"}},{"insert":"\n"}])"));
    ASSERT_TRUE(listLoaded());

    open(unterminated);
    EXPECT_EQ(
        state().baselineDelta, jsonArray(R"([{"insert":"Word\n","attributes":{"bold":true}}])"));
    open(nullsOnly);
    EXPECT_EQ(state().baselineDelta, jsonArray(R"([{"insert":"x\n"}])"));

    // Called directly because open() insists on the loaded state, which this note never reaches.
    runTask(notes().selectNote(broken));
    EXPECT_EQ(state().lifecycle, NoteLifecycle::hydrateFailed);
    EXPECT_FALSE(state().baselineDelta);
    EXPECT_EQ(state().errorMessage, QString::fromUtf8(NotesState::kHydrateFailedMessage));
    EXPECT_EQ(reports.last(), "notes-hydrate | parse note " + broken);
    // Neither the edit nor the rename may take hold on a note that failed to open. Even twice the
    // autosave delay and an explicit flush leave the service's copy as it was; otherwise content
    // the program could not read would be overwritten.
    notes().updateLocalDelta(broken, text("overwrite\n"));
    notes().renameTitle(broken, "x");
    clock->advance(10000);
    runTask(notes().flushSave());
    EXPECT_EQ(onService(broken)["content"].toArray(),
        jsonArray(R"([{"insert":{"image":"a","video":"b"}},{"insert":"\n"}])"));
}

TEST_F(NotesControllerTest, AnEmptiedNoteIsSaved)
{
    const QString id = createOnService(text("Keep\n"));
    ASSERT_TRUE(listLoaded());
    open(id);
    // Deleting all the text is an ordinary edit, so the empty document must reach the service and
    // not be taken for content that has not loaded.
    notes().updateLocalDelta(id, NotesController::emptyDocument());
    autosave();
    EXPECT_EQ(onService(id)["content"].toArray(), NotesController::emptyDocument());
}

TEST_F(NotesControllerTest, AFailedSaveShowsItsRetryTextAndTheNextEditSaves)
{
    const QString id = createOnService(text("One\n"));
    ASSERT_TRUE(listLoaded());
    open(id);
    serviceDown();
    notes().updateLocalDelta(id, text("One two\n"));
    autosave();
    EXPECT_EQ(state().errorMessage, QString::fromUtf8(NotesState::kSaveFailedMessage));
    EXPECT_TRUE(state().dirty);
    EXPECT_EQ(reports.last(), "notes-001 | save note " + id);
    // A failed save sets no timer for another try; the edit stays unsaved until something starts a
    // new save.
    EXPECT_EQ(clock->activeTimers(), 0);

    serviceUp();
    notes().updateLocalDelta(id, text("One two three\n"));
    // Typing does not take the message away. It goes only once a save has succeeded.
    EXPECT_TRUE(state().errorMessage);
    autosave();
    EXPECT_FALSE(state().errorMessage);
    EXPECT_EQ(onService(id)["content"].toArray(), text("One two three\n"));
    EXPECT_FALSE(recovery().draft("7", id));
}

TEST_F(NotesControllerTest, ANoteTheServiceRefusesAsTooLargeSaysWhyAndStaysOnThisComputer)
{
    const QString id = createOnService(text("Short\n"));
    ASSERT_TRUE(listLoaded());
    open(id);
    // 1100 * 1024 is 1,126,400 letters, enough for the service to refuse the note, while the
    // program itself accepts the edit.
    const QJsonArray tooLarge = text(QString(1100 * 1024, QChar('w')) + "\n");
    notes().updateLocalDelta(id, tooLarge);
    autosave();
    ASSERT_TRUE(state().errorMessage);
    EXPECT_TRUE(state().errorMessage->startsWith("This note is too large to save"))
        << state().errorMessage->toStdString();
    // The message has two parts, the reason for the refusal first and then the note that the text
    // is kept on this computer.
    EXPECT_TRUE(state().errorMessage->endsWith(NotesState::kKeptLocallyMessage));
    EXPECT_TRUE(state().dirty);
    EXPECT_EQ(onService(id)["content"].toArray(), text("Short\n"));
    ASSERT_TRUE(recovery().draft("7", id));
    EXPECT_EQ(recovery().draft("7", id)->content, tooLarge);

    // Shortened, it saves, and the local copy goes.
    notes().updateLocalDelta(id, text("Short, then a little longer\n"));
    autosave();
    EXPECT_FALSE(state().errorMessage);
    EXPECT_EQ(onService(id)["content"].toArray(), text("Short, then a little longer\n"));
    EXPECT_FALSE(recovery().draft("7", id));
}

TEST_F(NotesControllerTest, SwitchingNotesWhileTheServiceIsDownLosesNothing)
{
    const QString first = createOnService(text("First\n"));
    const QString second = createOnService(text("Second\n"));
    ASSERT_TRUE(listLoaded());
    open(first);
    notes().renameTitle(first, "Kept title");
    notes().updateLocalDelta(first, text("First, edited\n"));

    serviceDown();
    // Two things fail here: saving the first note on the way out and loading the second. The
    // second still becomes the active note, so the first one's edits have to be held apart from
    // the open note's state.
    runTask(notes().selectNote(second));
    EXPECT_EQ(state().activeNoteId, second);
    EXPECT_EQ(state().lifecycle, NoteLifecycle::hydrateFailed);
    EXPECT_EQ(state().errorMessage, QString::fromUtf8(NotesState::kLoadFailedMessage));
    EXPECT_TRUE(notes().hasUnsavedEdits(first));
    ASSERT_TRUE(recovery().draft("7", first));

    serviceUp();
    // The service's copy loads again and the held edits are laid over it, the title as well as the
    // text.
    open(first);
    EXPECT_TRUE(state().dirty);
    EXPECT_EQ(state().editorDelta(), text("First, edited\n"));
    EXPECT_EQ(state().editorTitle(), QString("Kept title"));
    EXPECT_EQ(state().errorMessage, QString::fromUtf8(NotesState::kSaveFailedMessage));
    // No edit was made after reopening, so opening with held edits must itself have set the
    // autosave going.
    autosave();
    const QJsonObject stored = onService(first);
    EXPECT_EQ(stored["content"].toArray(), text("First, edited\n"));
    EXPECT_EQ(stored["title"], "Kept title");
    EXPECT_FALSE(state().errorMessage);
    EXPECT_FALSE(notes().hasUnsavedEdits(first));
}

TEST_F(NotesControllerTest, SigningOutKeepsUnsavedEditsForTheNextOpening)
{
    const QString id = createOnService(text("Sermon\n"));
    ASSERT_TRUE(listLoaded());
    open(id);
    notes().updateLocalDelta(id, text("Sermon, unsaved\n"));
    // Throws the controller away with its edit still pending. Nothing is sent at that point; the
    // edit goes to the recovery file, and the next read builds a new controller that finds it
    // there.
    container.invalidate(notesControllerProvider);
    EXPECT_EQ(onService(id)["content"].toArray(), text("Sermon\n"));
    ASSERT_TRUE(recovery().draft("7", id));

    ASSERT_TRUE(listLoaded());
    open(id);
    EXPECT_EQ(state().editorDelta(), text("Sermon, unsaved\n"));
    EXPECT_TRUE(state().dirty);
    // The recovered edit was never refused, so it opens as unsaved but without the failure message
    // of the previous test.
    EXPECT_FALSE(state().errorMessage);
    autosave();
    EXPECT_EQ(onService(id)["content"].toArray(), text("Sermon, unsaved\n"));
    EXPECT_FALSE(recovery().draft("7", id));
}

TEST_F(NotesControllerTest, RecoveredEmptyContentIsAppliedOnlyWhenAnEditEmptiedIt)
{
    const QString kept = createOnService(text("Do not wipe\n"));
    const QString wiped = createOnService(text("Wipe me\n"));
    // Both drafts hold the same empty document and differ only in their last two flags, and these
    // decide the outcome. They are stored before the controller exists, as if left by an earlier
    // run.
    recovery().put("7", kept, NoteDraft {NotesController::emptyDocument(), false, {}, false, true});
    recovery().put(
        "7", wiped, NoteDraft {NotesController::emptyDocument(), false, {}, true, false});
    ASSERT_TRUE(listLoaded());

    open(kept);
    EXPECT_FALSE(state().dirty);
    EXPECT_EQ(state().editorDelta(), text("Do not wipe\n"));
    // A draft that is not applied is also removed, so it cannot come up again at the next opening.
    EXPECT_FALSE(recovery().draft("7", kept));

    open(wiped);
    // The recovered emptiness counts as an unsaved edit by itself and is sent without any typing.
    EXPECT_TRUE(state().dirty);
    autosave();
    EXPECT_EQ(onService(wiped)["content"].toArray(), NotesController::emptyDocument());
}

TEST_F(NotesControllerTest, OnlyTheLastChosenNoteOpens)
{
    const QString first = createOnService(text("First\n"));
    const QString second = createOnService(text("Second\n"));
    ASSERT_TRUE(listLoaded());
    // Both requests are started without waiting, so their replies may come back in either order.
    launch(notes().selectNote(first));
    launch(notes().selectNote(second));
    // The choice takes effect at once, before any reply, and that is what a late reply can be
    // measured against.
    EXPECT_EQ(state().activeNoteId, second);
    ASSERT_TRUE(waitUntil([&] { return state().lifecycle == NoteLifecycle::loaded; }));
    // The other reply has come back as well.
    ASSERT_TRUE(waitForIdleNetwork(*container.read(apiClientProvider).network()));
    // Checked only after the network is idle; any earlier, this could pass while the first note's
    // reply was still on its way to replace the second.
    EXPECT_EQ(state().activeNote->id, second);
    EXPECT_EQ(state().baselineDelta, text("Second\n"));
}

TEST_F(NotesControllerTest, DeletingTheOpenNoteClearsItAndBothNoteSlots)
{
    const QString open1 = createOnService(text("Open\n"));
    const QString other = createOnService(text("Other\n"));
    ASSERT_TRUE(listLoaded());
    open(open1);
    const NoteDisplay block {
        "Open", text("Open\n"), NoteVerticalAlign::middle, NoteHorizontalAlign::left};
    container.read(previewNoteTextProvider).set(block);
    container.read(liveNoteTextProvider).set(block);

    // Deleting a note that is not open must leave the open note and the slots alone, even with a
    // block on the live screen.
    runTask(notes().deleteNote(other));
    EXPECT_EQ(state().list.items->size(), 1);
    EXPECT_EQ(state().activeNoteId, open1);
    EXPECT_TRUE(container.read(liveNoteTextProvider).state());

    // The edit leaves an autosave waiting. The delete has to cancel it, as the timer count below
    // shows, or a save would follow for a note that is gone.
    notes().updateLocalDelta(open1, text("Open, edited\n"));
    runTask(notes().deleteNote(open1));
    EXPECT_FALSE(state().activeNoteId);
    EXPECT_EQ(state().lifecycle, NoteLifecycle::idle);
    EXPECT_FALSE(state().dirty);
    EXPECT_TRUE(state().list.items->isEmpty());
    EXPECT_FALSE(container.read(previewNoteTextProvider).state());
    EXPECT_FALSE(container.read(liveNoteTextProvider).state());
    EXPECT_EQ(clock->activeTimers(), 0);

    serviceDown();
    runTask(notes().deleteNote("gone"));
    EXPECT_EQ(reports.last(), "notes-delete | delete note gone");
}

TEST(NotesControllerRules, SanitizeAndEmptiness)
{
    EXPECT_FALSE(NotesController::sanitizeDelta(std::nullopt));
    // Null attributes go, and an "attributes" member left empty or not an object goes entirely.
    // The bare 7 passes through, since this step cleans attributes and does not judge the entries.
    EXPECT_EQ(
        NotesController::sanitizeDelta(jsonArray(R"([7,{"insert":"a","attributes":{"b":null,"c":1}},
        {"insert":"b","attributes":{"x":null}},{"insert":"c","attributes":"bold"}])")),
        jsonArray(R"([7,{"insert":"a","attributes":{"c":1}},{"insert":"b"},{"insert":"c"}])"));
    // Empty means no content, no operations, or a single bare line break. An alignment on that
    // break, or one blank before it, already counts as content.
    EXPECT_TRUE(NotesController::isEmptyDelta(std::nullopt));
    EXPECT_TRUE(NotesController::isEmptyDelta(QJsonArray()));
    EXPECT_TRUE(NotesController::isEmptyDelta(jsonArray(R"([{"insert":"\n","attributes":null}])")));
    EXPECT_FALSE(NotesController::isEmptyDelta(
        jsonArray(R"([{"insert":"\n","attributes":{"align":"center"}}])")));
    EXPECT_FALSE(NotesController::isEmptyDelta(jsonArray(R"([{"insert":" \n"}])")));
    EXPECT_EQ(NotesController::validateContent(QJsonArray()), NotesController::emptyDocument());
    // A document must end with a line break. An image has no text for the break to join, so it is
    // added as an operation of its own.
    EXPECT_EQ(NotesController::validateContent(jsonArray(R"([{"insert":{"image":"x"}}])")),
        jsonArray(R"([{"insert":{"image":"x"}},{"insert":"\n"}])"));
}
