#include "core/providers/bottom_tabs_provider.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/services/api_client.h"
#include "core/ui/app_theme_applier.h"
#include "features/admin/pages/admin_events_page.h"
#include "features/admin/pages/admin_people_page.h"
#include "features/admin/providers/admin_events_chart.h"
#include "features/admin/providers/admin_events_notifier.h"
#include "features/admin/providers/admin_people.h"
#include "features/main/pages/main_shell.h"
#include "features/main/widgets/main_app_bar.h"
#include "features/main/widgets/shell_icon_button.h"
#include "features/media/providers/media_library.h"
#include "features/notes/providers/notes_controller.h"
#include "features/presenter/pages/presenter_page.h"
#include "features/profile/pages/profile_page.h"
#include "features/settings/widgets/settings_modal.h"
#include "features/songs/providers/song_import_provider.h"
#include "features/songs/providers/songs_providers.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/pages/studio_page.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/providers/studio_export_hooks.h"
#include "features/studio/widgets/generation_pane.h"
#include "fixtures/local_service_fixture.h"
#include "service/admin/event_log.h"
#include "service/store/service_store.h"
#include "shell/shell_test_fixture.h"
#include "support/scripted_http_server.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <cmath>

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

service::LogEntry logEntry(
    const QString& category, const QString& name, qint64 durationMs, const QString& status)
{
    service::LogEntry e;
    e.category = category;
    e.name = name;
    e.durationMs = durationMs;
    e.status = status;
    return e;
}

} // namespace

// The program as the operator runs it, signed in as the administrator: every page is opened with
// its data loaded and the theme is switched there, back and forth. A page that deletes widgets
// while Qt is still delivering the restyle to the ones it listed first breaks the process (the
// address-sanitizer build names the freed widget).
class ThemeSwitchTest : public ShellTest {
protected:
    ThemeSwitchTest()
    {
        service->localService().store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), service->user().id);
        studioServer.setScript([](const ScriptedHttpServer::Request& request) {
            if (request.path.endsWith("/studio/transcripts")) {
                const QJsonObject transcript {{"id", "s-easter"}, {"title", "Easter Sunday"},
                    {"duration_seconds", 2735}, {"started_at", "2025-04-20T10:05:00-05:00"},
                    {"ended_at", "2025-04-20T10:51:00-05:00"}};
                return ScriptedHttpServer::reply(
                    200, compact({{"transcripts", QJsonArray {transcript}}}));
            }
            const QJsonArray items {
                QJsonObject {{"id", "q1"}, {"kind", "quote"}, {"text", "Grace is a gift."}},
                QJsonObject {{"id", "q2"}, {"kind", "quote"}, {"text", "Faith receives it."}}};
            return ScriptedHttpServer::reply(200,
                compact({{"generation",
                    QJsonObject {{"id", "g-quotes"}, {"panel", "quotes"}, {"status", "complete"},
                        {"items", items}}}}));
        });
        studioApi = std::make_unique<ApiClient>(studioServer.baseUrl(), *clock);
        container.overrideWith(studioRepositoryProvider,
            [this](Ref&) { return std::make_unique<StudioRepository>(*studioApi); });
        container.overrideWith(studioExportFoldersProvider, [this](Ref&) {
            return StudioExportFolders {
                .downloads = [this]() -> std::optional<QString> { return exports.path(); },
                .documents = []() -> std::optional<QString> { return std::nullopt; }};
        });
        container.overrideWith(studioRevealInFolderProvider,
            [](Ref&) -> RevealInFolder { return [](QString) -> QCoro::Task<> { co_return; }; });
    }

    template<class Page> Page* open(const char* route)
    {
        router().go(QString::fromLatin1(route));
        QApplication::processEvents();
        auto* page = app->findChild<Page*>();
        EXPECT_TRUE(page && page->isVisible()) << route;
        return page;
    }

    // Switches the theme the way the app bar's button does, lets the restyle finish and the
    // widgets it let go be deleted, and checks the page drew in the new theme.
    void toggleThemeTwice(QWidget* page)
    {
        ASSERT_TRUE(page);
        const QPointer<QWidget> alive(page);
        for (int round = 0; round < 2; ++round) {
            const bool wasDark = AppThemeApplier::isDark(page);
            container.read(themeModeNotifierProvider).toggle();
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            advance(300);
            ASSERT_TRUE(alive);
            EXPECT_NE(AppThemeApplier::isDark(page), wasDark);
            page->grab(); // every widget paints in the new theme
        }
    }

    ScriptedHttpServer studioServer;
    std::unique_ptr<ApiClient> studioApi;
    QTemporaryDir exports;
    QTemporaryDir pictures;
};

TEST_F(ThemeSwitchTest, EveryPageWithItsDataSurvivesThemeSwitches)
{
    std::vector<service::LogEntry> log;
    for (int i = 0; i < 10; ++i) {
        log.push_back(logEntry("external_call", "gemini.detect_scripture", 800 + 100 * i,
            i == 9 ? "timeout" : "success"));
        log.push_back(logEntry(
            "api_call", "roundtrip.detect-gemini", 900 + 100 * i, i == 9 ? "error" : "success"));
    }
    service->localService().events().append(log);
    startSignedIn(1600);
    ASSERT_TRUE(state().user && state().user->isAdmin);

    {
        SCOPED_TRACE("admin events");
        auto* events = open<AdminEventsPage>("/admin/events");
        ASSERT_TRUE(waitFor([&] { return !events->distributionTexts().isEmpty(); }));
        ASSERT_TRUE(waitFor([&] { return !container.read(adminEventsProvider).state().loading; }));
        toggleThemeTwice(events);
        EXPECT_FALSE(events->distributionTexts().isEmpty()) << "the rows are made anew";
    }
    {
        SCOPED_TRACE("admin people");
        auto* people = open<AdminPeoplePage>("/admin/people");
        ASSERT_TRUE(waitFor([&] {
            const AdminPeopleState& s = container.read(adminPeopleProvider).state();
            return !s.loading && !s.users.isEmpty();
        }));
        toggleThemeTwice(people);
    }
    {
        SCOPED_TRACE("studio after an export");
        auto* studio = open<StudioPage>("/studio");
        ASSERT_TRUE(waitFor(
            [&] { return !container.read(studioTranscriptsProvider).state().isLoading(); }));
        StudioController& controller = container.read(studioControllerProvider);
        controller.toggleSession(QStringLiteral("s-easter"));
        runTask(controller.generate(StudioPanel::quotes));
        runTask(studio->generationPane()->runExport(
            GenerationPane::ExportFormat::docx, GenerationPane::ExportScope::panel));
        toggleThemeTwice(studio);
    }
    {
        SCOPED_TRACE("profile");
        toggleThemeTwice(open<ProfilePage>("/profile"));
    }

    auto* presenter = open<PresenterPage>("/presenter");
    SongsRepository& songs = container.read(songsRepositoryProvider);
    runTask(songs.insertSong(Song {.title = QStringLiteral("Amazing Grace")},
        {SongSection {.label = QStringLiteral("Verse 1"),
            .text = QStringLiteral("Amazing grace, how sweet the sound")}}));
    container.invalidate(songsCountProvider);
    container.invalidate(browseSongsProvider);
    NotesController& notes = container.read(notesControllerProvider);
    runTask(notes.createNote());
    runTask(notes.loadList());
    const QString picture = pictures.filePath(QStringLiteral("sunrise.png"));
    QImage(64, 36, QImage::Format_RGB32).save(picture);
    runTask(container.read(mediaLibraryProvider).importFiles({picture}));
    for (const BottomTab tab : {BottomTab::songs, BottomTab::notes, BottomTab::media}) {
        SCOPED_TRACE(int(tab));
        container.read(bottomTabsProvider).setActive(tab);
        QApplication::processEvents();
        toggleThemeTwice(presenter);
    }

    {
        SCOPED_TRACE("settings");
        const QPointer<SettingsModal> settings = SettingsModal::open(presenter, container);
        ASSERT_TRUE(settings);
        QApplication::processEvents();
        toggleThemeTwice(settings);
        settings->dismiss();
        advance(300);
    }
    EXPECT_TRUE(reportCodes.isEmpty()) << reportCodes.join(',').toStdString();
}

namespace {

double relativeLuminance(const QColor& c)
{
    const auto channel
        = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How far the words of a label, as the bar draws them, stand out from the bar: the strongest
// contrast between a pixel of the label and the bar's own colour beside it.
double inkContrast(QWidget* bar, QLabel* label)
{
    const QImage picture = bar->grab().toImage();
    const QColor background = picture.pixelColor(bar->width() / 2, 1);
    const QRect area(label->mapTo(bar, QPoint(0, 0)), label->size());
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrastRatio(picture.pixelColor(x, y), background));
    }
    return best;
}

} // namespace

// The product name and the page name stay readable on the title bar: at a light start and after
// every theme switch, measured on what the bar draws.
TEST_F(ThemeSwitchTest, TheTitleBarWordsStandOutFromTheBarInEitherTheme)
{
    // The operator chose the light theme: the program starts in its default and takes the
    // choice from the account once signed in.
    service->localService().store().database().execute(
        QStringLiteral("UPDATE users SET display_settings = ? WHERE id = ?"),
        QStringLiteral(R"({"theme":"light"})"), service->user().id);
    startSignedIn(1600);
    ASSERT_TRUE(waitFor(
        [this] { return container.read(themeModeNotifierProvider).state() == ThemeMode::light; }));
    MainAppBar* bar = app->shell()->appBar();
    auto* name = bar->brand()->findChild<QLabel*>();
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->text(), QStringLiteral("Orlinde"));
    for (int step = 0; step < 3; ++step) {
        const bool dark = step % 2 == 1;
        ASSERT_EQ(container.read(themeModeNotifierProvider).state(),
            dark ? ThemeMode::dark : ThemeMode::light);
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::processEvents();
        EXPECT_GE(inkContrast(bar, name), 4.5);
        EXPECT_GE(inkContrast(bar, bar->titleLabel()), 4.5);
        QTest::mouseClick(bar->themeButton(), Qt::LeftButton);
        advance(300);
    }
}

// Under the address sanitizer this program looks for memory used after it was freed. Its tests
// end with some of the program's coroutines still waiting (a preference save on the stopped
// clock, the output windows' close at disposal); their frames are not freed at exit, which is
// not what these tests are about.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
