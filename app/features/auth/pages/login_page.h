#pragma once

#include "platform/state/provider_container.h"

#include <QUrl>
#include <QWidget>
#include <vector>

class AppIcon;
class BouncingDotsLoader;
class ElidedLabel;
class QLabel;
class QPushButton;
struct AuthState;

// The sign-in page: the product, what it does, and the one "Sign in to Orlinde" button. While
// a sign-in runs it shows the waiting dots and the address the sign-in runs at, with a way to
// copy it (for a machine where no browser opens) and to give up.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kSignInIconAsset = "assets/images/icons/mingcute--user-3-fill.svg";
    static constexpr auto kSignInText = "Sign in to Orlinde";
    static constexpr int kMaxContentWidth = 420;
    static constexpr int kSidePadding = 32;

    explicit LoginPage(ProviderContainer& container, QWidget* parent = nullptr);

    QPushButton* signInButton() const { return m_signIn; }
    QLabel* signInLabel() const { return m_signInLabel; }
    BouncingDotsLoader* loader() const { return m_loader; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* versionLabel() const { return m_version; }
    QWidget* addressPanel() const { return m_addressPanel; }
    ElidedLabel* addressLabel() const { return m_address; }
    QLabel* addressHint() const { return m_addressHint; }
    QPushButton* copyAddressButton() const { return m_copy; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void restyle();
    void showAddress(const QUrl& url, bool browserOpened);

    ProviderContainer& m_container;
    std::vector<ProviderSubscription> m_subscriptions;
    QWidget* m_column = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_tagline = nullptr;
    std::vector<QWidget*> m_pills;
    QPushButton* m_signIn = nullptr;
    QLabel* m_signInLabel = nullptr;
    AppIcon* m_signInIcon = nullptr;
    BouncingDotsLoader* m_loader = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_version = nullptr;
    QWidget* m_addressPanel = nullptr;
    QLabel* m_addressHint = nullptr;
    ElidedLabel* m_address = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_cancel = nullptr;
    QUrl m_addressUrl;
    bool m_browserOpened = true;
};
