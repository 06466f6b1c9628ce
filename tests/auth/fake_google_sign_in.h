#pragma once

#include "platform/signin/google_sign_in.h"

#include <functional>

// A sign-in component whose answers a test scripts.
class FakeGoogleSignIn : public GoogleSignIn {
    Q_OBJECT
public:
    // What authenticate() does: emit a sign-in event with this account, or throw.
    enum class Answer { account, cancel, fail };
    Answer answer = Answer::account;
    GoogleAccount account {QStringLiteral("local-1"), QStringLiteral("ada@example.org"),
        QStringLiteral("Ada"), std::nullopt, QStringLiteral("id-token")};
    QString failure = QStringLiteral("browser exploded");
    bool failInitialize = false;
    bool hangInitialize = false;
    // As the program on the service's own computer, which may sign in at start unasked.
    bool withoutQuestion = false;

    int initializeCalls = 0;
    int authenticateCalls = 0;
    int disconnectCalls = 0;
    std::optional<GoogleSignInConfig> config;

    QCoro::Task<void> initialize(GoogleSignInConfig c) override;
    QCoro::Task<void> authenticate(QStringList scopes) override;
    QCoro::Task<void> disconnect() override;
    bool canSignInWithoutQuestion() const override { return withoutQuestion; }

    void emitSignOut()
    {
        emit authenticationEvent({GoogleSignInEvent::Kind::signOut, std::nullopt});
    }
    void emitError(const QString& message) { emit authenticationError(message); }
};
