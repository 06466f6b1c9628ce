/*
 * Checks what the theme applier does to real widgets: palette, tooltip delay, label text format,
 * button sizes and the outline of a focused line edit. Tests set a theme for the whole
 * application, show a page and process events, so that styling and layout have run before anything
 * is measured. The theme outlives a test, so each one sets the theme it needs at its start.
 */
#include "core/style/app_colors.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(ThemeApplier, AppliesPaletteAndTooltipWait)
{
    useTheme(true);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), AppColors::slate900);
    QWidget page;
    EXPECT_TRUE(AppThemeApplier::isDark(&page));
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);

    // A subtree can carry the other theme.
    QWidget lightPart(&page);
    AppThemeApplier::applyTo(&lightPart, AppTheme::light());
    EXPECT_FALSE(AppThemeApplier::isDark(&lightPart));
    page.show();
    QApplication::processEvents();
    // Switching the theme reaches widgets already on screen.
    useTheme(false);
    QApplication::processEvents();
    EXPECT_FALSE(AppThemeApplier::isDark(&page));
    // The subtree was light before the switch and must still be light after it.
    EXPECT_FALSE(AppThemeApplier::isDark(&lightPart));
}

TEST(ThemeApplier, LabelsShowTheirTextAsPlainTextUnlessTheyAskForRichText)
{
    useTheme(false);
    QWidget page;
    // A label left on automatic format would take this for rich text and show little more than
    // "Pew 3".
    const QString markup = QStringLiteral("<img src=x onerror=alert(1)><b>Pew 3</b>");
    auto* guessing = new QLabel(markup, &page);
    auto* rich = new QLabel(QStringLiteral("<b>Bold</b>"), &page);
    // Set before the page is shown, so the request for rich text is already there when the label
    // is styled.
    rich->setTextFormat(Qt::RichText);
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(guessing->textFormat(), Qt::PlainText);
    EXPECT_EQ(guessing->text(), markup);
    // As written, the markup is 40 characters against the 4 visible ones of "Bold", so a factor of
    // three leaves room for differences between fonts.
    EXPECT_GT(guessing->sizeHint().width(), rich->sizeHint().width() * 3)
        << "the markup is shown as written";
    EXPECT_EQ(rich->textFormat(), Qt::RichText);
}

TEST(ThemeApplier, FilledAndOutlinedButtonsFillTheWidthAndAre52High)
{
    for (bool dark : {false, true}) {
        useTheme(dark);
        for (ButtonVariant variant : {ButtonVariant::filled, ButtonVariant::outlined}) {
            QWidget page;
            auto* column = new QVBoxLayout(&page);
            // Without margins the button can get the full 360 of the page, so the width check
            // needs no allowance.
            column->setContentsMargins(0, 0, 0, 0);
            auto* row = new QHBoxLayout;
            QPushButton* button = makeButton(variant, QStringLiteral("Continue"));
            row->addWidget(button);
            column->addLayout(row);
            // The stretch takes up the rest of the 300 height, so the button is measured at its
            // own 52.
            column->addStretch();
            page.resize(360, 300);
            page.show();
            QApplication::processEvents();
            EXPECT_EQ(button->width(), 360) << dark;
            EXPECT_EQ(button->height(), 52) << dark;
        }
    }
    useTheme(false);
}

TEST(ThemeApplier, AButtonKeepsItsOwnSizeThroughPolishAndThemeSwitches)
{
    useTheme(false);
    QWidget page;
    auto* row = new QHBoxLayout(&page);
    QPushButton* wide = makeButton(ButtonVariant::filled, QStringLiteral("Save"));
    // Both sizes are set before the first show, so they must survive the styling that comes with
    // it as well as the theme switch below.
    setButtonFixedHeight(wide, 36);
    QPushButton* square = makeButton(ButtonVariant::outlined, QString());
    setButtonFixedSize(square, QSize(32, 32));
    row->addWidget(wide);
    row->addWidget(square);
    page.resize(400, 120);
    page.show();
    QApplication::processEvents();
    EXPECT_EQ(wide->height(), 36);
    EXPECT_EQ(square->size(), QSize(32, 32));

    useTheme(true);
    QApplication::processEvents();
    EXPECT_EQ(wide->height(), 36);
    EXPECT_EQ(square->size(), QSize(32, 32));

    // A button with children of its own (a ring inside Save) can be given a new size.
    new QWidget(wide);
    setButtonFixedHeight(wide, 40);
    QApplication::processEvents();
    EXPECT_EQ(wide->height(), 40);
    useTheme(false);
    QApplication::processEvents();
    EXPECT_EQ(wide->height(), 40);
}

TEST(ThemeApplier, FocusedLineEditOutlineTurnsSky)
{
    useTheme(false);
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* edit = new QLineEdit(&page);
    auto* other = new QLineEdit(&page);
    column->addWidget(edit);
    column->addWidget(other);
    page.resize(300, 200);
    page.show();
    // A widget only reports focus while its window is active, so the page is activated before any
    // focus is set.
    QApplication::setActiveWindow(&page);
    // Focus goes to the second field first; otherwise the "unfocused" picture could show the first
    // field with focus.
    other->setFocus();
    QApplication::processEvents();
    const QImage unfocused = edit->grab().toImage();
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());
    const QImage focused = edit->grab().toImage();
    // The middle of the top edge is on the outline and away from the corners.
    const int x = edit->width() / 2;
    EXPECT_EQ(unfocused.pixel(x, 0), AppColors::slate300);
    EXPECT_EQ(focused.pixel(x, 0), AppColors::sky);
}
