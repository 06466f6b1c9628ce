/*
 * Builds one light and one dark column of the same component samples and saves them side by side
 * as one image. The test calls a column builder once per theme. The builder creates the widgets,
 * freezes the animated ones at a chosen moment and hands its text controllers back through a
 * shared list. Some samples need a click, which is posted as a queued call and runs only when the
 * test processes events after showing the page. The test then opens the dropdowns, fits the page
 * to its content, grabs it and deletes the controllers.
 */
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/orlinde_dropdown.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_card.h"
#include "core/ui/small_components.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "core/ui/virtual_canvas.h"
#include "pixel_compare.h"
#include "ui_test_support.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

// Writes <build>/ui-gallery.png: every component of the kit in the light and the dark theme,
// for a person to look at. It checks only that the picture was made.

using namespace AppColors;

namespace {

// Each non-blank line of the list becomes one name, with surrounding white space trimmed. If the
// list can't be opened the result is empty: the icon grid then stays empty, and no check in this
// test notices.
QStringList iconNames()
{
    // The directory macro must expand to a string literal, because it is joined to the relative
    // path at compile time.
    QFile file(QStringLiteral(ORLINDE_UI_REFERENCE_DIR "/../../../tools/icons/icons.txt"));
    QStringList names;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                names << QString::fromUtf8(line.trimmed());
    }
    return names;
}

// The label has no parent until the caller adds it to a layout, which then hands it to the column.
QLabel* caption(const QString& text, bool dark)
{
    auto* label = new QLabel(text);
    TextScale::applyStyle(
        label, AppTypography::caption({.fontWeight = 700, .color = dark ? slate400 : slate500}));
    return label;
}

// Puts one toast on a small host of its own, so that several can be seen at once without covering
// each other. The callback must return a real toast, since the result is used without a null
// check. The returned host has no parent, and the caller's layout takes it over.
QWidget* toastPreview(bool dark, const std::function<NotificationOverlay*(QWidget*)>& raise)
{
    auto* host = new QWidget;
    host->setFixedSize(430, 150);
    AppThemeApplier::applyTo(host, dark ? AppTheme::dark() : AppTheme::light());
    host->setAutoFillBackground(true);
    NotificationOverlay* toast = raise(host);
    // Shown as settled, not mid-entry.
    toast->entryController()->setCurrentTime(NotificationOverlay::kEntryMs);
    // With both the entry animation and the duration timer stopped, the toast neither moves nor
    // starts to leave while the page is shown and its events are processed.
    toast->entryController()->stop();
    toast->durationTimer()->stop();
    return host;
}

// Returns a column without a parent and appends its text controller to the given list, which the
// caller must delete. The two clicks posted here need the column alive and the event loop run
// before their effect can be seen.
QWidget* themeColumn(bool dark, QList<GhostTextEditingController*>& controllers)
{
    const AppThemeData theme = dark ? AppTheme::dark() : AppTheme::light();
    auto* column = new QWidget;
    AppThemeApplier::applyTo(column, theme);
    // A child widget doesn't paint its own background by default, so without this the page's
    // background would show behind the themed widgets.
    column->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* title = new QLabel(dark ? QStringLiteral("Dark theme") : QStringLiteral("Light theme"));
    TextScale::applyStyle(title, AppTypography::appName(dark ? white : slate800));
    layout->addWidget(title);

    // Panel card with badge, trailing action, sub-header and an empty body.
    auto* badge = new QLabel(QStringLiteral(" 12 "));
    TextScale::applyStyle(badge, AppTypography::badge());
    badge->setStyleSheet(QStringLiteral("background:#0ea5e9; border-radius:6px;"));
    auto* trailing = new FlashIconAction(
        {.assetPath = QStringLiteral("assets/images/icons/mingcute--refresh-2-line.svg"),
            .tooltip = QStringLiteral("Refresh"),
            .onTap = [] {},
            .color = dark ? slate200 : slate800});
    auto* subheader = new QWidget;
    auto* subRow = new QHBoxLayout(subheader);
    subRow->setContentsMargins(0, 0, 0, 0);
    for (auto slot : {VerticalAlignSlot::top, VerticalAlignSlot::middle, VerticalAlignSlot::bottom,
             VerticalAlignSlot::fill})
        subRow->addWidget(new VerticalAlignIcon(slot, dark ? slate200 : slate800, 16));
    subRow->addStretch();
    auto* card
        = new PanelCard({.title = QStringLiteral("Scripture detections from the live transcript"),
            .badge = badge,
            .trailing = trailing,
            .subheader = subheader,
            .child = placeholderText(
                QStringLiteral("Nothing detected yet. Start listening to see verses here."), dark),
            .isDark = dark,
            .headerHeight = 44});
    card->setFixedHeight(170);
    layout->addWidget(card);

    // Input with a ghost completion and a dropdown.
    auto* controller = new GhostTextEditingController(QStringLiteral("Ge"));
    controller->setGhostText(QStringLiteral("nesis"));
    controllers << controller;
    auto* inputs = new QHBoxLayout;
    // The stretch factors 3 here and 2 for the dropdown share the row's spare width in that ratio.
    inputs->addWidget(
        new OrlindeInput({.hintText = QStringLiteral("Search passages"),
            .controller = controller,
            .prefixIconAsset = QStringLiteral("assets/images/icons/mingcute--search-line.svg")}),
        3);
    QList<DropdownItem> versions;
    for (const char* v : {"King James Version", "World English Bible", "Reina-Valera"})
        versions << DropdownItem {QString::fromLatin1(v), QString::fromLatin1(v)};
    inputs->addWidget(
        new OrlindeDropdown({.value = QStringLiteral("World English Bible"), .items = versions}),
        2);
    layout->addLayout(inputs);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(makeButton(ButtonVariant::filled, QStringLiteral("Go live")));
    buttons->addWidget(makeButton(ButtonVariant::outlined, QStringLiteral("Preview")));
    buttons->addWidget(makeButton(ButtonVariant::text, QStringLiteral("Cancel")));
    layout->addLayout(buttons);

    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(40);
    layout->addWidget(slider);

    // Icons, all 67, tinted with the main text colour.
    layout->addWidget(caption(QStringLiteral("ICONS"), dark));
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    const QStringList names = iconNames();
    // Fills the grid row by row with 17 icons in each. Index 20 lands in row 20 / 17 = 1, column
    // 20 % 17 = 3.
    for (int i = 0; i < names.size(); ++i)
        grid->addWidget(new AppIcon(QStringLiteral("assets/images/icons/%1.svg").arg(names[i]), 20,
                            dark ? slate200 : slate800),
            i / 17, i % 17);
    layout->addLayout(grid);

    // Small components.
    layout->addWidget(caption(QStringLiteral("FEEDBACK, LOADER, CHECKERBOARD, CANVAS"), dark));
    auto* smalls = new QHBoxLayout;
    auto* flashing = new FlashIconAction(
        {.assetPath = QStringLiteral("assets/images/icons/mingcute--copy-2-fill.svg"),
            .tooltip = QStringLiteral("Copy"),
            .onTap = [] {},
            .color = dark ? slate200 : slate800});
    smalls->addWidget(flashing);
    // This one gets no onTap, so the picture has an action without a handler beside one that has
    // it.
    smalls->addWidget(new FlashIconAction(
        {.assetPath = QStringLiteral("assets/images/icons/mingcute--delete-3-fill.svg"),
            .tooltip = QStringLiteral("Delete"),
            .color = dark ? slate200 : slate800}));
    auto* glow = new FlashOnTapIcon({.child
        = new AppIcon(QStringLiteral("assets/images/icons/mingcute--mic-fill.svg"), 22, sky),
        .onTap = [] {},
        .borderRadius = 8});
    glow->setFixedSize(34, 34);
    glow->layout()->setContentsMargins(6, 6, 6, 6);
    smalls->addWidget(glow);
    auto* loader = new BouncingDotsLoader;
    loader->controller()->setCurrentTime(300);
    smalls->addWidget(loader);
    auto* checker = new CheckerboardBackground(12);
    checker->setFixedSize(60, 34);
    smalls->addWidget(checker);
    auto* canvasContent
        = new QLabel(QStringLiteral("In the beginning God created the heaven and the earth."));
    canvasContent->setWordWrap(true);
    canvasContent->setAlignment(Qt::AlignCenter);
    // At size 96 the verse is far too large for a 192 by 108 widget, so the picture shows what the
    // canvas does with oversized content.
    TextScale::applyStyle(canvasContent, AppTypography::displayVerse(white).withSize(96));
    canvasContent->setStyleSheet(QStringLiteral("background: #1e3a8a;"));
    auto* canvas = new VirtualCanvas(canvasContent);
    canvas->setFixedSize(192, 108);
    canvas->setStyleSheet(QStringLiteral("QGraphicsView { background: black; border: none; }"));
    smalls->addWidget(canvas);
    smalls->addStretch();
    layout->addLayout(smalls);
    // One flash caught mid-fade, one glow lit.
    QMetaObject::invokeMethod(
        flashing,
        [flashing] {
            // The click comes first, so that the seek and the pause act on the animation it sets
            // going. Paused at 200 ms, the flash can't run out before the grab. The button is also
            // the context object of the call, so Qt drops the call if the button is destroyed
            // first.
            QTest::mouseClick(flashing, Qt::LeftButton);
            flashing->flashAnimation()->setCurrentTime(200);
            flashing->flashAnimation()->pause();
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        glow,
        [glow] {
            QTest::mouseClick(glow, Qt::LeftButton);
            glow->glowAnimation()->setCurrentTime(220);
        },
        Qt::QueuedConnection);

    // Toasts of the four kinds.
    layout->addWidget(caption(QStringLiteral("TOASTS"), dark));
    layout->addWidget(toastPreview(dark, [](QWidget* host) {
        return AppNotification::success(host, QStringLiteral("Your slides were exported as PDF."),
            {.title = QStringLiteral("Export finished"),
                .actionLabel = QStringLiteral("Show in folder"),
                .onAction = [] {}});
    }));
    layout->addWidget(toastPreview(dark, [](QWidget* host) {
        return AppNotification::error(host, QStringLiteral("The service did not answer in time."));
    }));
    layout->addWidget(toastPreview(dark, [](QWidget* host) {
        // The 4000 ms duration has no effect on the picture, because toastPreview stops the timer.
        return AppNotification::warning(host, QStringLiteral("Two screens show the same output."),
            QStringLiteral("Check your displays"), 4000,
            {.actionLabel = QStringLiteral("Open settings"),
                .onAction = [] {},
                .secondaryActionLabel = QStringLiteral("Ignore"),
                .onSecondaryAction = [] {}});
    }));

    // A tooltip card.
    layout->addWidget(caption(QStringLiteral("TOOLTIP"), dark));
    auto* tip = new TooltipPopup(
        QStringLiteral("Detected verses are staged in the preview; press Enter to show the "
                       "staged verse on every output screen."),
        320, dark);
    // The popup is never shown, so nothing else here gives it its size before it is rendered.
    tip->adjustSize();
    auto* tipPicture = new QLabel;
    // The pixmap holds its own copy of the pixels, so the popup can be deleted at once.
    tipPicture->setPixmap(QPixmap::fromImage(renderWidget(tip)));
    delete tip;
    layout->addWidget(tipPicture);
    // Takes up spare height at the bottom, so the sections stay packed at the top if the page is
    // taller than they need.
    layout->addStretch();
    return column;
}

} // namespace

TEST(Gallery, WritesAPictureOfEveryComponentInBothThemes)
{
    useTheme(false);
    QList<GhostTextEditingController*> controllers;
    QWidget page;
    auto* row = new QHBoxLayout(&page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget* light = themeColumn(false, controllers);
    QWidget* dark = themeColumn(true, controllers);
    row->addWidget(light);
    row->addWidget(dark);
    page.resize(1040, 1200);
    page.show();
    // The first pass delivers the posted clicks along with the show and layout events. The second
    // handles what those have posted in turn.
    QApplication::processEvents();
    QApplication::processEvents();

    // Open one dropdown on each side so the menu shows too.
    for (QWidget* column : {light, dark}) {
        auto* dropdown = column->findChild<OrlindeDropdown*>();
        ASSERT_NE(dropdown, nullptr);
        dropdown->toggle();
    }
    QApplication::processEvents();
    // The height follows the size hint, while the width never drops below 1040. A hint of 900 by
    // 1500 gives 1040 by 1500.
    page.resize(page.sizeHint().expandedTo(QSize(1040, 0)));
    QApplication::processEvents();

    // A grab draws the page and its child widgets only, so anything in a window of its own would
    // be absent.
    const QImage picture = page.grab().toImage();
    const QString path = QStringLiteral(ORLINDE_UI_OUTPUT_DIR "/ui-gallery.png");
    // Saving fails if the output directory doesn't exist, and the test then stops here.
    ASSERT_TRUE(picture.save(path)) << path.toStdString();
    EXPECT_GT(picture.width(), 1000);
    qDeleteAll(controllers);
}
