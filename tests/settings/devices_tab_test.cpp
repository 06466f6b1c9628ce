// The settings window's Devices tab and "Pair a device", against the local service: the network
// switch and listen address reach the service's listeners, a code pairs a device that then shows
// in the list, and Revoke and closing end what they should.

#include "core/ui/elided_label.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/text_editing_controller.h"
#include "features/follow/providers/device_pairing_notifier.h"
#include "features/follow/render/qr_code.h"
#include "features/follow/widgets/pair_device_dialog.h"
#include "features/settings/widgets/devices_tab.h"
#include "features/settings/widgets/display_panel.h"
#include "features/settings/widgets/settings_modal.h"
#include "features/settings/widgets/show_settings.h"
#include "service/follow/device_pairing.h"
#include "service/store/service_store.h"
#include "support/fake_clock_provider.h"
#include "support/http_test_client.h"
#include "support/session_usage_fixture.h"
#include "support/task_runner.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Fixture that opens the settings window against the local service and clicks through it. The fake
// clock is put in place while the members are built, before the constructor body runs, so
// countdowns and polls move only when a test advances it.
class DevicesTabTest : public SessionUsageFixture {
protected:
    DevicesTabTest()
    {
        ProviderContainer::setGlobal(&container);
        // The program's account administers the service, as the first account does.
        localService().store().database().execute(
            QStringLiteral("UPDATE users SET is_admin = 1 WHERE id = ?"), user().id);
        useTheme(false);
        window.resize(1200, 900);
        window.show();
    }
    ~DevicesTabTest() override
    {
        // Closes the window while the container is still the global one, so that whatever runs on
        // closing can still look it up.
        window.close();
        ProviderContainer::setGlobal(nullptr);
    }

    DevicesTab* openDevicesTab()
    {
        // The task returned for the open window is kept in a member so that it lasts for the test,
        // not just for this call. Null comes back if the window isn't found, so callers assert on
        // the result.
        completion.emplace(showSettings(&window, false));
        QApplication::processEvents();
        auto* modal = window.findChild<SettingsModal*>();
        if (!modal)
            return nullptr;
        clickAt(modal->sidebarItem(3));
        return modal->devicesTab();
    }
    // Reads the state afresh on each call, which the waits rely on: a copy taken before waiting
    // would never change.
    DevicePairingState pairing() { return container.read(devicePairingProvider).state(); }

    FakeClock& clock = useFakeClock(container);
    QWidget window;
    std::optional<QCoro::Task<void>> completion;
};

} // namespace

TEST(QrCodeTest, EncodesTheAddressWithAQuietMarginAndPaintsDarkModules)
{
    const QrCode code("http://192.168.1.20:8765/web/#/follow/pair");
    ASSERT_TRUE(code.isValid());
    EXPECT_GE(code.width(), 21);
    // Finder patterns sit dark in three corners.
    EXPECT_TRUE(code.isDark(0, 0));
    EXPECT_TRUE(code.isDark(code.width() - 1, 0));
    EXPECT_TRUE(code.isDark(0, code.width() - 1));
    QImage image(200, 200, QImage::Format_ARGB32);
    // Red is neither of the two colours painted, so a pixel that paint() skipped can't pass for
    // margin or module.
    image.fill(Qt::red);
    QPainter painter(&image);
    code.paint(painter, QRectF(0, 0, 200, 200), 0xFF000000, 0xFFFFFFFF);
    painter.end();
    // Repeats the layout expected of paint(): whole pixels per module, with the rest split evenly
    // around. If code and margins came to 37 modules, a module would be 200 / 37 = 5 pixels and
    // the offset (200 - 185) / 2 = 7.
    const int module = 200 / (code.width() + 2 * QrCode::kQuietModules);
    const int offset = (200 - module * (code.width() + 2 * QrCode::kQuietModules)) / 2;
    EXPECT_EQ(image.pixel(offset + 1, offset + 1), 0xFFFFFFFF) << "the margin is light";
    const int first = offset + module * QrCode::kQuietModules;
    // Looks at the middle of the first module past the margin, which belongs to a finder pattern
    // and is therefore dark in any code.
    EXPECT_EQ(image.pixel(first + module / 2, first + module / 2), 0xFF000000);
}

TEST_F(DevicesTabTest, TheSwitchAndAddressDecideWhereTheServiceListens)
{
    ASSERT_TRUE(signIn());
    DevicesTab* tab = openDevicesTab();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitFor([&] { return !tab->addressesText().isEmpty(); }));
    EXPECT_FALSE(tab->networkSwitch()->isChecked()) << "off by default";
    EXPECT_EQ(tab->addressesText(), "Only this computer reaches Orlinde now.");
    EXPECT_TRUE(tab->findChild<QLabel*>("networkSafetyNote")->text().contains("plain HTTP"));

    // An address first (kept while off), then on: the service listens there too.
    tab->addressInput()->controller()->setText("127.0.0.2");
    // The state shows that the address was taken, while the service's own list of listeners is
    // still empty: applying an address doesn't open the network.
    clickAt(tab->applyAddressButton());
    ASSERT_TRUE(waitFor([&] { return pairing().listenAddress == "127.0.0.2"; }));
    EXPECT_TRUE(localService().networkAddresses().isEmpty());
    clickAt(tab->networkSwitch());
    ASSERT_TRUE(waitFor([&] { return pairing().networkEnabled; }));
    EXPECT_EQ(localService().networkAddresses(), QList<QHostAddress> {QHostAddress("127.0.0.2")});
    EXPECT_TRUE(tab->networkSwitch()->isChecked());
    EXPECT_EQ(tab->addressesText(),
        QString("Devices follow at http://127.0.0.2:%1/web/#/follow/pair")
            .arg(localService().port()));

    // An address the computer does not have is refused and changes nothing.
    tab->addressInput()->controller()->setText("192.0.2.1");
    // The address comes from a range reserved for documentation, so no interface of the computer
    // should carry it. The listener opened before must survive the refusal.
    clickAt(tab->applyAddressButton());
    ASSERT_TRUE(waitFor([&] { return !pairing().error.isEmpty(); }));
    EXPECT_EQ(localService().networkAddresses(), QList<QHostAddress> {QHostAddress("127.0.0.2")});

    clickAt(tab->networkSwitch());
    ASSERT_TRUE(waitFor([&] { return !pairing().networkEnabled; }));
    EXPECT_TRUE(localService().networkAddresses().isEmpty());
}

TEST_F(DevicesTabTest, ADevicesNameIsShownAsItsPlainTextWithoutReorderingMarks)
{
    ASSERT_TRUE(signIn());
    // The code is taken straight from the service, so the device is already paired when the tab
    // opens and no dialog has to show a code first.
    const QString code = localService().pairing().issue(user().id).code;
    QNetworkAccessManager network;
    // Markup plus five direction marks: an override and its end, an isolate and its end, and a
    // right-to-left mark. The service drops the marks and keeps the markup as text.
    const QString sent = QString::fromUtf8(
        u8"<img src=x onerror=alert(1)>\u202Eevil\u202C \u2067Pew\u2069 3\u200F");
    const HttpResult paired
        = runTask(sendHttp(network, "POST", QUrl(localService().baseUrl() + "/api/v1/follow/pair"),
            QJsonDocument(QJsonObject {{"code", code}, {"device_name", sent}}).toJson(),
            jsonHeaders()));
    ASSERT_EQ(paired.status, 201) << paired.body.toStdString();
    const QString stored = "<img src=x onerror=alert(1)>evil Pew 3";

    DevicesTab* tab = openDevicesTab();
    ASSERT_TRUE(tab);
    clickAt(tab->pairButton());
    auto* dialog = window.findChild<PairDeviceDialog*>();
    ASSERT_TRUE(dialog);
    QLabel* name = nullptr;
    ASSERT_TRUE(waitFor([&] {
        name = dialog->findChild<QLabel*>("pairedDeviceName");
        return name != nullptr;
    }));
    EXPECT_EQ(name->text(), stored);
    // A QLabel left to guess its format could treat such a name as rich text, so the format has to
    // be set and not just the text.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
}

TEST_F(DevicesTabTest, TheFooterSaysTheTabAppliesAtOnceAndOffersNoSave)
{
    ASSERT_TRUE(signIn());
    DevicesTab* tab = openDevicesTab();
    ASSERT_TRUE(tab);
    auto* modal = window.findChild<SettingsModal*>();
    const auto footerOffersSave
        = [&] { return modal->saveButton()->isVisible() && modal->cancelButton()->isVisible(); };
    EXPECT_EQ(modal->statusLabel()->text(), "Changes on this tab apply at once");
    EXPECT_FALSE(footerOffersSave());
    EXPECT_FALSE(modal->resetButton()->isVisible());

    // The switch takes effect with nothing left to save.
    clickAt(tab->networkSwitch());
    ASSERT_TRUE(waitFor([&] { return pairing().networkEnabled; }));
    EXPECT_EQ(modal->statusLabel()->text(), "Changes on this tab apply at once");
    EXPECT_FALSE(footerOffersSave());

    // An unsaved change on another tab keeps Save and Cancel within reach.
    modal->setDraftEngine(QStringLiteral("other"));
    EXPECT_EQ(modal->statusLabel()->text(),
        "Changes on this tab apply at once \u2014 other tabs have unsaved changes");
    EXPECT_TRUE(footerOffersSave());
    EXPECT_TRUE(modal->saveButton()->isEnabled());

    // Back on the Display tab the footer is the usual one.
    clickAt(modal->sidebarItem(0));
    // The draft made above is still unsaved, so the Display tab's own status text says so.
    EXPECT_EQ(modal->statusLabel()->text(), "Editing \u2014 unsaved changes");
    EXPECT_TRUE(modal->resetButton()->isVisible());
}

TEST_F(DevicesTabTest, PairADeviceShowsACodeListsThePairedDeviceAndRevokes)
{
    ASSERT_TRUE(signIn());
    DevicesTab* tab = openDevicesTab();
    ASSERT_TRUE(tab);
    clickAt(tab->pairButton());
    auto* dialog = window.findChild<PairDeviceDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitFor([&] { return dialog->shownCode().size() == 6; }));
    EXPECT_EQ(dialog->countdownText(), "Valid for 2:00");
    EXPECT_EQ(
        dialog->shownAddress(), QString("%1/web/#/follow/pair").arg(localService().baseUrl()));
    // The QR code is the address with the pairing's secret after it.
    EXPECT_EQ(dialog->qrCode()->text().section("#/follow/pair/", 0, 0) + "#/follow/pair",
        dialog->shownAddress());
    // section() from index 1 on is all that follows the separator; being exactly one secret long,
    // it shows that the link carries nothing else.
    EXPECT_EQ(dialog->qrCode()->text().section("#/follow/pair/", 1).size(),
        service::DevicePairing::linkSecretLength);
    // The clock stands still until moved, which is why the full 2:00 could be read above and one
    // second later reads exactly 1:59.
    clock.advance(1000);
    EXPECT_EQ(dialog->countdownText(), "Valid for 1:59");

    // A phone enters the code; the list shows it at the next look and the code is spent.
    QNetworkAccessManager network;
    const HttpResult paired = runTask(sendHttp(network, "POST",
        QUrl(localService().baseUrl() + "/api/v1/follow/pair"),
        QJsonDocument(QJsonObject {{"code", dialog->shownCode()}, {"device_name", "Sound booth"}})
            .toJson(),
        jsonHeaders()));
    ASSERT_EQ(paired.status, 201);
    // The countdown's poll looks again; the look is also awaited here, so that a poll started
    // before the phone's request was served (a busy machine) cannot leave the test waiting.
    clock.advance(DevicePairingNotifier::kDevicePollSeconds * 1000);
    runTask(container.read(devicePairingProvider).refreshDevices());
    ASSERT_TRUE(waitFor([&] { return dialog->revokeButton("Sound booth") != nullptr; }));
    EXPECT_TRUE(pairing().code.isEmpty());
    EXPECT_EQ(dialog->countdownText(), "No code is valid now. Ask for a new one.");

    clickAt(dialog->revokeButton("Sound booth"));
    ASSERT_TRUE(waitFor([&] { return pairing().devices.isEmpty(); }));
    // The list in the dialog is only the program's view; this asks the service's store whether the
    // token given to the device is gone as well.
    EXPECT_FALSE(localService().store().findToken(paired.json()["token"].toString()));

    // Wrong codes from several devices end the six digits; the dialog sees it at the next look,
    // and the QR code still pairs.
    runTask(container.read(devicePairingProvider).newCode());
    const QString code = pairing().code;
    ASSERT_FALSE(code.isEmpty());
    // Differs from the code for every value and keeps six digits: 000041 becomes 000042 and 999999
    // wraps to 000000.
    const QString wrong = QString("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QChar('0'));
    // Each made-up source sends at most wrongGuessesPerSource guesses, so the total is reached
    // without any one source going over its own share. With a share of 5, guesses 0 to 4 would
    // come from the first address and 5 to 9 from the second.
    for (int i = 0; i < service::DevicePairing::maxWrongGuesses; ++i) {
        EXPECT_EQ(localService()
                      .pairing()
                      .redeem(wrong,
                          QString("192.0.2.%1")
                              .arg(1 + i / service::DevicePairing::wrongGuessesPerSource))
                      .outcome,
            service::DevicePairing::Outcome::wrongCode);
    }
    clock.advance(DevicePairingNotifier::kDevicePollSeconds * 1000);
    runTask(container.read(devicePairingProvider).refreshDevices());
    ASSERT_TRUE(waitFor([&] { return pairing().codeEnded; }));
    // The dialog must not go on showing digits the service no longer takes.
    EXPECT_NE(dialog->shownCode(), code);
    EXPECT_TRUE(dialog->countdownText().startsWith(
        "Wrong guesses from other devices ended the six digits. The QR code still pairs for"))
        << dialog->countdownText().toStdString();
    // Pairs by the secret from the link, not by the digits, and gets through although the digits
    // have ended. Using the secret spends the pairing as a whole, so the next look finds no code
    // at all.
    const HttpResult scanned
        = runTask(sendHttp(network, "POST", QUrl(localService().baseUrl() + "/api/v1/follow/pair"),
            QJsonDocument(
                QJsonObject {{"secret", dialog->qrCode()->text().section("#/follow/pair/", 1)},
                    {"device_name", "Pew 3"}})
                .toJson(),
            jsonHeaders()));
    ASSERT_EQ(scanned.status, 201) << scanned.body.toStdString();
    clock.advance(DevicePairingNotifier::kDevicePollSeconds * 1000);
    runTask(container.read(devicePairingProvider).refreshDevices());
    ASSERT_TRUE(waitFor([&] { return pairing().code.isEmpty(); }));
    EXPECT_EQ(dialog->countdownText(), "No code is valid now. Ask for a new one.");

    // A new code, then Done: the unused code is withdrawn.
    runTask(container.read(devicePairingProvider).newCode());
    ASSERT_FALSE(pairing().code.isEmpty());
    // Asks the service itself, so the later check that the code is gone isn't satisfied by a code
    // that was never there.
    EXPECT_TRUE(localService().pairing().hasCode(user().id));
    QPushButton* done = nullptr;
    // The button is searched by its caption; done stays null if none matches, and the assertion
    // after the loop catches that.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        done = button->text() == "Done" ? button : done;
    ASSERT_TRUE(done);
    clickAt(done);
    ASSERT_TRUE(waitFor([&] { return !localService().pairing().hasCode(user().id); }));
    EXPECT_FALSE(window.findChild<PairDeviceDialog*>());
}
