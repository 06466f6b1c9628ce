#pragma once

#include <QWidget>

class ProviderContainer;
class QLabel;
class QPushButton;

// The e-mail sign-up and password pages that exist only by location: a title bar, one line
// saying the feature is coming, and the way back to the sign-in page.
class SignInPlaceholderPage : public QWidget {
    Q_OBJECT
public:
    SignInPlaceholderPage(ProviderContainer& container, const QString& title,
        const QString& message, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* backButton() const { return m_back; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QWidget* m_bar;
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_back;
};

// The three pages with their texts.
QWidget* makeSignupPage(ProviderContainer& container, QWidget* parent);
QWidget* makeForgotPasswordPage(ProviderContainer& container, QWidget* parent);
QWidget* makeResetPasswordPage(ProviderContainer& container, QWidget* parent);
