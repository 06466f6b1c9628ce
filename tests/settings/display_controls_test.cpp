// The Display tab's controls, the colour and shadow popovers, the preview and the typefaces,
// each driven through its real widget with a callback that records the settings it is handed.

#include "core/style/app_fonts.h"
#include "core/style/checkerboard_painter.h"
#include "core/ui/orlinde_dropdown.h"
#include "core/ui/orlinde_input.h"
#include "features/media/widgets/bg_image_pill_button.h"
#include "features/settings/render/settings_preview.h"
#include "features/settings/widgets/color_popovers.h"
#include "features/settings/widgets/display_panel.h"
#include "features/stage/render/display_screen.h"
#include "support/fake_clock_provider.h"
#include "ui_test_support.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QSlider>
#include <QStyleHints>
#include <gtest/gtest.h>

namespace {

using Picked = std::optional<PickedBackground>;

// A Display tab whose change callback records every settings value it is handed and, like the
// window, hands the value back as the new working copy.
class DisplayControlsTest : public ::testing::Test {
public:
    // Runs before each test, ahead of the first open(), so the theme is set before a panel is
    // built.
    void SetUp() override { useTheme(false); }

    // Can be called many times in one test: it clears the recorded changes and the dialog count,
    // then replaces the panel, so each table row counts from zero. `pickerAnswer` is not reset
    // here; a test that needs another answer sets it itself.
    DisplayPanel* open(const DisplaySettings& settings)
    {
        changes.clear();
        bgColorOpened = 0;
        delete panel;
        // The callback reaches the panel through the member, so it may only fire once this
        // assignment is done, not from inside the constructor.
        panel = new DisplayPanel({.settings = settings,
            .onChanged =
                [this](const DisplaySettings& next) {
                    // Recorded before the value is handed back. A count of exactly one after a
                    // click therefore also proves that setSettings() does not report a change of
                    // its own.
                    changes.append(next);
                    // Without this the panel would keep its old working copy, and a second click
                    // in the same test would start from stale settings.
                    panel->setSettings(next);
                },
            .onOpenBgColorPicker = [this] { ++bgColorOpened; },
            .pickBackground = [this](QWidget*) -> QCoro::Task<Picked> { co_return pickerAnswer; }});
        panel->resize(900, 700);
        panel->show();
        QApplication::processEvents();
        return panel;
    }
    // Needs at least one recorded change, since back() on an empty list is undefined. Tests assert
    // the size of `changes` first.
    const DisplaySettings& last() const { return changes.back(); }

    // Taps a square of the background control; a square with a double-tap action reports the
    // single tap once the double-tap interval has passed.
    void tapSquare(int index, bool twice = false)
    {
        // The squares are, in order: 0 transparent, 1 solid, 2 image, 3 fit.
        PillSquare* square = panel->backgroundControl()->square(index);
        clickAt(square);
        // The second click comes with no clock advance between the two, so it falls inside the
        // double-tap interval. A single tap instead moves the fake clock on by the full interval,
        // which releases the held-back tap without real waiting.
        if (twice)
            clickAt(square);
        else
            fake.clock.advance(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        QApplication::processEvents();
    }

    // Lives as long as the fixture, while the panel is deleted earlier in TearDown(), so the fake
    // clock is in place for the panel's whole life.
    GlobalFakeClock fake;
    DisplayPanel* panel = nullptr;
    QList<DisplaySettings> changes;
    int bgColorOpened = 0;
    Picked pickerAnswer;

    // Deletes the panel while the members its callbacks capture still exist. Deleting null is
    // harmless if a test never opened one.
    void TearDown() override { delete panel; }
};

} // namespace

// Each row makes one click on a fresh panel and compares the complete settings afterwards, so a
// write to the wrong style or to a second field fails as well.
TEST_F(DisplayControlsTest, TypefaceTogglesAndSizesWriteTheTargetedStyle)
{
    struct Case {
        const char* name;
        DisplayPanel::StyleTarget target;
        // Prepares the targeted style before the panel opens; an empty function leaves the
        // defaults. `expected` is later applied on top of this same start, so it names only the
        // field the click should change.
        std::function<void(TextStyleSettings&)> given;
        std::function<void(DisplayPanel*)> act;
        std::function<void(TextStyleSettings&)> expected;
    };
    using T = DisplayPanel::StyleTarget;
    // The bold rows pin both sides of the threshold: 600 counts as bold and drops to 400, while
    // 500 does not and rises to 700. Placement buttons depend on the target: the verse uses 0 for
    // top and 2 for bottom, the reference has 0 for above and 1 for below.
    const Case cases[] = {
        {"bold on at 600 sets 400", T::verse, [](auto& s) { s.fontWeight = 600; },
            [](DisplayPanel* p) { clickAt(p->boldToggle()); }, [](auto& s) { s.fontWeight = 400; }},
        {"bold off at 500 sets 700", T::verse, [](auto& s) { s.fontWeight = 500; },
            [](DisplayPanel* p) { clickAt(p->boldToggle()); }, [](auto& s) { s.fontWeight = 700; }},
        {"italic flips", T::reference, [](auto& s) { s.italic = false; },
            [](DisplayPanel* p) { clickAt(p->italicToggle()); }, [](auto& s) { s.italic = true; }},
        {"underline flips", T::reference, [](auto& s) { s.underline = true; },
            [](DisplayPanel* p) { clickAt(p->underlineToggle()); },
            [](auto& s) { s.underline = false; }},
        {"align left", T::verse, [](auto&) {}, [](DisplayPanel* p) { clickAt(p->alignButton(0)); },
            [](auto& s) { s.textAlign = TextAlign::left; }},
        {"align right on the reference", T::reference,
            [](auto& s) { s.textAlign = TextAlign::center; },
            [](DisplayPanel* p) { clickAt(p->alignButton(2)); },
            [](auto& s) { s.textAlign = TextAlign::right; }},
        {"verse upper third", T::verse, [](auto&) {},
            [](DisplayPanel* p) { clickAt(p->placementButton(0)); },
            [](auto& s) { s.verticalAlign = VerseVerticalAlign::top; }},
        {"verse lower third", T::verse, [](auto&) {},
            [](DisplayPanel* p) { clickAt(p->placementButton(2)); },
            [](auto& s) { s.verticalAlign = VerseVerticalAlign::bottom; }},
        {"reference above from middle", T::reference,
            [](auto& s) { s.verticalAlign = VerseVerticalAlign::middle; },
            [](DisplayPanel* p) { clickAt(p->placementButton(0)); },
            [](auto& s) { s.verticalAlign = VerseVerticalAlign::top; }},
        {"reference below", T::reference, [](auto&) {},
            [](DisplayPanel* p) { clickAt(p->placementButton(1)); },
            [](auto& s) { s.verticalAlign = VerseVerticalAlign::bottom; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplaySettings start;
        // A reference into `start`, so `given` edits the settings that open() is about to receive.
        TextStyleSettings& style = c.target == T::verse ? start.verse : start.reference;
        c.given(style);
        open(start);
        panel->setTarget(c.target);
        c.act(panel);
        // Also shows that switching the target reported nothing, as the click alone accounts for
        // the one change.
        ASSERT_EQ(changes.size(), 1);
        DisplaySettings expected = start;
        c.expected(c.target == T::verse ? expected.verse : expected.reference);
        EXPECT_EQ(last(), expected);
    }
}

// Checks what the buttons show as well as what they write. The two styles hold different values,
// so a toggle still reading the verse after the target switch would be caught.
TEST_F(DisplayControlsTest, TogglesShowTheStyleAndTheCurrentVersePlacementDoesNothing)
{
    DisplaySettings start;
    start.verse.fontWeight = 600;
    start.verse.verticalAlign = VerseVerticalAlign::bottom;
    start.reference.fontWeight = 500;
    start.reference.verticalAlign = VerseVerticalAlign::middle;
    open(start);
    EXPECT_TRUE(panel->boldToggle()->isOn());
    EXPECT_TRUE(panel->placementButton(2)->isOn());
    // Bottom is already the verse's placement, so the tap must not produce a change with identical
    // settings. The reference differs: its lit "above" button still writes when the stored value
    // is middle.
    clickAt(panel->placementButton(2));
    EXPECT_TRUE(changes.isEmpty());

    panel->setTarget(DisplayPanel::StyleTarget::reference);
    EXPECT_FALSE(panel->boldToggle()->isOn());
    // Middle counts as "above" for the reference, and tapping it still writes top.
    EXPECT_TRUE(panel->placementButton(0)->isOn());
    EXPECT_FALSE(panel->placementButton(1)->isOn());
    // The reference has only two placements, so the third button is absent and callers must expect
    // null for index 2.
    EXPECT_EQ(panel->placementButton(2), nullptr);
    EXPECT_EQ(panel->textColorButton()->tooltipText(), "Reference colour");
    clickAt(panel->placementButton(0));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(last().reference.verticalAlign, VerseVerticalAlign::top);
}

// First checks the pure size-to-preset lookup, then that a size between presets is displayed under
// its nearest label without being rewritten.
TEST_F(DisplayControlsTest, SizePresetsAreNearestWithTiesToTheLargerAndOffGridSizesStay)
{
    // 70 and 200 lie outside the presets and take the end ones, S and XL. 90, 110 and 130 are the
    // ties, which go up to M, L and XL; 99 and 121 sit just beside a preset.
    const struct {
        double size;
        const char* label;
    } nearest[] = {{70, "S"}, {80, "S"}, {90, "M"}, {110, "L"}, {130, "XL"}, {200, "XL"}, {99, "M"},
        {121, "L"}};
    for (const auto& c : nearest) {
        SCOPED_TRACE(c.size);
        // Wrapping the label in std::string makes this a comparison of text, not of pointers.
        EXPECT_EQ(
            SizePicker::kPresets[SizePicker::nearestPreset(c.size)].label, std::string(c.label));
    }

    DisplaySettings start;
    start.reference.size = 110;
    open(start);
    panel->setTarget(DisplayPanel::StyleTarget::reference);
    SizePicker* picker = panel->sizePicker();
    EXPECT_EQ(picker->shownLabel(), "L");
    // Opening the panel and switching the target must not snap the stored 110 to the L preset.
    // Only a pick from the menu writes a size.
    EXPECT_TRUE(changes.isEmpty());
    clickAt(picker);
    ASSERT_TRUE(picker->menu());
    // Rows run from smallest to largest, so row 0 is S, which writes 80, and row 3 is XL at 140.
    const QList<QAbstractButton*> rows = picker->menuRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[3]->text(), QStringLiteral("XL  \u00B7  140px"));
    clickAt(rows[0]);
    ASSERT_EQ(changes.size(), 1);
    // The button says "Verse size" for both targets, and the reference is what changed.
    EXPECT_EQ(last().reference.size, 80);
    EXPECT_EQ(last().verse, start.verse);
}

// Settings may hold a family or weight the lists don't normally offer. The dropdowns must show it
// by name, and merely showing it must not change the settings.
TEST_F(DisplayControlsTest, OffListFamiliesAndWeightsShowByNameUntilPicked)
{
    DisplaySettings start;
    start.verse.fontFamily = QStringLiteral("Comic Relief");
    start.verse.fontWeight = 500;
    open(start);
    OrlindeDropdown* fonts = panel->fontDropdown();
    // One more than the 21 families of AppFonts::displayFamilies(): the stored family takes an
    // extra entry. Adding a display typeface changes this number too.
    EXPECT_EQ(fonts->params().items.size(), 22);
    EXPECT_EQ(fonts->value().toString(), "Comic Relief");
    EXPECT_GE(fonts->displayedIndex(), 0);
    OrlindeDropdown* weights = panel->weightDropdown();
    // Asserted because the next line uses the index to read the items; -1 would be out of range.
    ASSERT_GE(weights->selectedIndex(), 0);
    EXPECT_EQ(weights->params().items[weights->selectedIndex()].text, "Medium");
    EXPECT_TRUE(changes.isEmpty());
}

// Three parts, each starting with its own open(), so the change counts begin again at zero in
// each.
TEST_F(DisplayControlsTest, ColoursAndShadowReachTheDraftAtOnce)
{
    open(DisplaySettings {});
    // Text colour through its popup's palette.
    ColorSwatchButton* text = panel->textColorButton();
    clickAt(text);
    ASSERT_TRUE(text->picker());
    // In global coordinates, to match the popup card's rectangle. QRect::bottom() is top + height
    // - 1, hence the + 1 below: a button at y 100 and 30 high has bottom() 129, its edge is at
    // 130, and the card starts kGap further down.
    const QRect button(text->mapToGlobal(QPoint(0, 0)), text->size());
    EXPECT_EQ(
        text->popup()->cardGlobalRect().top(), button.bottom() + 1 + SettingsPopupFrame::kGap);
    EXPECT_EQ(text->popup()->cardGlobalRect().left(), button.left());
    // Cell numbers follow kSettingsPalette, so cell 16 must deliver entry 16.
    clickAt(text->picker()->palette()->cell(16));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(last().verse.color, kSettingsPalette[16]);
    EXPECT_EQ(text->color(), kSettingsPalette[16]);
    text->popup()->close();

    // Background colour: solid with that colour, even from transparent.
    open(DisplaySettings {}.copyWith({.bgMode = BackgroundMode::transparent}));
    clickAt(panel->backgroundColorButton());
    clickAt(panel->backgroundColorButton()->picker()->palette()->cell(0));
    // Mode and colour must arrive in one change. Two separate reports would expose a state with
    // the new mode and the old colour.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(last().bgMode, BackgroundMode::solid);
    EXPECT_EQ(last().bgColor, kSettingsPalette[0]);
    panel->backgroundColorButton()->popup()->close();

    // Shadow: off shows "off"; each slider step is reported at once.
    DisplaySettings start;
    start.verse.shadowSize = 0;
    open(start);
    ShadowButton* shadow = panel->shadowButton();
    EXPECT_EQ(shadow->tooltipText(), QStringLiteral("Shadow \u2014 off"));
    clickAt(shadow);
    ShadowPopoverContent* popover = shadow->popoverContent();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->valueLabel()->text(), "Off");
    // setValue() emits the slider's change signal just as a drag would, so this follows the same
    // path as user input.
    popover->slider()->setValue(1);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(last().verse.shadowSize, 1);
    EXPECT_EQ(popover->valueLabel()->text(), "1px");
    EXPECT_EQ(shadow->tooltipText(), QStringLiteral("Shadow \u2014 1px"));
    // Jumping from 1 to 3 is one slider change and so one report, bringing the total to two and
    // not three.
    popover->slider()->setValue(3);
    EXPECT_EQ(changes.size(), 2);
    clickAt(popover->palette()->cell(31));
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(last().verse.shadowColor, 0xFF000000u);
    // The colour pick must build on the latest draft: a popover still holding its opening values
    // would put the size back to 0.
    EXPECT_EQ(last().verse.shadowSize, 3);
    shadow->popup()->close();
}

// Runs each tap and double tap from a known start. Rows give either the complete settings expected
// from exactly one change, or none when nothing may be reported.
TEST_F(DisplayControlsTest, TheBackgroundControlsSixActions)
{
    DisplaySettings withImage;
    withImage.bgImageUrl = QStringLiteral("https://example.org/a.jpg");
    PickedBackground video {.kind = PickedBackground::Kind::video,
        .path = QStringLiteral("/videos/loop.mp4"),
        .posterPath = QStringLiteral("/videos/loop.jpg"),
        .dimPct = 20};
    struct Case {
        const char* name;
        DisplaySettings start;
        Picked answer;
        // Takes the fixture by its base type, which is why tapSquare() has to be public: a
        // protected member could not be called through a base reference.
        std::function<void(DisplayControlsTest&)> act;
        // None: nothing changes.
        std::optional<DisplaySettings> expected;
        // How often the colour dialog must open; only the double tap on solid sets it to 1.
        int bgColorOpened = 0;
    };
    const DisplaySettings plain;
    // Returning to solid keeps the image URL, so a later image tap can use it without the picker.
    // Both double-tap rows also prove that the single-tap action is not reported in addition: one
    // expects no change, the other exactly one. The video row takes its expectation from
    // applyPickedBackground(), so the control must agree with that function field by field.
    const Case cases[] = {
        {"transparent", plain, {}, [](auto& t) { t.tapSquare(0); },
            plain.copyWith({.bgMode = BackgroundMode::transparent})},
        {"solid tap", withImage.copyWith({.bgMode = BackgroundMode::image}), {},
            [](auto& t) { t.tapSquare(1); }, withImage},
        {"solid double tap opens the colour dialog", plain, {},
            [](auto& t) { t.tapSquare(1, true); }, std::nullopt, 1},
        {"image tap with an image", withImage, {}, [](auto& t) { t.tapSquare(2); },
            withImage.copyWith({.bgMode = BackgroundMode::image})},
        {"image tap without one opens the picker: a video", plain, video,
            [](auto& t) { t.tapSquare(2); }, applyPickedBackground(plain, video)},
        {"image tap without one, picker dismissed", plain, {}, [](auto& t) { t.tapSquare(2); },
            std::nullopt},
        {"image double tap opens the picker even with an image", withImage,
            PickedBackground {
                .path = QStringLiteral("https://example.org/b.jpg"), .fit = BgFitMode::fit},
            [](auto& t) { t.tapSquare(2, true); },
            withImage.copyWith({.bgMode = BackgroundMode::image,
                .bgImageUrl = QStringLiteral("https://example.org/b.jpg"),
                .bgFitMode = BgFitMode::fit})},
        {"fit toggles", withImage.copyWith({.bgMode = BackgroundMode::image}), {},
            [](auto& t) { t.tapSquare(3); },
            withImage.copyWith({.bgMode = BackgroundMode::image, .bgFitMode = BgFitMode::fit})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each row before the tap, because open() would leave the previous row's answer
        // standing.
        pickerAnswer = c.answer;
        open(c.start);
        c.act(*this);
        QApplication::processEvents();
        if (c.expected) {
            ASSERT_EQ(changes.size(), 1);
            EXPECT_EQ(last(), *c.expected);
        } else {
            EXPECT_TRUE(changes.isEmpty());
        }
        EXPECT_EQ(bgColorOpened, c.bgColorOpened);
    }
}

// The second click works only because the first result was handed back to the panel; from stale
// settings it would write false again.
TEST_F(DisplayControlsTest, KjvSwitchAndTargetDropdown)
{
    open(DisplaySettings {});
    clickAt(panel->kjvSwitch());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(last().showKjvItalics);
    EXPECT_FALSE(panel->kjvSwitch()->isChecked());
    clickAt(panel->kjvSwitch());
    EXPECT_TRUE(last().showKjvItalics);
}

// --- colour picker ---------------------------------------------------------------------------

namespace {

// Here the callback only records. Nothing is handed back, so the picker itself must keep its
// colour, field and palette mark in step.
class ColorPickerTest : public ::testing::Test {
protected:
    void SetUp() override { useTheme(false); }
    ColorPickerPopover* open(QRgb start)
    {
        reported.clear();
        delete picker;
        picker = new ColorPickerPopover(start, [this](QRgb c) { reported.append(c); });
        picker->show();
        QApplication::processEvents();
        return picker;
    }
    // Selecting everything first makes the typed text replace the hex already shown instead of
    // adding to it. Return is what commits.
    void type(const QString& text)
    {
        QLineEdit* edit = picker->hexField()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    void TearDown() override { delete picker; }

    GlobalFakeClock fake;
    ColorPickerPopover* picker = nullptr;
    QList<QRgb> reported;
};

} // namespace

// Each row starts from opaque black in a new picker, so a rejected text can be recognised by black
// remaining current.
TEST_F(ColorPickerTest, HexTextsCommitOnlyWhenTheyAreSixHexDigits)
{
    // Outer spaces are trimmed, one leading # is optional and case is ignored; the result is
    // opaque. Three-digit shorthand, a second #, an inner space and a seventh digit are all
    // refused.
    const struct {
        const char* text;
        std::optional<QRgb> result;
    } cases[] = {
        {"#12AB9f", 0xFF12AB9F},
        {"  12ab9f  ", 0xFF12AB9F},
        {"#FFF", std::nullopt},
        {"#1234567", std::nullopt},
        {"##12AB9F", std::nullopt},
        {"#12AB9G", std::nullopt},
        {"#12 B9F", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        open(0xFF000000);
        type(QString::fromLatin1(c.text));
        if (c.result) {
            EXPECT_EQ(reported, QList<QRgb> {*c.result});
            EXPECT_EQ(picker->current(), *c.result);
            // A commit also rewrites the field in its standard form: "  12ab9f  " becomes
            // "#12AB9F".
            EXPECT_EQ(picker->hexField()->lineEdit()->text(), ColorPickerPopover::toHex(*c.result));
        } else {
            EXPECT_TRUE(reported.isEmpty());
            EXPECT_EQ(picker->current(), 0xFF000000u);
            // The typed text stays for the user to mend.
            EXPECT_EQ(picker->hexField()->lineEdit()->text(), QString::fromLatin1(c.text));
        }
    }
}

TEST_F(ColorPickerTest, TranslucentColoursShowSixDigitsAndPaletteMarkingUsesAlpha)
{
    // The alpha byte is dropped and the rest padded to six digits, so 0x0000000A keeps its leading
    // zeros.
    EXPECT_EQ(ColorPickerPopover::toHex(0x0000000A), "#00000A");
    EXPECT_EQ(ColorPickerPopover::toHex(0xB3FFD007), "#FFD007");

    // The reference's shadow black is translucent: no cell is marked, though black is there.
    open(0xB3000000);
    // Marking compares all four bytes: 0xB3000000 differs from the opaque black in cell 31
    // although both read #000000.
    EXPECT_EQ(picker->palette()->markedIndex(), -1);
    EXPECT_EQ(picker->hexField()->lineEdit()->text(), "#000000");
    // Committing the untouched text still counts as a choice. The field holds no alpha, so the
    // translucent black turns opaque and then matches cell 31.
    QTest::keyClick(picker->hexField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(reported, QList<QRgb> {0xFF000000});
    EXPECT_EQ(picker->palette()->markedIndex(), 31);

    // A cell updates the square, the field and the mark together.
    clickAt(picker->palette()->cell(9));
    EXPECT_EQ(picker->current(), kSettingsPalette[9]);
    EXPECT_EQ(picker->hexField()->lineEdit()->text(), "#86EFAC");
    EXPECT_EQ(picker->palette()->markedIndex(), 9);
    EXPECT_TRUE(picker->palette()->cell(9)->isMarked());
    EXPECT_FALSE(picker->palette()->cell(31)->isMarked());
}

// Starts from pure red, hue 0, with full saturation and value, so dragging the ring should change
// the hue alone.
TEST_F(ColorPickerTest, TheRingAndSquareAreDraggedForHueSaturationAndValue)
{
    open(0xFFFF0000);
    HueRingPicker* ring = picker->ringPicker();
    // Drag round the ring to 120°: green at full saturation and value.
    QTest::mousePress(ring, Qt::LeftButton, {}, ring->ringPoint(0).toPoint());
    // Built by hand so that its buttons argument says the left button is still down while the
    // pointer moves.
    QMouseEvent move(QEvent::MouseMove, ring->ringPoint(120),
        ring->mapToGlobal(ring->ringPoint(120)), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(ring, &move);
    QTest::mouseRelease(ring, Qt::LeftButton, {}, ring->ringPoint(120).toPoint());
    ASSERT_FALSE(reported.isEmpty());
    const QColor green = QColor::fromRgba(reported.back());
    // hsvHueF() runs from 0 to 1, so green's third becomes 120. The margin of 3 degrees allows for
    // points rounded to whole pixels.
    EXPECT_NEAR(green.hsvHueF() * 360, 120, 3);
    EXPECT_EQ(green.alpha(), 255);

    // The square's bottom-left corner is black, its top-right the ring's hue at full strength.
    const QRectF square = ring->squareRect();
    reported.clear();
    // Saturation grows to the right and value upwards. The one-pixel offsets keep the clicks
    // inside the square instead of on its edge.
    QTest::mouseClick(ring, Qt::LeftButton, {}, (square.bottomLeft() + QPointF(1, -1)).toPoint());
    EXPECT_LT(QColor::fromRgba(reported.back()).valueF(), 0.05);
    QTest::mouseClick(ring, Qt::LeftButton, {}, (square.topRight() + QPointF(-1, 1)).toPoint());
    const QColor strong = QColor::fromRgba(reported.back());
    EXPECT_GT(strong.saturationF(), 0.95);
    EXPECT_GT(strong.valueF(), 0.95);
    // Black has no hue of its own, so after the previous click this holds only if the picker
    // remembers the ring's hue separately from the current colour.
    EXPECT_NEAR(strong.hsvHueF() * 360, 120, 3);
    EXPECT_EQ(picker->current(), reported.back());
}

// --- preview ---------------------------------------------------------------------------------

TEST(SettingsPreviewTest, ThePreviewIsTheOutputPainterOverTheCheckerboardWithVideoAsSolid)
{
    // Gives each painter an identical blank canvas, so two results can be compared as whole
    // images.
    auto paintWith = [](const std::function<void(QPainter&, const QRectF&)>& paint) {
        QImage image(480, 270, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents. Without the fill, pixels that nobody paints, such
        // as those outside the rounded corners, could differ at random.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(painter, QRectF(image.rect()));
        return image;
    };
    // Growing the box by the margin on each side pushes the output's own margin outside the clip,
    // so the preview shows the screen without it.
    const double m = DisplayScreen::kMargin;
    DisplaySettings solid;
    solid.bgColor = 0xFF224466;
    DisplaySettings video = solid.copyWith(
        {.bgMode = BackgroundMode::video, .bgVideoPosterPath = QStringLiteral("/none.jpg")});
    DisplaySettings transparent = solid.copyWith({.bgMode = BackgroundMode::transparent});
    transparent.verse.shadowSize = 0;

    // Repeats the preview's rounded clip and antialiasing. It must run before any painting, since
    // a clip affects only what is drawn after it, and a different edge would break the exact
    // comparison.
    auto clipRounded = [](QPainter& painter, const QRectF& box) {
        QPainterPath path;
        path.addRoundedRect(box, SettingsPreview::kCornerRadius, SettingsPreview::kCornerRadius);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipPath(path);
    };
    const QImage solidPreview
        = paintWith([&](QPainter& p, const QRectF& box) { SettingsPreview::paint(p, box, solid); });
    const QImage solidOutput = paintWith([&](QPainter& p, const QRectF& box) {
        clipRounded(p, box);
        DisplayScreen::paint(p, box.adjusted(-m, -m, m, m), SettingsPreview::sampleInput(), solid);
    });
    EXPECT_EQ(solidPreview, solidOutput);
    // Guards against both images being equally wrong: a point near the lower left must really have
    // the background colour.
    EXPECT_EQ(QColor(solidPreview.pixel(40, 240)).rgb(), QColor(0xFF224466).rgb());

    // A video background previews its colour only, whatever its poster.
    const QImage videoPreview
        = paintWith([&](QPainter& p, const QRectF& box) { SettingsPreview::paint(p, box, video); });
    EXPECT_EQ(videoPreview, solidPreview);

    // Transparent: the checkerboard shows through, and the painter's black shadow is drawn.
    const QImage transparentPreview = paintWith(
        [&](QPainter& p, const QRectF& box) { SettingsPreview::paint(p, box, transparent); });
    const QImage transparentOutput = paintWith([&](QPainter& p, const QRectF& box) {
        clipRounded(p, box);
        // Painted before the screen; in the other order the checkerboard would cover the text.
        CheckerboardPainter::paint(p, box.size(), SettingsPreview::kCheckerCell);
        DisplayScreen::paint(
            p, box.adjusted(-m, -m, m, m), SettingsPreview::sampleInput(), transparent);
    });
    EXPECT_EQ(transparentPreview, transparentOutput);
    // Either shade is accepted, so the check does not depend on which square of the pattern covers
    // this point.
    const QRgb corner = QColor(transparentPreview.pixel(20, 250)).rgb();
    EXPECT_TRUE(corner == QColor(AppColors::checkerLight).rgb()
        || corner == QColor(AppColors::checkerDark).rgb());
    // Painting a preview must leave the caller's settings as they were, with the shadow still off.
    EXPECT_EQ(transparent.verse.shadowSize, 0);
}

// --- typefaces -------------------------------------------------------------------------------

TEST(SettingsFontsTest, EachOutputTypefaceResolvesToItsOwnFiles)
{
    // Has to come before any family lookup, because the fonts are not available to Qt until they
    // are loaded.
    const AppFonts::LoadResult& loaded = AppFonts::ensureLoaded();
    EXPECT_TRUE(loaded.missingFiles.isEmpty()) << loaded.missingFiles.join(u' ').toStdString();
    ASSERT_EQ(AppFonts::displayFamilies().size(), 21);
    for (const QString& family : AppFonts::displayFamilies()) {
        SCOPED_TRACE(family.toStdString());
        EXPECT_TRUE(loaded.families.contains(family));
        // These are the two weights the bold toggle writes.
        for (const int weight : {400, 700}) {
            QFont font(family);
            font.setWeight(QFont::Weight(weight));
            // QFontInfo reports the font Qt matched rather than the one requested, so a silent
            // substitution shows up here.
            EXPECT_EQ(QFontInfo(font).family(), family);
            // The face drawn is the family's own file, not a look-alike of the system.
            EXPECT_EQ(QRawFont::fromFont(font).familyName(), family);
        }
    }
}
