#pragma once

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

// Plays the person at the web browser during a loopback sign-in: it is handed the
// authorization address and visits it the way the test tells it to. On the identity provider's
// sign-in page it signs in with `email` and `password` (and, asked for a new password, gives
// `newPassword`).
class TestBrowser : public QObject {
    Q_OBJECT
public:
    enum class Behaviour {
        follow, // visit the provider and follow its redirect back to the program
        decline, // go straight back to the program with "access_denied"
        forgeState, // come back with a code but someone else's state
        tamperCode, // visit the provider, then come back with another code
        ignore, // never come back (the tab was closed)
    };

    Behaviour behaviour = Behaviour::follow;
    QString email = QStringLiteral("local@orlinde.local");
    QString password = QStringLiteral("a password for tests"); // LocalServiceFixture::kPassword
    QString newPassword;
    QUrl authorizationUrl; // the last address the browser was asked to open
    int finalStatus = 0; // status of the last page shown, 0 until then
    QByteArray finalBody;

    // For LoopbackGoogleSignIn::setBrowserOpener.
    bool open(const QUrl& url);

private:
    QCoro::Task<void> visit(QUrl url);
    QCoro::Task<void> get(QUrl url, bool followRedirects, QUrl* redirect);
    QCoro::Task<void> post(QUrl url, QList<QPair<QString, QString>> form, QUrl* redirect);
    // Visits the provider and signs in on its page; `back` receives where it sends the browser
    // (empty when it does not).
    QCoro::Task<void> passProvider(QUrl url, QUrl* back);

    QNetworkAccessManager m_network;
};
