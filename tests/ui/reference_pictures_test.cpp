/*
 * Draws small groups of components into one picture and compares it with a stored reference
 * through matchesReference. The tests build widgets, line them up in a strip, render the strip and
 * name the reference to compare with. The panel test also reads single pixels, because the
 * tolerant comparison would let a slightly wrong fill colour through.
 */
#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"
#include "core/ui/panel_card.h"
#include "core/ui/small_components.h"
#include "pixel_compare.h"
#include "ui_test_support.h"

#include <QHBoxLayout>
#include <gtest/gtest.h>

// Small pictures of the components whose look is their behaviour. No text is drawn, so the
// pictures do not depend on the machine's font rendering.

using namespace AppColors;

namespace {

// Lays widgets out in a row with 4 px gaps on a plain background.
QImage row(std::initializer_list<QWidget*> widgets, QRgb background = white)
{
    // The layout makes the strip the parent of the widgets, so those passed in are deleted with it
    // on return. Callers hand over fresh widgets and must not use them afterwards.
    QWidget strip;
    auto* layout = new QHBoxLayout(&strip);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    // The strip is never shown, so it has to be given its size here: renderWidget makes the image
    // as large as the widget.
    strip.adjustSize();
    return renderWidget(&strip, QColor::fromRgba(background));
}

} // namespace

TEST(ReferencePictures, IconTint)
{
    const QString check = QStringLiteral("assets/images/icons/mingcute--check-fill.svg");
    const QString mic = QStringLiteral("assets/images/icons/mingcute--mic-fill.svg");
    const QImage picture = row({
        new AppIcon(check, 20),
        new AppIcon(check, 20, sky),
        new AppIcon(mic, 20, red),
        new AppIcon(mic, 20, withAlpha(slate800, 0.3)),
        new AppIcon(QStringLiteral("assets/images/icons/ms--text-increase-rounded.svg"), 20, green),
    });
    EXPECT_TRUE(matchesReference(picture, QStringLiteral("icon-tint")));
}

TEST(ReferencePictures, Checkerboard)
{
    // 30 is a multiple of neither 12 nor 4, so a pattern with either step is cut off at the edge.
    auto* big = new CheckerboardBackground(12);
    big->setFixedSize(30, 30);
    auto* small = new CheckerboardBackground(4);
    small->setFixedSize(30, 30);
    EXPECT_TRUE(matchesReference(row({big, small}), QStringLiteral("checkerboard")));
}

TEST(ReferencePictures, PanelHeaderTint)
{
    // The two header cases are told apart by the optional: nullopt leaves the colour to the card,
    // while a value replaces it.
    auto card = [](bool dark, std::optional<QRgb> headerColor) {
        auto* c = new PanelCard({.header = new QWidget,
            .subheader = new QWidget,
            .child = new QWidget,
            .isDark = dark,
            .headerHeight = 44,
            .headerColor = headerColor});
        c->setFixedSize(90, 120);
        return c;
    };
    const QImage picture
        = row({card(false, std::nullopt), card(true, std::nullopt), card(false, amber)}, slate200);
    EXPECT_TRUE(matchesReference(picture, QStringLiteral("panel-header-tint")));

    // The fills themselves, away from the anti-aliased corners.
    QImage exact = picture.convertToFormat(QImage::Format_ARGB32);
    // Cards are 90 wide with a margin and gaps of 4, so they start at x = 4, 98 and 192; adding 45
    // hits the middle of a card. The y offsets count from the card's top, also at 4.
    EXPECT_EQ(exact.pixel(4 + 45, 4 + 20), PanelCard::defaultHeaderColor(false));
    // With a header height of 44, offset 43 is the header's last pixel row.
    EXPECT_EQ(exact.pixel(4 + 45, 4 + 43), slate200); // the header's bottom border
    EXPECT_EQ(exact.pixel(4 + 45, 4 + 60), subheaderBg(false));
    EXPECT_EQ(exact.pixel(4 + 45, 4 + 100), slate50);
    EXPECT_EQ(exact.pixel(4 + 94 + 45, 4 + 20), PanelCard::defaultHeaderColor(true));
    EXPECT_EQ(exact.pixel(4 + 94 + 45, 4 + 60), subheaderBg(true));
    EXPECT_EQ(exact.pixel(4 + 94 + 45, 4 + 100), slate800);
    EXPECT_EQ(exact.pixel(4 + 188 + 45, 4 + 20), amber);
}

TEST(ReferencePictures, AlignmentIcons)
{
    QList<QWidget*> icons;
    for (int size : {13, 16}) {
        for (VerticalAlignSlot slot : {VerticalAlignSlot::top, VerticalAlignSlot::middle,
                 VerticalAlignSlot::bottom, VerticalAlignSlot::fill})
            icons << new VerticalAlignIcon(slot, slate800, size);
    }
    QWidget strip;
    auto* layout = new QHBoxLayout(&strip);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    // The strip mixes icons of 13 and 16, so they are aligned by their top edges. The row helper
    // passes no alignment, which is why this test builds its own strip.
    for (QWidget* w : icons)
        layout->addWidget(w, 0, Qt::AlignTop);
    strip.adjustSize();
    EXPECT_TRUE(
        matchesReference(renderWidget(&strip, Qt::white), QStringLiteral("alignment-icons")));
}
