#pragma once

#include "auth_test_fixture.h"
#include "features/presenter/pages/presenter_page.h"
#include "support/clock_animation_driver.h"
#include "support/fake_clock.h"
#include "support/scripted_http_server.h"

#include <QJsonObject>
#include <QWidget>
#include <memory>
#include <optional>

class PresenterCanvas;
class PresenterConsole;
class ResizeGrip;

// The console over a scripted service: GET /api/v1/user answers the user with `document`, and
// PUT /api/v1/user/display-settings answers with the document it was sent (or `putAnswer`).
// Time, animations and the preferences writer's debounce run on a fake clock; the page sits in
// a window of its own.
class PresenterTest : public AuthTest {
protected:
    PresenterTest();
    ~PresenterTest() override;

    bool signIn(std::optional<QJsonObject> doc, qint64 userId = 7);
    // Builds the page in a window of that size and shows it.
    PresenterPage& openPage(int width = 1600, int height = 1000);
    void closePage();

    // Moves the fake clock in frames, letting the loop run between them.
    void advance(int ms);
    // Lets the writer's debounce pass and waits for the saves it sends.
    void passDebounce();

    QList<ScriptedHttpServer::Request> puts() const;
    // The "panels" member of the n-th saved document.
    QJsonObject savedPanels(qsizetype n) const;

    PresenterConsole& console();
    PresenterCanvas& canvas();

    // Drags a grip by `steps` (each in px along its axis), pressing and releasing it.
    void drag(ResizeGrip* grip, const QList<int>& steps, bool release = true);

    FakeClock& clock;
    std::unique_ptr<ClockAnimationDriver> animations;
    ScriptedHttpServer server;
    std::optional<QJsonObject> document;
    qint64 userId = 7;
    std::optional<ScriptedHttpServer::Answer> putAnswer;
    std::unique_ptr<QWidget> window;
    PresenterPage* page = nullptr;
};

QJsonObject parseObject(const QByteArray& text);
