// Writes a picture of every page and state of the tour (tour.h) into the folder given as the
// first argument, light and dark, 1600, 1280, 1100 and 599 px wide and 1000 high, from the real
// pages over a real container signed in to the in-process service. Fails when a page cannot be
// built, a picture comes out blank or cannot be written, or a page scrolls sideways or cuts a
// label's words or a tab at one of those widths (all listed in width-faults.txt too).

#include "core/async/clock.h"
#include "core/config/app_settings.h"
#include "core/providers/theme_mode_notifier.h"
#include "core/style/app_theme.h"
#include "core/style/breakpoints.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/elided_label.h"
#include "core/ui/sideways_wheel.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/studio/widgets/studio_controls.h"
#include "fixtures/local_service_fixture.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/signin/loopback_google_sign_in.h"
#include "platform/state/ref.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/installation_secret.h"
#include "support/task_runner.h"
#include "support/test_environment.h"
#include "test_browser.h"
#include "tour.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Every picture shows the same moment and version, so two runs give the same pictures.
constexpr qint64 kTourWallMs = FakeClock::kStartWallMs;
constexpr auto kTourVersion = "1.0.0+1";
constexpr int kHeight = 1000;
// The widest and narrowest window; the pages whose columns run short between them are shot at
// 1280 and 1100 too (the whole tour four times over would outlast its time bound).
constexpr int kWidths[] = {1600, 1280, 1100, 599};
const QStringList kPagesAtEveryWidth {QStringLiteral("presenter"), QStringLiteral("verse-context"),
    QStringLiteral("settings"), QStringLiteral("studio"), QStringLiteral("admin-events")};

// The console's panels, shot on their own: the program shows them only inside the console,
// whose canvas is at least PresenterCanvas::kMinWidth wide, and a window under the mobile
// breakpoint shows the narrow fallback instead, so a 599 px picture of them shows nothing a
// person can see.
const QStringList kConsolePanels {QStringLiteral("verse-context"),
    QStringLiteral("high-confidence"), QStringLiteral("dictionary"), QStringLiteral("songs-panel"),
    QStringLiteral("notes-panel"), QStringLiteral("notes-blocks"), QStringLiteral("media-panel"),
    QStringLiteral("song-detection"), QStringLiteral("transcription-column")};

bool shotAt(const TourScene& scene, int width)
{
    if (width < Breakpoints::kMobileMaxWidth && kConsolePanels.contains(scene.page))
        return false;
    return width == 1600 || width == 599
        || std::any_of(kPagesAtEveryWidth.begin(), kPagesAtEveryWidth.end(),
            [&scene](const QString& page) { return scene.page == page; });
}

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says this of every window it shows; it says nothing about the pages.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support propagateSizeHints")))
        return;
    defaultHandler(type, context, message);
}

void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Lets layouts, polishing and deferred deletions settle.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::sendPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Blank: (nearly) every pixel has the colour most pixels have.
bool isBlank(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, qsizetype> counts;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2)
            ++counts[line[x]];
    }
    qsizetype total = 0, most = 0;
    for (const qsizetype count : counts) {
        total += count;
        most = std::max(most, count);
    }
    return total == 0 || (total - most) * 1000 < total; // under 0.1 % differs
}

// The part of `widget` that its parents leave in sight, in its own coordinates.
QRect shownPart(const QWidget* widget, const QWidget* window)
{
    QRect part = widget->rect();
    for (const QWidget* child = widget; child != window && child->parentWidget();
         child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        part &= QRect(widget->mapFrom(parent, QPoint(0, 0)), parent->size());
    }
    return part;
}

// Whether a scroll area around `widget` shows a scroll bar sideways: the operator sees that
// there is more past the edge.
bool showsMoreSideways(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w);
        if (area && area->horizontalScrollBar()->isVisibleTo(window)
            && area->horizontalScrollBar()->maximum() > 0)
            return true;
    }
    return false;
}

// Tabs are read as they show: no tab's title is elided or cut, and a strip of tabs is either
// in sight whole or shows that there is more (a scroll bar, the tab bar's own scroll buttons).
QStringList tabBarFaults(QWidget* window)
{
    QStringList faults;
    const auto name = [](const QWidget* widget) {
        const QString object = widget->objectName();
        return QString::fromLatin1(widget->metaObject()->className())
            + (object.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(object));
    };
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window) || widget->width() <= 0)
            continue;
        const QString type = QString::fromLatin1(widget->metaObject()->className());
        auto* tabBar = qobject_cast<QTabBar*>(widget);
        if (!tabBar && !type.endsWith(QLatin1String("TabBar"))
            && !type.endsWith(QLatin1String("TabPill")))
            continue;
        if (tabBar) {
            for (int i = 0; i < tabBar->count(); ++i) {
                // The size hint is the style's business and not ours to ask; a tab narrower
                // than its own words is cut whatever the style pads it with.
                const int wordsWidth = tabBar->fontMetrics().horizontalAdvance(tabBar->tabText(i));
                if (tabBar->tabRect(i).width() < wordsWidth)
                    faults.append(QStringLiteral("%1 cuts its tab \"%2\"")
                                      .arg(name(tabBar), tabBar->tabText(i)));
            }
            if (tabBar->usesScrollButtons())
                continue;
        }
        if (auto* studioTabs = qobject_cast<StudioTabBar*>(widget)) {
            for (const StudioPanel panel : studioTabs->cutTabs())
                faults.append(QStringLiteral("%1 cuts its tab \"%2\"")
                                  .arg(name(widget), StudioTabBar::labelFor(panel)));
        }
        const QRect shown = shownPart(widget, window);
        if (shown != widget->rect() && !showsMoreSideways(widget, window))
            faults.append(QStringLiteral("%1 shows %2 of its %3 px with nothing to say more is "
                                         "there")
                              .arg(name(widget))
                              .arg(std::max(0, shown.width()))
                              .arg(widget->width()));
    }
    return faults;
}

// What no page may do at any of the tour's widths: scroll sideways, or cut a label's words
// (a one-line label cut with an ellipsis, or a label narrower than its text).
QStringList widthFaults(QWidget* window)
{
    QStringList faults;
    const auto name = [](const QWidget* widget) {
        const QString object = widget->objectName();
        return QString::fromLatin1(widget->metaObject()->className())
            + (object.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(object));
    };
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        // The console keeps its four columns whole on a canvas of at least 1280 × 720 and
        // scrolls below that instead of squeezing them.
        const auto* scroll = qobject_cast<QScrollArea*>(area);
        if (scroll && scroll->widget()
            && scroll->widget()->objectName() == QLatin1String("presenterCanvas")
            && area->width() < PresenterCanvas::kMinWidth)
            continue;
        // A strip of tabs or chips that is meant to scroll sideways (the wheel moves it).
        if (hasSidewaysWheel(area))
            continue;
        if (area->isVisibleTo(window) && area->horizontalScrollBar()->maximum() > 0)
            faults.append(QStringLiteral("%1 scrolls sideways by %2 px")
                              .arg(name(area))
                              .arg(area->horizontalScrollBar()->maximum()));
    }
    for (ElidedLabel* label : window->findChildren<ElidedLabel*>()) {
        // Data (an address, a file name) may be cut: its tooltip shows it whole.
        if (label->isData())
            continue;
        if (label->isVisibleTo(window) && label->displayedText() != label->text())
            faults.append(QStringLiteral("%1 cuts \"%2\" to \"%3\"")
                              .arg(name(label), label->text(), label->displayedText()));
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->wordWrap() || label->text().isEmpty()
            || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())
            || !label->pixmap().isNull())
            continue;
        // A text of several lines needs its widest line.
        int needed = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            needed = std::max(needed, label->fontMetrics().horizontalAdvance(line));
        if (needed > label->contentsRect().width() + 1)
            faults.append(QStringLiteral("%1 shows %2 of the %3 px of \"%4\"")
                              .arg(name(label))
                              .arg(label->contentsRect().width())
                              .arg(needed)
                              .arg(label->text()));
    }
    faults.append(tabBarFaults(window));
    return faults;
}

// The program's container over the in-process service, signed in through the service's
// identity provider with a browser that follows its redirects.
class TourSession {
public:
    TourSession()
        : m_service(serviceOptions())
    {
        QSettings().setValue(QLatin1String(AppSettings::kApiBaseUrlKey), m_service.baseUrl());
        // The program on the service's own computer: it signs in with the installation secret.
        QSettings().setValue(QLatin1String(AppSettings::kInstallationSecretFileKey),
            m_service.localService().installationSecretPath());
        ProviderContainer::setGlobal(&m_container);
        m_clock = &useFakeClock(m_container);
        // No keyring here: the session lives in memory, as the program does without one.
        m_container.overrideWith(secureStoreProvider, [](Ref& ref) -> std::unique_ptr<SecureStore> {
            return std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
        });
        m_container.overrideWith(
            googleSignInProvider, [this](Ref& ref) -> std::unique_ptr<GoogleSignIn> {
                auto signIn = std::make_unique<LoopbackGoogleSignIn>(ref.read(clockProvider));
                signIn->setBrowserOpener([this](const QUrl& url) { return m_browser.open(url); });
                return signIn;
            });
        useSignedInBiblePrefs(m_container);
    }
    ~TourSession() { ProviderContainer::setGlobal(nullptr); }

    bool signIn()
    {
        AuthNotifier& auth = m_container.read(authNotifierProvider);
        if (!QTest::qWaitFor([&] { return auth.state().initialized; }, 10000))
            return false;
        // With the installation secret the program signs in at start by itself.
        QTest::qWaitFor([&] { return auth.state().status != AuthStatus::loading; }, 10000);
        if (!auth.state().isAuthenticated())
            runTask(auth.signInWithGoogle());
        const bool settled
            = QTest::qWaitFor([&] { return auth.state().status != AuthStatus::loading; }, 10000);
        // The scenes that show a sign-in under way take the browser's way.
        QSettings().remove(QLatin1String(AppSettings::kInstallationSecretFileKey));
        if (!settled || !auth.state().isAuthenticated())
            say(QStringLiteral("sign-in failed: ") + auth.state().errorMessage.value_or("?"));
        return auth.state().isAuthenticated();
    }

    // Builds the scene in a fresh window of the width under the theme and photographs it.
    QImage shoot(const TourScene& scene, bool dark, int width)
    {
        AppThemeApplier::apply(*qApp, dark ? AppTheme::dark() : AppTheme::light());
        m_container.read(themeModeNotifierProvider)
            .applyRemote(dark ? ThemeMode::dark : ThemeMode::light);

        QWidget window;
        window.setWindowTitle(QStringLiteral("Orlinde"));
        window.resize(width, kHeight);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        TourStage stage {m_container, m_service, *m_clock, &window, dark, width};
        QWidget* root = scene.build(stage);
        if (!root)
            throw std::runtime_error("the scene built nothing");
        layout->addWidget(root);
        window.show();
        settle();
        if (scene.shown) {
            scene.shown(stage);
            settle();
        }
        if (window.size() != QSize(width, kHeight))
            throw std::runtime_error("the window would not take the tour's size");
        m_lastFaults = widthFaults(&window);
        return window.grab().toImage();
    }
    // What the last picture's page did wrong at its width (widthFaults).
    QStringList lastFaults() const { return m_lastFaults; }

    // The identity provider's sign-in page is a web page, not a widget: headless Chromium
    // photographs it (when installed) at a phone's width and the desktop's, in both themes. The
    // pages after a post (a refused password, the choice of one's own) are saved as they came
    // and photographed from the file: they carry their whole style within.
    int shootSignInPage(const QDir& out, int& failures)
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty()) {
            say(QStringLiteral("sign-in page: chromium is not installed; not photographed"));
            return 0;
        }
        QTemporaryDir saved;
        QUrl form = m_service.url(QStringLiteral("/oauth/authorize"));
        form.setQuery(QStringLiteral(
            "response_type=code&client_id=orlinde-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
            "45678%2F&state=tour&code_challenge_method=S256&"
            "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        service::NewAccount newcomer;
        newcomer.firstName = QStringLiteral("Miriam");
        newcomer.email = QStringLiteral("miriam@gracechapel.org");
        if (!m_service.localService().store().findUserByEmail(newcomer.email)) {
            const auto account = m_service.localService().store().createAccount(newcomer);
            m_service.setPassword(account.id, QStringLiteral("first-sunday-7"), true);
        }
        const QList<std::pair<QString, QUrl>> pages {{QStringLiteral("form"), form},
            {QStringLiteral("refused"),
                savedSignInPost(form, newcomer.email, QStringLiteral("a guess"), saved)},
            {QStringLiteral("choose-password"),
                savedSignInPost(form, newcomer.email, QStringLiteral("first-sunday-7"), saved)}};
        int written = 0;
        for (const auto& [state, page] : pages) {
            for (const bool dark : {false, true}) {
                for (const QSize size : {QSize(390, 844), QSize(1600, kHeight)}) {
                    const QString name
                        = QStringLiteral("sign-in-%1-%2-%3.png")
                              .arg(state, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                              .arg(size.width());
                    if (page.isValid() && photograph(page, dark, size, out.filePath(name))) {
                        ++written;
                        continue;
                    }
                    ++failures;
                    say(name + QStringLiteral(": chromium did not photograph the page"));
                }
            }
        }
        return written;
    }

private:
    // Signs in on the page with `email` and `password` and keeps the page that answers.
    QUrl savedSignInPost(const QUrl& form, const QString& email, const QString& password,
        const QTemporaryDir& folder)
    {
        QNetworkAccessManager browser;
        const HttpResult page = runTask(sendHttp(browser, "GET", form));
        static const QRegularExpression ticketField(
            QStringLiteral("name=\"ticket\" value=\"([^\"]+)\""));
        QUrlQuery fields;
        fields.addQueryItem(
            QStringLiteral("ticket"), ticketField.match(QString::fromUtf8(page.body)).captured(1));
        fields.addQueryItem(
            QStringLiteral("email"), QString::fromLatin1(QUrl::toPercentEncoding(email)));
        fields.addQueryItem(
            QStringLiteral("password"), QString::fromLatin1(QUrl::toPercentEncoding(password)));
        const HttpResult answer
            = runTask(sendHttp(browser, "POST", m_service.url(QStringLiteral("/oauth/authorize")),
                fields.toString(QUrl::FullyEncoded).toUtf8(),
                {{"Content-Type", "application/x-www-form-urlencoded"},
                    {"Origin", m_service.baseUrl().toLatin1()}}));
        QFile file(folder.filePath(QStringLiteral("page-%1.html").arg(answer.status)));
        if (answer.body.isEmpty() || !file.open(QIODevice::WriteOnly)
            || file.write(answer.body) != answer.body.size())
            return {};
        return QUrl::fromLocalFile(file.fileName());
    }

    bool photograph(const QUrl& page, bool dark, QSize size, const QString& path)
    {
        QFile::remove(path);
        QTemporaryDir profile;
        QStringList arguments {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"), QStringLiteral("--hide-scrollbars"),
            QStringLiteral("--no-first-run"), QStringLiteral("--disable-extensions"),
            QStringLiteral("--user-data-dir=") + profile.path(),
            QStringLiteral("--window-size=%1,%2").arg(size.width()).arg(size.height()),
            QStringLiteral("--screenshot=") + QFileInfo(path).absoluteFilePath()};
        if (dark)
            arguments << QStringLiteral("--force-dark-mode")
                      << QStringLiteral("--blink-settings=preferredColorScheme=0");
        arguments << page.toString(QUrl::FullyEncoded);
        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(QStandardPaths::findExecutable(QStringLiteral("chromium")), arguments);
        // The service answers on this thread: wait with the loop running.
        const bool ended = QTest::qWaitFor(
            [&browser] { return browser.state() == QProcess::NotRunning; }, 60000);
        if (!ended)
            browser.kill();
        const QImage picture(path);
        return ended && !picture.isNull() && !isBlank(picture);
    }

    static service::LocalServiceOptions serviceOptions()
    {
        service::LocalServiceOptions options;
        options.clock = [] { return QDateTime::fromMSecsSinceEpoch(kTourWallMs, Qt::UTC); };
        return withInstallationSecret(options);
    }

    LocalServiceFixture m_service;
    ProviderContainer m_container;
    FakeClock* m_clock = nullptr;
    TestBrowser m_browser;
    QStringList m_lastFaults;
};

} // namespace

int main(int argc, char** argv)
{
    prepareTestEnvironment();
    defaultHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QLatin1String(kTourVersion));
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui-tour"));
    if (!QDir().mkpath(out.path())) {
        say(QStringLiteral("cannot make the folder ") + out.path());
        return 1;
    }

    int failures = 0;
    int written = 0;
    QStringList widthFaults;
    try {
        TourSession session;
        if (!session.signIn()) {
            say(QStringLiteral("could not sign in to the in-process service"));
            return 1;
        }
        // ORLINDE_TOUR_ONLY=<page prefix> photographs only those pages (while working on them).
        const QString only = qEnvironmentVariable("ORLINDE_TOUR_ONLY");
        for (const TourScene& scene : tourScenes()) {
            if (!only.isEmpty() && !scene.page.startsWith(only))
                continue;
            for (const bool dark : {false, true}) {
                for (const int width : kWidths) {
                    if (!shotAt(scene, width))
                        continue;
                    const QString name
                        = QStringLiteral("%1-%2-%3-%4.png")
                              .arg(scene.page, scene.state,
                                  dark ? QStringLiteral("dark") : QStringLiteral("light"))
                              .arg(width);
                    try {
                        const QImage picture = session.shoot(scene, dark, width);
                        if (isBlank(picture))
                            throw std::runtime_error("the picture is blank");
                        if (!picture.save(out.filePath(name)))
                            throw std::runtime_error("the picture could not be written");
                        ++written;
                        for (const QString& fault : session.lastFaults()) {
                            widthFaults.append(name + QStringLiteral(": ") + fault);
                            ++failures;
                            say(widthFaults.last());
                        }
                    } catch (const std::exception& e) {
                        ++failures;
                        say(name + QStringLiteral(": ") + QString::fromUtf8(e.what()));
                    }
                }
            }
        }
        if (only.isEmpty() || QStringLiteral("sign-in").startsWith(only))
            written += session.shootSignInPage(out, failures);
    } catch (const std::exception& e) {
        say(QStringLiteral("the tour could not start: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    QFile faultList(out.filePath(QStringLiteral("width-faults.txt")));
    if (faultList.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        faultList.write((widthFaults.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    say(QStringLiteral("ui-tour: %1 pictures in %2, %3 failed, %4 width faults (width-faults.txt)")
            .arg(written)
            .arg(QDir(out).absolutePath())
            .arg(failures)
            .arg(widthFaults.size()));
    return failures == 0 && written > 0 ? 0 : 1;
}
