/*
 * Checks the deck on two levels: deckRowOf, a plain function from a deck item and the preview
 * slots to a row, and the panel inside the opened console page. The panel tests write a deck
 * straight into the verses controller, let events run so that the list follows, then click at
 * points worked out from the row geometry. What a click did is read back from the controller, the
 * clipboard or the copied verse provider. Taps and animations depend on time, so a test has to
 * move the clock on before it looks at their result.
 */
#include "core/providers/copied_verse_provider.h"
#include "core/ui/small_components.h"
#include "features/presenter/models/deck_list_model.h"
#include "features/presenter/models/deck_rows.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/widgets/deck_panel.h"
#include "presenter_samples.h"
#include "presenter_test_fixture.h"
#include "staging_fixture.h"
#include "support/planted_stage.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QVariantAnimation>

namespace {

// Differs only in verse and end: ref(16) is John 3:16 with no end, ref(16, 17) the range from 16
// to 17.
VerseRef ref(int verse, std::optional<int> end = std::nullopt)
{
    return verseRef(QStringLiteral("John"), 3, verse, end);
}

// Starts from empty slots and lets the callback fill the one under test, so that a preview can be
// written inline in the table of cases.
StageSlots previewing(const std::function<void(StageSlots&)>& stage)
{
    StageSlots preview;
    stage(preview);
    return preview;
}

} // namespace

// A row is active when its item matches the preview slot of its own kind. Verses match by their
// range, so 16 equals 16 to 16 but 16 to 17 does not equal 16; words ignore case; Strong's entries
// also need the same verse and the same English word, where a missing word matches only a missing
// word.
TEST(DeckRows, EachKindIsActiveExactlyWhenPreviewShowsIt)
{
    const WordEntry grace = wordEntry("Grace", {"", "favour"});
    const auto strongs = [](std::optional<QString> english) {
        return DeckStrongs {strongsEntry("G26"), strongsTag("G26", "John 3:16", english), 0};
    };
    // Uses the same G26 entry as the deck item, which leaves the verse and the English word as the
    // only things that can make the two differ.
    const auto previewStrongs = [](const QString& verse, std::optional<QString> english) {
        return previewing([&](StageSlots& s) {
            s.strongs = StagedStrongs {strongsEntry("G26"), strongsTag("G26", verse, english)};
        });
    };
    const struct {
        const char* name;
        DeckItem item;
        StageSlots preview;
        bool active;
    } cases[] = {
        {"the same verse", DeckVerse {ref(16)},
            previewing([](StageSlots& s) { s.verse = ref(16); }), true},
        {"a verse and the same verse as a one-verse range", DeckVerse {ref(16)},
            previewing([](StageSlots& s) { s.verse = ref(16, 16); }), true},
        {"another end verse", DeckVerse {ref(16, 17)},
            previewing([](StageSlots& s) { s.verse = ref(16); }), false},
        {"a word differing only in case", DeckWord {grace},
            previewing([](StageSlots& s) { s.word = wordEntry("grace"); }), true},
        {"another word", DeckWord {grace},
            previewing([](StageSlots& s) { s.word = wordEntry("grant"); }), false},
        {"a tag without an English word, the preview's neither", strongs(std::nullopt),
            previewStrongs("John 3:16", std::nullopt), true},
        {"a tag without an English word, the preview's with one", strongs(std::nullopt),
            previewStrongs("John 3:16", "love"), false},
        {"the same entry from another verse", strongs("love"), previewStrongs("John 3:17", "love"),
            false},
    };
    // The trace names the failing case, and EXPECT rather than ASSERT lets the remaining cases run
    // after a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deckRowOf(c.item, c.preview).active, c.active);
    }
}

TEST(DeckRows, TitlesSubtitlesAndWhatACopyTakes)
{
    const DeckRow verse = deckRowOf(DeckVerse {verseRef("John", 3, 16, std::nullopt,
                                        "God so loved the world, that he gave his only "
                                        "[begotten] Son",
                                        "KJV")},
        {});
    EXPECT_EQ(verse.title, "John 3:16 (KJV)");
    EXPECT_EQ(verse.copyText,
        "John 3:16 (KJV) — God so loved the world, that he gave his only [begotten] Son");
    // Ends the test if there is no copied verse, because the checks below dereference it.
    ASSERT_TRUE(verse.copiedVerse);
    // Only the brackets go from the clipboard text, the word inside them stays; the row's own
    // copyText and the copied verse's text both keep [begotten].
    EXPECT_EQ(verse.copiedVerse->clipText,
        "John 3:16 (KJV) — God so loved the world, that he gave his only begotten Son");
    EXPECT_EQ(
        verse.copiedVerse->text, "God so loved the world, that he gave his only [begotten] Son");

    // A word whose single definition is empty must still give a row, with an empty subtitle, and a
    // word never counts as a copied verse here.
    const DeckRow bare = deckRowOf(DeckWord {wordEntry("selah", {""})}, {});
    EXPECT_EQ(bare.subtitle, "");
    EXPECT_FALSE(bare.copiedVerse);

    const DeckRow tagged = deckRowOf(
        DeckStrongs {strongsEntry("G26"), strongsTag("G26", "John 3:16", "love"), 0}, {});
    EXPECT_EQ(tagged.title, "G26 · agape");
    EXPECT_EQ(tagged.subtitle, "John 3:16 · love");
    EXPECT_EQ(tagged.copyText, "G26 agape\nlove, goodwill");
    // With no English word in the tag, the subtitle falls back from "John 3:16 · love" to the
    // definition of the entry.
    const DeckRow untagged = deckRowOf(
        DeckStrongs {strongsEntry("G26"), strongsTag("G26", "John 3:16", std::nullopt), 0}, {});
    EXPECT_EQ(untagged.subtitle, "love, goodwill");
}

class DeckPanelTest : public PresenterTest {
protected:
    // The panel exists only once the page is open, so the order matters. A failed sign-in is fatal
    // here, and GoogleTest then skips the test body, which would otherwise use a null panel.
    void SetUp() override
    {
        ASSERT_TRUE(signIn(QJsonObject {}));
        openPage();
        panel = console().canvas()->rightGroup()->deck();
    }
    // The cast is unchecked: it holds only while the container supplies a TestableVersesController
    // for this provider.
    TestableVersesController& verses()
    {
        return static_cast<TestableVersesController&>(container.read(versesControllerProvider));
    }
    // Replaces the deck in the state and keeps the other fields, without going through the
    // controller's own ways of adding and removing. The panel is up to date once the events have
    // run.
    void setDeck(QList<DeckItem> deck)
    {
        verses().setState(verses().state().copyWith({.deck = std::move(deck)}));
        QCoreApplication::processEvents();
    }
    // Events run first, so that a scroll caused by the new deck has begun before time moves; the
    // extra 50 ms carries it past its end.
    void settle()
    {
        QCoreApplication::processEvents();
        advance(DeckListView::kScrollMs + 50);
    }

    // Borrowed from the console page and set in SetUp; the fixture does not delete it.
    DeckPanel* panel = nullptr;
};

TEST_F(DeckPanelTest, AnEmptyDeckShowsItsHintAndADisabledBroom)
{
    EXPECT_FALSE(panel->list());
    EXPECT_TRUE(panel->placeholder()->isVisible());
    auto* broom = static_cast<FlashIconAction*>(panel->clearAction());
    EXPECT_FALSE(broom->isEnabledAction());
    setDeck({DeckVerse {ref(1)}});
    // Fetched again after the deck changed, so that the test does not rely on the earlier button
    // still being the one on show.
    broom = static_cast<FlashIconAction*>(panel->clearAction());
    EXPECT_TRUE(broom->isEnabledAction());
    QTest::mouseClick(broom, Qt::LeftButton);
    EXPECT_TRUE(verses().state().deck.isEmpty());
    EXPECT_FALSE(panel->list());
}

TEST_F(DeckPanelTest, AddingScrollsToTheEndAndRemovingDoesNot)
{
    QList<DeckItem> deck;
    for (int i = 1; i <= 12; ++i)
        deck.append(DeckVerse {ref(i)});
    setDeck(deck);
    settle();
    QScrollBar* bar = panel->list()->verticalScrollBar();
    // The twelve rows must overflow the view. With a maximum of 0 the bar could not move, and the
    // check for the end would pass without any scrolling.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);

    deck.append(DeckVerse {ref(13)});
    setDeck(deck);
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());

    // A position away from the top, so that a jump would show. Removing index 3 takes out John 3:4
    // and has to leave the bar at 40.
    bar->setValue(40);
    deck.removeAt(3);
    setDeck(deck);
    settle();
    EXPECT_EQ(bar->value(), 40);
}

TEST_F(DeckPanelTest, ATapPreviewsADoubleTapPresentsAndTheRowButtonsAct)
{
    setDeck({DeckVerse {ref(16)}, DeckVerse {ref(16)}, DeckWord {wordEntry("grace")}});
    DeckListView* list = panel->list();
    ASSERT_TRUE(list);
    // Gives a point 60 px right of and 30 px below the row's top left corner, on the card and off
    // its buttons. It is worked out anew at each call from the current layout.
    const auto centre = [&](int row) {
        return list->visualRect(list->model()->index(row, 0)).topLeft() + QPoint(60, 30);
    };

    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre(2));
    EXPECT_FALSE(verses().previewWord()) << "a tap waits out the double-tap time";
    clock.advance(DeckListView::kDoubleTapMs);
    ASSERT_TRUE(verses().previewWord());
    EXPECT_FALSE(verses().liveWord());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre(0));
    clock.advance(DeckListView::kDoubleTapMs);
    // The word above is there as soon as the clock has moved, while the verse is waited for before
    // the rows are compared.
    ASSERT_TRUE(waitFor([&] { return verses().previewVerse().has_value(); }));
    QCoreApplication::processEvents();
    // Both rows of the same verse are active, each with its own buttons.
    const DeckListModel* model = panel->model();
    EXPECT_TRUE(model->row(0).active);
    EXPECT_TRUE(model->row(1).active);
    EXPECT_FALSE(model->row(2).active);

    const QRect second = list->visualRect(list->model()->index(1, 0));
    const QPoint live
        = DeckRowDelegate::buttonRect(second, DeckRowDelegate::Zone::sendToLive).center();
    EXPECT_EQ(list->hit(live), std::make_pair(1, DeckRowDelegate::Zone::sendToLive));
    // buttonRect gives a place for the copy button even on an inactive row, but hit reports the
    // card there, so a click at that point counts as one on the card.
    const QRect third = list->visualRect(list->model()->index(2, 0));
    const QPoint inactiveCopy
        = DeckRowDelegate::buttonRect(third, DeckRowDelegate::Zone::copy).center();
    EXPECT_EQ(list->hit(inactiveCopy).second, DeckRowDelegate::Zone::card);

    // Copy of a verse row: the text without brackets, recorded as the copied verse.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
        DeckRowDelegate::buttonRect(second, DeckRowDelegate::Zone::copy).center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "John 3:16 — For God so loved");
    ASSERT_TRUE(container.read(copiedVerseProvider).state());

    // A double tap presents the word and counts as no tap.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, centre(2));
    EXPECT_TRUE(verses().liveWord());
    clock.advance(DeckListView::kDoubleTapMs);

    // Two rows hold the same verse, and removing row 0 must take out just that one: the deck goes
    // from 3 items to 2.
    const QPoint remove = DeckRowDelegate::buttonRect(
        list->visualRect(list->model()->index(0, 0)), DeckRowDelegate::Zone::remove)
                              .center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, remove);
    EXPECT_EQ(verses().state().deck.size(), 2);
}

TEST_F(DeckPanelTest, CopyingAWordRowLeavesTheCopiedVerseAsItWas)
{
    const WordEntry grace = wordEntry("grace", {"unmerited favour"});
    setDeck({DeckWord {grace}});
    // Makes the row active first, since an inactive row offers no copy button to click.
    verses().sendWordToPreview(grace);
    QCoreApplication::processEvents();
    DeckListView* list = panel->list();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
        DeckRowDelegate::buttonRect(row, DeckRowDelegate::Zone::copy).center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), grace.asPlainText());
    EXPECT_FALSE(container.read(copiedVerseProvider).state());
}

// The row that preview shows changes colour over a fifth of a second, through the colours in
// between, and the row that stops being active fades back the same way.
TEST_F(DeckPanelTest, ARowFadesIntoAndOutOfItsActiveColours)
{
    setDeck({DeckVerse {ref(16)}, DeckWord {wordEntry("grace")}});
    settle();
    DeckListView* list = panel->list();
    ASSERT_TRUE(list);
    const QRect card = DeckRowDelegate::cardRect(list->visualRect(list->model()->index(1, 0)));
    // Three pixels inside the left edge at half height, a spot meant to show the card's background
    // and no text.
    const QPoint plain(card.left() + 3, card.center().y());
    const auto colour = [&] { return list->viewport()->grab().toImage().pixel(plain); };
    const QRgb inactive = colour();

    verses().sendWordToPreview(wordEntry("grace"), 0);
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->model()->row(1).active);
    EXPECT_EQ(list->activeFade()->state(), QAbstractAnimation::Running);
    // The fade is already running but no time has passed, so its first frame must still have the
    // old colour; a jump at the start would fail here.
    EXPECT_EQ(colour(), inactive);
    advance(DeckListView::kActiveFadeMs / 2);
    const QRgb between = colour();
    advance(2 * DeckListView::kActiveFadeMs);
    EXPECT_EQ(list->activeFade()->state(), QAbstractAnimation::Stopped);
    const QRgb active = colour();
    EXPECT_NE(active, inactive);
    EXPECT_NE(between, inactive);
    EXPECT_NE(between, active);

    // Empties the preview's word slot directly and leaves the deck alone, so the change of colour
    // can come only from the row no longer being active.
    plantStage(container, [](StageState& s) { s.preview.word.reset(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(list->activeFade()->state(), QAbstractAnimation::Running);
    advance(2 * DeckListView::kActiveFadeMs);
    EXPECT_EQ(list->activeFade()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(colour(), inactive);
}
