/*
 * Checks a card list that places its cards from measured heights and builds them only near the
 * viewport. Both tests put the list in a shown scroll area and learn which cards exist from
 * cardAt, which gives null for one not built. The first uses a very tall window, so that real
 * geometry can be held against the measured one; the second uses a short window, scrolls to the
 * end and back, and watches which cards appear and stay.
 */
#include "features/studio/widgets/studio_cards.h"
#include "features/studio/widgets/studio_controls.h"
#include "support/fake_clock_provider.h"
#include "ui/ui_test_support.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The phrase repeats 1 + i % 7 times, so heights vary: item 0 has it once, item 6 seven times,
// item 7 once again. Equal counts give equal texts, so a test can call this again for its expected
// value.
QStringList manyTexts(int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts.append(QStringLiteral("Quote %1: %2")
                         .arg(i)
                         .arg(QStringLiteral("grace upon grace ").repeated(1 + i % 7)));
    return texts;
}

// The list as the quotes column holds it: in a resizable scroll area, under its disclaimer.
struct Column {
    explicit Column(QStringList texts, int width = 420, int height = 500)
    {
        window.resize(width, height);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        auto* host = new QWidget;
        auto* column = new QVBoxLayout(host);
        column->setContentsMargins(16, 16, 16, 16);
        list = new StudioItemList(std::move(texts), false,
            new StudioDisclaimer(false, QStringLiteral("Review each one.")), host);
        column->addWidget(list);
        // Takes the height left over, so a list shorter than the viewport is not stretched past
        // its own height.
        column->addStretch(1);
        scroll->setWidget(host);
        layout->addWidget(scroll);
        window.show();
        QCoreApplication::processEvents();
    }
    QList<int> built() const
    {
        QList<int> indexes;
        for (int i = 0; i < list->count(); ++i) {
            if (list->cardAt(i))
                indexes.append(i);
        }
        return indexes;
    }

    QWidget window;
    // Both pointers belong to the widget tree under window and die with it.
    QScrollArea* scroll;
    StudioItemList* list;
};

TEST(StudioItemList, MeasuredPlacesMatchTheCardsAsBuilt)
{
    // Each text strains the measuring in its own way: none at all, 160 letters with no space to
    // break at, joined emoji, right-to-left script, hard line breaks and many wrapped lines.
    const QStringList texts {QString(), QStringLiteral("Short."),
        QStringLiteral("Supercalifragilistic").repeated(8),
        QStringLiteral("Grace 🙏🏽 upon grace, ✝️ for all who believe. ").repeated(5),
        QStringLiteral("النعمة ليست مكافأة للمنتهين بل هي عطية للمبتدئين ").repeated(4),
        QStringLiteral("First line\nsecond line\n\nafter a blank line"),
        QStringLiteral("word ").repeated(400)};
    for (const int width : {260, 420, 599, 900}) {
        Column column(texts, width, 4000);
        const int listWidth = column.list->width();
        // The loop below uses cardAt without a null check, so every card has to exist first.
        ASSERT_EQ(column.built().size(), texts.size()) << width;
        int bottom = 0;
        for (int i = 0; i < texts.size(); ++i) {
            StudioItemCard* card = column.list->cardAt(i);
            EXPECT_EQ(card->geometry(), column.list->itemRect(i)) << width << " " << i;
            EXPECT_EQ(card->hasHeightForWidth() ? card->heightForWidth(listWidth)
                                                : card->sizeHint().height(),
                card->height())
                << width << " " << i;
            // Measured without building, as the list does for the cards out of view.
            QLabel* measure = StudioItemCard::makeTextLabel({}, false, &column.window);
            EXPECT_EQ(StudioItemCard::heightFor(measure, texts[i], listWidth), card->height())
                << width << " " << i;
            delete measure;
            EXPECT_EQ(card->textLabel()->text(), texts[i]);
            bottom = card->geometry().bottom();
        }
        // QRect::bottom() is the last row inside: a card at 100 with height 50 ends at 149, hence
        // the + 1. One gap follows the last card.
        EXPECT_EQ(column.list->heightForWidth(listWidth), bottom + 1 + StudioItemList::kGap);
    }
}

TEST(StudioItemList, CardsAreBuiltAsTheyComeNearTheViewportAndKeptAfterwards)
{
    GlobalFakeClock clock;
    QStringList copied;
    StudioClipboard::setWriter([&](const QString& text) {
        copied.append(text);
        return true;
    });
    Column column(manyTexts(200));
    const QList<int> first = column.built();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first.first(), 0);
    EXPECT_LT(first.size(), 20);
    for (const int index : first) // everything in view and a margin below it
        EXPECT_LT(column.list->itemRect(index).top(),
            column.scroll->viewport()->height() + StudioItemList::kOverscan);

    // The scroll range covers every card, built or not.
    QScrollBar* bar = column.scroll->verticalScrollBar();
    // The 32 is the host's margin of 16 px above and below the list.
    EXPECT_EQ(bar->maximum() + column.scroll->viewport()->height(),
        column.list->heightForWidth(column.list->width()) + 32);
    bar->setValue(bar->maximum());
    // No events run after the scroll, so the card has to be built within setValue itself.
    StudioItemCard* last = column.list->cardAt(199);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisible());
    // Cards jumped over on the way stay unbuilt.
    EXPECT_EQ(column.list->cardAt(100), nullptr);

    clickAt(last->copyButton());
    EXPECT_EQ(copied, QStringList {manyTexts(200).last()});
    EXPECT_TRUE(last->isCopied());
    bar->setValue(0);
    EXPECT_EQ(column.list->cardAt(199), last);
    EXPECT_TRUE(last->isCopied());
    // The writer refers to the local list, so it is taken out before that list goes.
    StudioClipboard::setWriter({});
}

} // namespace
