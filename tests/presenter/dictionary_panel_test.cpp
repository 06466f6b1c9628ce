/*
 * Drives the dictionary tab from the typed word to the cards. A test scripts the server's answers,
 * opens the panel and submits a word; the search held in the container asks four sources, and
 * their results come back as row statuses, skeletons, cards or a placeholder. The lookup is also
 * kept in the persistent store, which outlives a panel and a test, so the fixture clears it before
 * and after. The container outlives the panel too, which lets tests close and reopen the panel
 * over the same state. Clicks on cards are checked in the verses controller's preview and live
 * words.
 */
#include "core/providers/active_search_focus.h"
#include "core/services/persistent_store.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_editing_controller.h"
#include "features/dictionary/providers/dictionary_panel_prefs.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "features/presenter/widgets/dictionary_panel.h"
#include "presenter_test_fixture.h"
#include "staging_fixture.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

namespace {

using Status = DictionarySourceRow::Status;

// Builds the service's form of an answer, one object under "entry". The definitions all belong to
// a single noun meaning and are numbered from "meaning 1", so a count of 7 gives a card enough
// text for more than one page.
QByteArray serviceEntry(const QString& word, int definitions = 1)
{
    QJsonArray list;
    for (int i = 0; i < definitions; ++i)
        list.append(QJsonObject {{"definition", QStringLiteral("meaning %1").arg(i + 1)}});
    return QJsonDocument(
        QJsonObject {{"entry",
            QJsonObject {{"word", word},
                {"meanings",
                    QJsonArray {QJsonObject {{"partOfSpeech", "noun"}, {"definitions", list}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// The public source answers in another form: the top level is an array of entries, with no "entry"
// object around them.
QByteArray publicEntry(const QString& word)
{
    return QJsonDocument(
        QJsonArray {QJsonObject {{"word", word},
            {"meanings",
                QJsonArray {QJsonObject {{"partOfSpeech", "noun"},
                    {"definitions", QJsonArray {QJsonObject {{"definition", "favour"}}}}}}}}})
        .toJson(QJsonDocument::Compact);
}

// The Dictionary tab alone in a window over the scripted service: each of the four sources
// answers as `answers` says for its path (a stall when it has no answer).
class DictionaryPanelTest : public PresenterTest {
protected:
    // Sends the public source to the local server as well and drops any stored lookup, both before
    // a panel can open; otherwise a word left by an earlier test could come back.
    DictionaryPanelTest()
    {
        QSettings().setValue(
            QString::fromLatin1(DictionarySearch::kPublicApiUrlKey), server.baseUrl());
        container.read(persistentStoreProvider)
            .remove(QString::fromLatin1(DictionarySearch::kStoreKey));
        // Reads answers when a request arrives, so a test may set them any time before it submits.
        server.setScript([this](const ScriptedHttpServer::Request& request) {
            // The first prefix that matches wins. "/api/v1/define" is also the start of the
            // define-mw and define-webster paths, so it has to stand after them in the list.
            for (const auto& [prefix, answer] : answers) {
                if (request.path.startsWith(prefix))
                    return answer;
            }
            return ScriptedHttpServer::stall();
        });
    }
    // The panel closes before the stored lookup is removed, so nothing it does while closing can
    // follow the removal.
    ~DictionaryPanelTest() override
    {
        closePanel();
        container.read(persistentStoreProvider)
            .remove(QString::fromLatin1(DictionarySearch::kStoreKey));
    }

    void answerAll(const QString& word)
    {
        answers = {{"/api/v1/define-mw", ScriptedHttpServer::reply(200, serviceEntry(word))},
            {"/api/v1/define-webster", ScriptedHttpServer::reply(200, serviceEntry(word))},
            {"/api/v1/define", ScriptedHttpServer::reply(200, serviceEntry(word))},
            {"/api/v2/entries/en/", ScriptedHttpServer::reply(200, publicEntry(word))}};
    }
    // One prefix covers the three service paths here. A null entry with status 200 and a 404 are
    // the two forms of failure, and the panel has to treat them alike.
    void failAll()
    {
        answers = {{"/api/v1/define", ScriptedHttpServer::reply(200, R"({"entry":null})")},
            {"/api/v2/entries/en/", ScriptedHttpServer::reply(404, "{}")}};
    }

    // The layout has no margins, so the panel gets the full size asked for. The window is made
    // active because the tests type into the field and check its focus.
    DictionaryPanel& openPanel(int width = 1000, int height = 600)
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window->resize(width, height);
        panel = new DictionaryPanel(container, false, window.get());
        layout->addWidget(panel);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *panel;
    }
    // The window owns the panel and deletes it, so the borrowed pointer is cleared first. Calling
    // this with nothing open does no harm, which the destructor relies on.
    void closePanel()
    {
        panel = nullptr;
        window.reset();
        QCoreApplication::processEvents();
    }
    // Several rounds, because handling one event may post another that the next check depends on.
    void settle()
    {
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
    }
    // Goes through the real field and its Return key, so a panel must be open.
    void submit(const QString& text)
    {
        panel->controller()->setText(text);
        QTest::keyClick(panel->lineEdit(), Qt::Key_Return);
        settle();
    }
    // Waits until no source is loading any more.
    bool answered()
    {
        return waitUntil(
            [this] { return !container.read(dictionarySearchProvider).state().anyLoading(); });
    }
    // Counts by path, so requests that do not belong to the dictionary are left out; each match
    // adds 1.
    qsizetype dictionaryRequests() const
    {
        qsizetype n = 0;
        for (const auto& request : server.requests())
            n += request.path.startsWith("/api/v1/define") || request.path.startsWith("/api/v2/");
        return n;
    }
    const VersesState& versesState() { return container.read(versesControllerProvider).state(); }
    const DictionarySearchState& lookup()
    {
        return container.read(dictionarySearchProvider).state();
    }

    // A list of pairs and not a map, since the order decides which prefix is tried first.
    std::vector<std::pair<QByteArray, ScriptedHttpServer::Answer>> answers;
    // Null while no panel is open; owned by the window.
    DictionaryPanel* panel = nullptr;
};

TEST_F(DictionaryPanelTest, FirstStartIsIdle)
{
    DictionaryPanel& p = openPanel();
    EXPECT_TRUE(p.controller()->text().isEmpty());
    EXPECT_EQ(p.lineEdit()->placeholderText(), DictionaryPanel::kHint);
    EXPECT_TRUE(p.row(std::nullopt)->isSelected());
    EXPECT_EQ(p.row(std::nullopt)->status(), Status::none);
    EXPECT_EQ(p.placeholder(), DictionaryPanel::kIdlePlaceholder);
    // A query of nothing but spaces must neither send a request nor start a lookup.
    submit("   ");
    EXPECT_EQ(dictionaryRequests(), 0);
    EXPECT_TRUE(lookup().isEmpty());
}

TEST_F(DictionaryPanelTest, EnterAsksAllFourAndShowsTheirCards)
{
    answerAll("grace");
    DictionaryPanel& p = openPanel();
    submit("Grace");
    ASSERT_TRUE(answered());
    settle();
    EXPECT_EQ(dictionaryRequests(), 4);
    EXPECT_EQ(p.row(std::nullopt)->status(), Status::badge);
    EXPECT_EQ(p.row(std::nullopt)->badgeCount(), 4);
    for (DictionarySource source : kDictionarySources)
        EXPECT_EQ(p.row(source)->status(), Status::loaded);
    ASSERT_EQ(p.shownCards().size(), 4);
    // Cards keep a fixed order of sources, whichever answer arrives first; the one at index 2 is
    // checked by name.
    EXPECT_EQ(p.shownCards()[2]->entry().source, "Dictionary API");
    EXPECT_TRUE(p.placeholder().isEmpty());

    // The shown word again, in any case, is not fetched again while a source is loaded.
    submit("GRACE");
    EXPECT_EQ(dictionaryRequests(), 4);
}

TEST_F(DictionaryPanelTest, LoadingSourcesShowSkeletonsAndTheSpinner)
{
    // The other two paths match neither prefix and stall, which holds their sources in the loading
    // state for as long as the test needs.
    answers = {{"/api/v1/define-mw", ScriptedHttpServer::reply(200, serviceEntry("grace"))},
        {"/api/v1/define-webster", ScriptedHttpServer::reply(200, serviceEntry("grace"))}};
    DictionaryPanel& p = openPanel();
    submit("grace");
    // Waits for two loaded sources and not for answered(), which would never come true while the
    // other two stall.
    ASSERT_TRUE(waitUntil([this] { return lookup().loadedCount() == 2; }));
    settle();
    EXPECT_EQ(p.row(std::nullopt)->status(), Status::spinner);
    EXPECT_EQ(p.shownSkeletons(),
        (QList<DictionarySource> {DictionarySource::aiSearch, DictionarySource::dictionary}));
    EXPECT_EQ(p.shownCards().size(), 2);
}

TEST_F(DictionaryPanelTest, AllFailedShowsAmberDotsAndOnlyTheFinalPlaceholder)
{
    failAll();
    DictionaryPanel& p = openPanel();
    submit("qzx");
    ASSERT_TRUE(answered());
    settle();
    for (DictionarySource source : kDictionarySources)
        EXPECT_EQ(p.row(source)->status(), Status::failed);
    EXPECT_EQ(p.row(std::nullopt)->status(), Status::none);
    EXPECT_TRUE(p.shownCards().isEmpty());
    EXPECT_TRUE(p.shownSkeletons().isEmpty());
    EXPECT_EQ(p.placeholder(), DictionaryPanel::kNothingPlaceholder);

    // All failed: the same word asks all four again.
    submit("qzx");
    ASSERT_TRUE(answered());
    // Four requests from the first submit and four from the second.
    EXPECT_EQ(dictionaryRequests(), 8);
}

TEST_F(DictionaryPanelTest, AFilterOnAFailedSourceShowsNothing)
{
    // The define-webster path has no line of its own and falls to "/api/v1/define", so it fails
    // too and a single source is left with a card.
    answers = {{"/api/v1/define-mw", ScriptedHttpServer::reply(200, serviceEntry("grace"))},
        {"/api/v1/define", ScriptedHttpServer::reply(200, R"({"entry":null})")},
        {"/api/v2/entries/en/", ScriptedHttpServer::reply(404, "{}")}};
    DictionaryPanel& p = openPanel();
    submit("grace");
    ASSERT_TRUE(answered());
    // The filter shows this source alone. Its failure leaves the column blank, without even the
    // placeholder used when every source has failed.
    QTest::mouseClick(p.row(DictionarySource::aiSearch), Qt::LeftButton);
    settle();
    EXPECT_TRUE(p.row(DictionarySource::aiSearch)->isSelected());
    EXPECT_FALSE(p.row(std::nullopt)->isSelected());
    EXPECT_TRUE(p.shownCards().isEmpty());
    EXPECT_TRUE(p.placeholder().isEmpty());
    QTest::mouseClick(p.row(DictionarySource::merriamWebster), Qt::LeftButton);
    settle();
    EXPECT_EQ(p.shownCards().size(), 1);
    QTest::mouseClick(p.row(std::nullopt), Qt::LeftButton);
}

TEST_F(DictionaryPanelTest, TheGripClampsAndSavesOnceAtRelease)
{
    DictionaryPanel& p = openPanel(1008, 500); // W = 1000
    int saves = 0;
    // Counts changes of the stored split. A drag passes through two offsets but may change the
    // split once, at release.
    QObject::connect(&container.read(dictionarySplitProvider), &NotifierBase::stateChanged,
        [&saves] { ++saves; });
    EXPECT_EQ(p.searchColumn()->width(), 300);
    // Both drags run well past a limit. At W = 1000 the split stops at 0.18, which is 180 px, and
    // then at 0.5, which is 500 px.
    drag(p.grip(), {-100, -400});
    EXPECT_EQ(saves, 1);
    EXPECT_DOUBLE_EQ(container.read(dictionarySplitProvider).state(), 0.18);
    EXPECT_EQ(p.searchColumn()->width(), 180);
    drag(p.grip(), {300, 400});
    EXPECT_DOUBLE_EQ(container.read(dictionarySplitProvider).state(), 0.5);
    EXPECT_EQ(p.searchColumn()->width(), 500);
    EXPECT_EQ(saves, 2);

    // A narrow tab: never below 120 px, always 200 px for the cards.
    window->resize(408, 500); // W = 400
    settle();
    // Half of 400 is 200, which leaves the cards exactly their 200 px.
    EXPECT_EQ(p.searchColumn()->width(), 200);
    EXPECT_EQ(p.cardsColumn()->width(), 200);
    // 0.18 of 400 would be 72 px, so the lower limit of 120 px takes over.
    container.read(dictionarySplitProvider).set(0.18);
    settle();
    EXPECT_EQ(p.searchColumn()->width(), 120);
}

TEST_F(DictionaryPanelTest, TheFindShortcutClearsAndFocusesWithoutHint)
{
    answerAll("grace");
    DictionaryPanel& p = openPanel();
    submit("grace");
    ASSERT_TRUE(answered());
    settle();
    const ActiveSearchMap searches = container.read(activeSearchFocusProvider).state();
    ASSERT_TRUE(searches.contains(BottomTab::dictionary));
    // Calls what the panel registered for its tab. Besides moving the focus, it empties the field,
    // the lookup and the stored copy, and it hides the hint until the first character is typed.
    searches.at(BottomTab::dictionary).focus();
    settle();
    EXPECT_TRUE(p.controller()->text().isEmpty());
    EXPECT_TRUE(lookup().isEmpty());
    EXPECT_FALSE(container.read(persistentStoreProvider)
                     .readJson(QString::fromLatin1(DictionarySearch::kStoreKey)));
    EXPECT_TRUE(p.focusNode()->hasFocus());
    EXPECT_TRUE(p.freshSearch());
    EXPECT_TRUE(p.lineEdit()->placeholderText().isEmpty());
    EXPECT_EQ(p.placeholder(), DictionaryPanel::kIdlePlaceholder);
    QTest::keyClicks(p.lineEdit(), "m");
    EXPECT_FALSE(p.freshSearch());
    EXPECT_EQ(p.lineEdit()->placeholderText(), DictionaryPanel::kHint);

    closePanel();
    // Closing the panel has to take its entry out again, or the shortcut would reach a deleted
    // panel.
    EXPECT_FALSE(container.read(activeSearchFocusProvider).state().contains(BottomTab::dictionary));
}

TEST_F(DictionaryPanelTest, ARestartBringsBackTheWordAndItsCards)
{
    answerAll("grace");
    openPanel();
    submit("grace");
    ASSERT_TRUE(answered());
    closePanel();

    // A new run: the holder starts empty and takes the stored lookup.
    container.invalidate(dictionarySearchProvider);
    // The first read after the reset is still empty; the stored lookup is in place after the
    // events have run, so settle must come before the panel opens.
    EXPECT_TRUE(lookup().isEmpty());
    settle();
    DictionaryPanel& p = openPanel();
    EXPECT_EQ(p.controller()->text(), "grace");
    EXPECT_TRUE(p.querySeeded());
    EXPECT_EQ(p.shownCards().size(), 4);
}

TEST_F(DictionaryPanelTest, AnAnswerAfterThePanelClosedIsDropped)
{
    DictionaryPanel& p = openPanel();
    submit("grace");
    // No answers are scripted, so all four requests stall. They must have reached the server
    // before the panel closes, or there would be nothing left to arrive late.
    ASSERT_TRUE(server.waitForRequests(4));
    (void)p;
    closePanel();
    for (int i = 0; i < 4; ++i)
        server.respond(i, 200, serviceEntry("grace"));
    waitUntil([this] { return server.answeredCount() == 4; }, 2000);
    settle();
    // Still loading means that the late answers were recorded neither as loaded nor as failed.
    for (DictionarySource source : kDictionarySources)
        EXPECT_TRUE(std::holds_alternative<DictionaryLookupLoading>(lookup().resultFor(source)));
}

TEST_F(DictionaryPanelTest, WordCardsStageTurnPagesAndPresent)
{
    // Two sources answer with seven definitions and two fail, which gives exactly two cards for
    // the same word, the first with at least two pages.
    answers = {{"/api/v1/define-mw", ScriptedHttpServer::reply(200, serviceEntry("grace", 7))},
        {"/api/v1/define-webster", ScriptedHttpServer::reply(200, R"({"entry":null})")},
        {"/api/v1/define", ScriptedHttpServer::reply(200, serviceEntry("grace", 7))},
        {"/api/v2/entries/en/", ScriptedHttpServer::reply(404, "{}")}};
    DictionaryPanel& p = openPanel();
    submit("grace");
    ASSERT_TRUE(answered());
    settle();
    ASSERT_EQ(p.shownCards().size(), 2);
    DictionaryWordCard* first = p.shownCards()[0];
    DictionaryWordCard* second = p.shownCards()[1];
    ASSERT_GE(first->pageCount(), 2);

    // Not staged: the card turns its own page.
    first->setPage(1);
    EXPECT_EQ(first->shownPage(), 1);
    EXPECT_FALSE(versesState().previewWord);

    // The card was turned to page 1 before this click, and staging has to carry that page into the
    // preview instead of starting at 0.
    QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    settle();
    ASSERT_TRUE(versesState().previewWord);
    EXPECT_EQ(versesState().previewWord->source, "WordNet 1");
    EXPECT_EQ(versesState().previewWordPage, 1);
    EXPECT_TRUE(first->isStaged());
    EXPECT_TRUE(first->findChild<QWidget*>("wordCardActions"));
    EXPECT_FALSE(second->isStaged());

    // Staged: the pager turns the preview's page.
    first->setPage(0);
    // The new page must reach the controller's state and come back to the card, so both are
    // checked.
    settle();
    EXPECT_EQ(versesState().previewWordPage, 0);
    EXPECT_EQ(first->shownPage(), 0);

    // The same word of another source takes the staging over.
    QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    settle();
    // Both cards say "grace", so the word alone cannot tell which is staged; the source has to
    // match as well.
    EXPECT_EQ(versesState().previewWord->source, "WordNet 2");
    EXPECT_FALSE(first->isStaged());
    EXPECT_TRUE(second->isStaged());

    QTest::mouseDClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    settle();
    ASSERT_TRUE(versesState().liveWord);
    EXPECT_EQ(versesState().liveWord->source, "WordNet 2");
}

} // namespace

// The compact card shows every example of a meaning, at most eight synonyms and antonyms under
// headings of their own, and names the page even when there is only one.
TEST_F(DictionaryPanelTest, TheCompactCardShowsAMeaningsExtrasAndItsOnePage)
{
    WordMeaning meaning {.partOfSpeech = "noun", .definitions = {{.definition = "favour"}}};
    for (int i = 1; i <= 5; ++i)
        meaning.examples.append(QStringLiteral("example %1").arg(i));
    // Twelve synonyms go past the limit of eight, while the five examples above must all appear.
    for (int i = 1; i <= 12; ++i)
        meaning.synonyms.append(QStringLiteral("syn%1").arg(i));
    meaning.antonyms = {"disfavour"};
    WordEntry entry {.word = "grace", .meanings = {meaning}, .source = "WordNet 2"};

    const QString html = DictionaryWordCard::pageHtml(entry, 0, 0xFF000000, 0xFF777777, 0xFF0369A1);
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(html.contains(QStringLiteral("\"example %1\"").arg(i))) << i;
    EXPECT_TRUE(html.contains("<b>Synonyms</b>"));
    // The "<" right after syn8 shows that the list ends there, with no comma and no ninth word.
    EXPECT_TRUE(html.contains("syn1, syn2, syn3, syn4, syn5, syn6, syn7, syn8<"));
    EXPECT_FALSE(html.contains("syn9"));
    EXPECT_TRUE(html.contains("<b>Antonyms</b>"));

    // Stands on its own without a panel or a window, and is destroyed at the end of the test.
    DictionaryWordCard card(container, false);
    card.setEntry(entry);
    auto* indicator = card.findChild<QLabel*>("wordPageIndicator");
    ASSERT_TRUE(indicator);
    EXPECT_EQ(indicator->text(), "Page 1 / 1");
    EXPECT_EQ(card.findChild<ElidedLabel*>("wordCardSource")->text(), "WordNet 2");
}
