/*
 * Prepares the surroundings for the notes panel tests and offers the steps they share. SetUp
 * overrides providers in the container, so the panel and its controller work with a fake clock, an
 * in-memory credential store and a recovery file in a temporary folder, while requests go to the
 * local service. Notes are created and read back by direct HTTP requests that bypass the
 * controller, which lets a test compare what is stored with what the panel shows. The restart
 * helpers rebuild the window and the controller over the same service and folder.
 */
#include "notes_panel_fixture.h"

#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "features/notes/services/note_recovery_store.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QVBoxLayout>

QJsonArray deltaOps(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

QString compact(const QJsonArray& ops)
{
    return QString::fromUtf8(QJsonDocument(ops).toJson(QJsonDocument::Compact));
}

void NotesPanelTest::SetUp()
{
    // The fake clock is in place before the base set-up runs, and the overrides below that read
    // clockProvider are given it.
    clock = &useFakeClock(container);
    StagingTest::SetUp();
    container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
    });
    container.overrideWith(apiClientProvider, [this](Ref& ref) {
        auto client = std::make_unique<ApiClient>(fixture.baseUrl(), ref.read(clockProvider));
        client->setToken(fixture.token());
        return client;
    });
    // Failures provoked by the tests end in these empty functions and are not reported anywhere.
    container.overrideWith(errorReportingProvider, [](Ref&) {
        return ErrorReporting {
            .report = [](const QString&, std::exception_ptr, const QString&, const QString&) {},
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    // The path is the same at each creation, so a store made after a restart finds what the
    // earlier one left.
    container.overrideWith(noteRecoveryStoreProvider, [this](Ref&) {
        return std::make_unique<NoteRecoveryStore>(folder.filePath("note-recovery.json"));
    });
    container.overrideWith(notesUserKeyProvider, [](Ref&) { return QStringLiteral("7"); });
}

void NotesPanelTest::TearDown()
{
    // Destroys the panel with its window while the container and the service, which it uses, still
    // exist.
    window.reset();
}

NotesPanel& NotesPanelTest::openPanel(int width, int height)
{
    // Assigning a new window destroys the previous one together with its panel, so earlier
    // pointers to widgets inside it must not be used after this call.
    window = std::make_unique<QWidget>();
    window->resize(width, height);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the panel as its parent; the member is a plain pointer for access.
    panel = new NotesPanel(container, false, window.get());
    layout->addWidget(panel);
    window->show();
    // Lets the show and layout events run, so visibility and sizes can be checked at once.
    QApplication::processEvents();
    return *panel;
}

NotesController& NotesPanelTest::notes()
{
    return container.read(notesControllerProvider);
}

const NotesState& NotesPanelTest::state()
{
    return notes().state();
}

QString NotesPanelTest::createOnService(const QJsonArray& content, const QString& title)
{
    QJsonObject body {{"content", content}};
    if (!title.isEmpty())
        body.insert("title", title);
    // A reply without a note yields an empty id here and no failed check.
    const HttpResult result = runTask(sendHttp(network, "POST", fixture.url("/api/v1/notes"),
        QJsonDocument(body).toJson(QJsonDocument::Compact), jsonHeaders(fixture.token())));
    return result.json()["note"].toObject()["id"].toString();
}

QJsonObject NotesPanelTest::onService(const QString& id)
{
    return runTask(sendHttp(network, "GET", fixture.url("/api/v1/notes/" + id), {},
                       jsonHeaders(fixture.token())))
        .json()["note"]
        .toObject();
}

bool NotesPanelTest::listLoaded()
{
    return waitUntil([&] { return !state().list.isLoading(); });
}

void NotesPanelTest::openNote(const QString& id)
{
    runTask(notes().selectNote(id));
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return panel->columnState() == "editing"; }));
}

void NotesPanelTest::advance(int ms)
{
    // Moving the clock comes first; the event loop then delivers what that set off.
    clock->advance(std::chrono::milliseconds(ms));
    QApplication::processEvents();
}

void NotesPanelTest::serviceDown()
{
    // The service keeps running and the client's token alone is replaced, so createOnService and
    // onService, which send the fixture's token, still work meanwhile.
    container.read(apiClientProvider).setToken(QStringLiteral("expired"));
}

void NotesPanelTest::serviceUp()
{
    container.read(apiClientProvider).setToken(fixture.token());
}

void NotesPanelTest::quitAndStartAgain()
{
    window.reset();
    panel = nullptr;
    container.invalidate(notesControllerProvider);
    openPanel();
    ASSERT_TRUE(listLoaded());
}

void NotesPanelTest::killAndStartAgain()
{
    // The file is read before the teardown, because closing the panel and the controller may write
    // to it.
    const QString path = folder.filePath("note-recovery.json");
    std::optional<QByteArray> left;
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        left = file.readAll();
    window.reset();
    panel = nullptr;
    container.invalidate(notesControllerProvider);
    // Removed even when there was nothing to keep, so that a file first written during the
    // teardown does not survive.
    QFile::remove(path);
    if (left) {
        // The inner scope closes the file, and so flushes it, before the new panel can read it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*left);
    }
    openPanel();
    ASSERT_TRUE(listLoaded());
}
