#include "presenter_test_fixture.h"

#include "core/ui/resize_grips.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "features/presenter/pages/presenter_console.h"
#include "staging_fixture.h"
#include "support/fake_clock_provider.h"
#include "support/planted_stage.h"

#include <QApplication>
#include <QJsonDocument>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

QJsonObject parseObject(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

PresenterTest::PresenterTest()
    : clock(useFakeClock(container))
{
    ProviderContainer::setGlobal(&container);
    animations = std::make_unique<ClockAnimationDriver>(clock);
    QSettings().clear();
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            auto source = std::make_unique<FakeChapterSource>();
            source->versionList
                = {bibleVersion(QStringLiteral("KJV"), BibleVersionSource::bundled)};
            source->chapters.insert(
                QStringLiteral("John:3:bundled:KJV"), chapterText("John", 3, 36));
            source->chapters.insert(
                QStringLiteral("Genesis:1:bundled:KJV"), chapterText("Genesis", 1, 31));
            return source;
        });
    container.overrideWith(
        versesControllerProvider, [](Ref& ref) -> std::unique_ptr<VersesController> {
            return std::make_unique<TestableVersesController>(ref);
        });
    makeStagePlantable(container);
    server.setScript([this](const ScriptedHttpServer::Request& request) {
        QJsonObject answered;
        if (request.method == "PUT") {
            if (putAnswer)
                return *putAnswer;
            answered = parseObject(request.body);
        } else if (document) {
            answered = *document;
        }
        QJsonObject user {{"id", userId}, {"email", "ada@example.org"}};
        if (request.method == "PUT" || document)
            user.insert("display_settings", answered);
        return ScriptedHttpServer::reply(
            200, QJsonDocument(QJsonObject {{"user", user}}).toJson(QJsonDocument::Compact));
    });
    useServiceAt(server.baseUrl());
}

PresenterTest::~PresenterTest()
{
    closePage();
    animations.reset();
    ProviderContainer::setGlobal(nullptr);
}

bool PresenterTest::signIn(std::optional<QJsonObject> doc, qint64 id)
{
    document = std::move(doc);
    userId = id;
    store().put(QString::fromLatin1(AuthService::kTokenKey), QStringLiteral("t"));
    return restore() && state().isAuthenticated();
}

PresenterPage& PresenterTest::openPage(int width, int height)
{
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(width, height);
    page = new PresenterPage(container, window.get());
    layout->addWidget(page);
    window->show();
    QApplication::setActiveWindow(window.get());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
    return *page;
}

void PresenterTest::closePage()
{
    page = nullptr;
    window.reset();
    QCoreApplication::processEvents();
}

void PresenterTest::advance(int ms)
{
    for (int left = ms; left > 0; left -= ClockAnimationDriver::kFrameMs) {
        clock.advance(std::min(left, ClockAnimationDriver::kFrameMs));
        QCoreApplication::processEvents();
    }
}

void PresenterTest::passDebounce()
{
    const bool pending = container.read(displaySettingsWriterProvider).hasPendingSave();
    const qsizetype before = puts().size();
    advance(600);
    if (!pending)
        return;
    waitFor([&] { return puts().size() > before; });
    waitFor([&] { return server.answeredCount() == server.requests().size(); });
    // The reply's user replaces the signed-in one; the holders rebuild on the next turn.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

QList<ScriptedHttpServer::Request> PresenterTest::puts() const
{
    QList<ScriptedHttpServer::Request> out;
    for (const auto& request : server.requests()) {
        if (request.method == "PUT" && request.path == "/api/v1/user/display-settings")
            out.append(request);
    }
    return out;
}

QJsonObject PresenterTest::savedPanels(qsizetype n) const
{
    return parseObject(puts().at(n).body).value("panels").toObject();
}

PresenterConsole& PresenterTest::console()
{
    return *page->console();
}

PresenterCanvas& PresenterTest::canvas()
{
    return *page->console()->canvas();
}

void PresenterTest::drag(ResizeGrip* grip, const QList<int>& steps, bool release)
{
    const bool horizontal = grip->width() == ResizeGrip::kThickness;
    // Points in window coordinates, sent to the grip where it is at that moment: the grip
    // moves with the columns it resizes.
    QPoint at = grip->mapTo(window.get(), grip->rect().center());
    const auto local = [&] { return grip->mapFrom(window.get(), at); };
    QTest::mousePress(grip, Qt::LeftButton, Qt::NoModifier, local());
    for (int step : steps) {
        at += horizontal ? QPoint(step, 0) : QPoint(0, step);
        QMouseEvent move(QEvent::MouseMove, local(), grip->mapToGlobal(local()), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
    }
    if (release)
        QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, local());
}
