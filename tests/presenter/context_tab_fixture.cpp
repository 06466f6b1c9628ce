/*
 * Puts the panel alone in a window over a fake chapter library and a scripted HTTP service, and
 * gives tests short ways to load, type and wait. The constructor installs both fakes before a test
 * body runs. The script reads the fixture's maps when a request arrives, so tests may fill them up
 * to that moment. openPanel() has to come before the accessors and type(), which go through the
 * panel pointer.
 */
#include "context_tab_fixture.h"

#include "core/async/async.h"
#include "core/ui/orlinde_input.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/context_passage_search_input.h"
#include "features/presenter/widgets/context_reader_column.h"
#include "features/presenter/widgets/context_search_column.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

// The text names only the first verse, even for a range: Romans 8 from 28 to 30 gives "Romans 8:28
// text".
PassageMatch passageMatch(const QString& book, int chapter, int start, int end, int score)
{
    return PassageMatch {.book = book,
        .chapter = chapter,
        .verseStart = start,
        .verseEnd = end,
        .text = QStringLiteral("%1 %2:%3 text").arg(book).arg(chapter).arg(start),
        .score = score};
}

namespace {

// An empty list still gives a valid body with an empty array, so a query no test has scripted
// counts as no match and not as a failure.
QByteArray matchesBody(const QList<PassageMatch>& matches)
{
    QJsonArray array;
    for (const PassageMatch& match : matches)
        array.append(match.toJson());
    return QJsonDocument(QJsonObject {{QStringLiteral("matches"), array}}).toJson();
}

} // namespace

ContextTabTest::ContextTabTest()
{
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            auto source = std::make_unique<FakeChapterSource>();
            source->versionList = {bibleVersion(QStringLiteral("KJV"), BibleVersionSource::bundled),
                bibleVersion(QStringLiteral("WEB"), BibleVersionSource::cloud, 2)};
            // Keys read book, chapter, source and version, as in "John:3:bundled:KJV". Both
            // versions get the same verse text, so a test can tell them apart only by the version
            // recorded with a verse.
            for (const QString& version :
                {QStringLiteral("bundled:KJV"), QStringLiteral("cloud:WEB")}) {
                source->chapters.insert(
                    QStringLiteral("John:3:") + version, chapterText("John", 3, 36));
                source->chapters.insert(
                    QStringLiteral("Romans:1:") + version, chapterText("Romans", 1, 32));
                source->chapters.insert(
                    QStringLiteral("Romans:8:") + version, chapterText("Romans", 8, 39));
                source->chapters.insert(
                    QStringLiteral("Genesis:1:") + version, chapterText("Genesis", 1, 31));
            }
            return source;
        });
    server.setScript([this](const ScriptedHttpServer::Request& request) {
        // The path is decoded first, so a book name with a space matches its key as written:
        // "1%20John/3" becomes "1 John/3".
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
        if (path.startsWith(QStringLiteral("/api/v1/passage/lookup"))) {
            const QString q = parseObject(request.body).value("q").toString();
            const bool fts = path.endsWith(QStringLiteral("-fts"));
            return ScriptedHttpServer::reply(
                200, matchesBody((fts ? ftsMatches : serverMatches).value(q)));
        }
        // This prefix has to be tried before the shorter one below, which matches it too and would
        // look up "verses/John/3" as an entry number.
        if (path.startsWith(QStringLiteral("/api/v1/strongs/verses/"))) {
            const QString key = path.mid(QStringLiteral("/api/v1/strongs/verses/").size());
            if (!tags.contains(key))
                return ScriptedHttpServer::reply(404, R"({"message":"Not found"})");
            return ScriptedHttpServer::reply(200, tags.value(key));
        }
        if (path.startsWith(QStringLiteral("/api/v1/strongs/"))) {
            const QString id = path.mid(QStringLiteral("/api/v1/strongs/").size());
            // A scripted status wins over a body stored under the same number.
            if (entryStatus.contains(id))
                return ScriptedHttpServer::reply(
                    entryStatus.value(id), R"({"message":"scripted"})");
            if (!entries.contains(id))
                return ScriptedHttpServer::reply(404, R"({"message":"Not found"})");
            return ScriptedHttpServer::reply(200, entries.value(id));
        }
        // Other paths get the user record. A PUT echoes the settings it sent unless putAnswer
        // replaces the reply; another method returns the stored document, or leaves the
        // display_settings key out when there is none.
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
}

ContextTabTest::~ContextTabTest()
{
    // The panel goes while the container and the server it works with are still alive.
    closePanel();
}

ContextPanel& ContextTabTest::openPanel(int width, int height)
{
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(width, height);
    // The window is the parent and owns the panel, so the member pointer only borrows it.
    panel = new ContextPanel(container, false, window.get());
    layout->addWidget(panel);
    window->show();
    QApplication::setActiveWindow(window.get());
    // Focus checks need a window that is active and on screen. EXPECT is used because gtest's
    // fatal ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    return *panel;
}

void ContextTabTest::closePanel()
{
    // The borrowed pointers are cleared before the window takes its children down, so neither is
    // left dangling.
    panel = nullptr;
    page = nullptr;
    window.reset();
    QCoreApplication::processEvents();
}

FakeChapterSource& ContextTabTest::source()
{
    // The cast holds because the constructor's override creates a FakeChapterSource for this
    // provider.
    return static_cast<FakeChapterSource&>(container.read(verseChapterSourceProvider));
}

TestableVersesController& ContextTabTest::verses()
{
    return static_cast<TestableVersesController&>(container.read(versesControllerProvider));
}

void ContextTabTest::load(const QString& book, int chapter)
{
    bool done = false;
    // The values are passed as parameters, which are copied into the coroutine's frame. Captures
    // would live in the lambda object, which is gone at the end of this statement while the load
    // may still be suspended.
    launch([](TestableVersesController* c, QString book, int chapter,
               bool* done) -> QCoro::Task<void> {
        co_await c->loadChapter(book, chapter);
        *done = true;
    }(&verses(), book, chapter, &done));
    EXPECT_TRUE(waitFor([&] { return done; }));
    settle();
}

ContextPassageSearchInput& ContextTabTest::searchInput()
{
    return *panel->searchColumn()->input();
}

QLineEdit& ContextTabTest::field()
{
    return *searchInput().lineEdit();
}

VerseListView& ContextTabTest::list()
{
    return *panel->readerColumn()->list()->view();
}

void ContextTabTest::type(const QString& text)
{
    field().setFocus();
    // Keys arrive one at a time at the cursor, so the field reacts to each partial text on the
    // way, not just to the final one.
    QTest::keyClicks(&field(), text);
    settle();
}

void ContextTabTest::settle()
{
    // Handling one event can queue another, so a single turn would not be enough.
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

qsizetype ContextTabTest::requestsTo(const QByteArray& path) const
{
    return server.countPath(path);
}
