// The settings window: the Display tab over a solid, an image and a transparent background
// (the last two editing the reference), the Audio and Shortcuts tabs, the colour and shadow
// popovers, the background colour dialog, a save under way and the restart question.

#include "core/async/async.h"
#include "core/services/network_image_loader.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/providers/device_pairing_notifier.h"
#include "features/follow/widgets/pair_device_dialog.h"
#include "features/settings/widgets/color_popovers.h"
#include "features/settings/widgets/display_panel.h"
#include "features/settings/widgets/settings_modal.h"
#include "platform/state/provider_container.h"
#include "service/follow/device_pairing.h"
#include "tour.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <stdexcept>

namespace {

// A local picture for the image background (the loader reads plain paths too).
QString backgroundPicture()
{
    static const QString path = [] {
        const QString file = QDir::temp().filePath(QStringLiteral("orlinde-tour-settings-bg.png"));
        QImage image(640, 360, QImage::Format_ARGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 640, 360);
        gradient.setColorAt(0, QColor(0x0E, 0x3A, 0x5C));
        gradient.setColorAt(0.5, QColor(0x5C, 0x47, 0x27));
        gradient.setColorAt(1, QColor(0x15, 0x80, 0x3D));
        painter.fillRect(image.rect(), gradient);
        painter.end();
        image.save(file);
        return file;
    }();
    return path;
}

// The settings opened over an empty page with these display settings as the saved ones. The
// live settings go back to what they were at once: the window read its copy already.
SettingsModal* openWith(TourStage& stage, const DisplaySettings& settings)
{
    // Read afresh each time: opening the window may replace the user, which rebuilds the holder.
    auto display = [&stage]() -> DisplaySettingsNotifier& {
        return stage.container.read(displaySettingsNotifierProvider);
    };
    const DisplaySettings before = display().state();
    display().applyRemote(settings);
    SettingsModal* modal = SettingsModal::open(stage.window, stage.container);
    display().applyRemote(before);
    if (!modal)
        throw std::runtime_error("the settings did not open");
    return modal;
}

QWidget* emptyPage(TourStage& stage)
{
    return stage.buildPage(AppPage::profile);
}

// Popups are windows of their own, which a photo of the main window leaves out: the open one
// moves into the main window at the same place.
void pinPopup(TourStage& stage, QWidget* popup)
{
    if (!popup)
        throw std::runtime_error("the popup did not open");
    const QPoint at = stage.window->mapFromGlobal(popup->pos());
    popup->setWindowFlags(Qt::Widget);
    popup->setParent(stage.window);
    popup->move(at);
    popup->show();
    popup->raise();
}

void waitForImages(TourStage& stage)
{
    auto& images = stage.container.read(networkImageLoaderProvider);
    (void)QTest::qWaitFor(
        [&] { return images.status(backgroundPicture()) != NetworkImageLoader::Status::loading; },
        3000);
}

const bool registeredSettings = addTourScenes({
    {"settings", "display-solid", emptyPage,
        [](TourStage& stage) { openWith(stage, DisplaySettings {}); }},
    {"settings", "display-reference-image", emptyPage,
        [](TourStage& stage) {
            DisplaySettings settings;
            settings.bgMode = BackgroundMode::image;
            settings.bgImageUrl = backgroundPicture();
            settings.reference.verticalAlign = VerseVerticalAlign::top;
            stage.container.read(networkImageLoaderProvider).image(backgroundPicture());
            waitForImages(stage);
            SettingsModal* modal = openWith(stage, settings);
            modal->displayPanel()->setTarget(DisplayPanel::StyleTarget::reference);
        }},
    {"settings", "display-transparent", emptyPage,
        [](TourStage& stage) {
            DisplaySettings settings;
            settings.bgMode = BackgroundMode::transparent;
            settings.verse.fontFamily = QStringLiteral("Playfair Display");
            settings.verse.shadowSize = 0;
            SettingsModal* modal = openWith(stage, settings);
            modal->displayPanel()->setTarget(DisplayPanel::StyleTarget::reference);
        }},
    {"settings", "audio", emptyPage,
        [](TourStage& stage) { openWith(stage, DisplaySettings {})->selectTab(1); }},
    {"settings", "shortcuts", emptyPage,
        [](TourStage& stage) { openWith(stage, DisplaySettings {})->selectTab(2); }},
    {"settings", "colour-popover", emptyPage,
        [](TourStage& stage) {
            SettingsModal* modal = openWith(stage, DisplaySettings {});
            QApplication::processEvents();
            ColorSwatchButton* button = modal->displayPanel()->textColorButton();
            QTest::mouseClick(button, Qt::LeftButton);
            pinPopup(stage, button->popup());
        }},
    {"settings", "shadow-popover", emptyPage,
        [](TourStage& stage) {
            SettingsModal* modal = openWith(stage, DisplaySettings {});
            QApplication::processEvents();
            ShadowButton* button = modal->displayPanel()->shadowButton();
            QTest::mouseClick(button, Qt::LeftButton);
            pinPopup(stage, button->popup());
        }},
    {"settings", "background-colour", emptyPage,
        [](TourStage& stage) {
            if (!SettingsModal::open(stage.window, stage.container, true))
                throw std::runtime_error("the settings did not open");
        }},
    {"settings", "saving", emptyPage,
        [](TourStage& stage) {
            // Only a microphone nobody has is changed: the save writes the display settings
            // as they are, and the scenes after this one see nothing new.
            SettingsModal* modal = SettingsModal::open(stage.window, stage.container);
            if (!modal)
                throw std::runtime_error("the settings did not open");
            modal->setDraftMicLabel(QStringLiteral("Tour microphone"));
            QApplication::processEvents();
            QTest::mouseClick(modal->saveButton(), Qt::LeftButton);
            if (!modal->isSaving())
                throw std::runtime_error("the save did not start");
        }},
    {"settings", "devices", emptyPage,
        [](TourStage& stage) { openWith(stage, DisplaySettings {})->selectTab(3); }},
    {"settings", "pair-device", emptyPage,
        [](TourStage& stage) {
            PairDeviceDialog::open(stage.window, stage.container);
            DevicePairingNotifier& pairing = stage.container.read(devicePairingProvider);
            (void)QTest::qWaitFor([&] { return !pairing.state().code.isEmpty(); }, 3000);
        }},
    {"settings", "pair-device-code-ended", emptyPage,
        [](TourStage& stage) {
            PairDeviceDialog::open(stage.window, stage.container);
            DevicePairingNotifier& pairing = stage.container.read(devicePairingProvider);
            (void)QTest::qWaitFor([&] { return !pairing.state().code.isEmpty(); }, 3000);
            // Guesses from four devices end the six digits; the QR code stays.
            const QString code = pairing.state().code;
            for (int i = 0; i < service::DevicePairing::maxWrongGuesses; ++i)
                stage.service.localService().pairing().redeem(
                    QStringLiteral("%1").arg((code.toInt() + 1 + i) % 1000000, 6, 10, QChar('0')),
                    QStringLiteral("192.0.2.%1").arg(1 + i / 2));
            launch(pairing.refreshDevices(), QStringLiteral("tour"));
            (void)QTest::qWaitFor([&] { return pairing.state().codeEnded; }, 3000);
        }},
    {"settings", "restart-question", emptyPage,
        [](TourStage& stage) {
            openWith(stage, DisplaySettings {});
            ConfirmAlert::open(stage.window,
                {.title = QString::fromLatin1(SettingsModal::kRestartTitle),
                    .message = QString::fromUtf8(SettingsModal::kRestartMessage)});
        }},
});

} // namespace
