#pragma once

#include "features/notes/providers/notes_controller.h"
#include "features/notes/widgets/notes_panel.h"
#include "staging_fixture.h"
#include "support/fake_clock.h"
#include "support/local_service_fixture.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <memory>

// The notes panel in a window of its own, over the local service in-process, with the fake
// clock for the list's search delay and the autosave.
class NotesPanelTest : public StagingTest {
protected:
    void SetUp() override;
    void TearDown() override;

    NotesPanel& openPanel(int width = 1200, int height = 640);
    NotesController& notes();
    const NotesState& state();
    QString createOnService(const QJsonArray& content, const QString& title = {});
    QJsonObject onService(const QString& id);
    // Opens the note through the list and waits until the editor column shows it.
    void openNote(const QString& id);
    bool listLoaded();
    void advance(int ms);
    void serviceDown();
    void serviceUp();
    // The program ends as at quit (the panel first, then the notes controller's holder) and
    // starts again over the same service and recovery file, with the list loaded. Killed, it
    // leaves the recovery file as it was at that moment: nothing is written on the way out.
    void quitAndStartAgain();
    void killAndStartAgain();

    QTemporaryDir folder;
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
    FakeClock* clock = nullptr;
    std::unique_ptr<QWidget> window;
    NotesPanel* panel = nullptr;
};

QJsonArray deltaOps(const char* json);
QString compact(const QJsonArray& ops);
