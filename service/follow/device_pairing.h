#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Clock;

namespace service {

// The six-digit codes that pair a phone or tablet with a user's live picture. A code lives two
// minutes and pairs one device. Codes are short, so guessing is what they must stand up to, and
// nobody can tell which code a guess was aimed at: a wrong code counts against every code out at
// the time. Each source (an address; all of loopback, or one IPv6 /64, is one source) has a small
// share of each code's wrong guesses, beyond which its guesses are not compared with that code at
// all, and a code ends after a few more wrong guesses than one source's share. So a code is
// compared with at most `maxWrongGuesses` wrong codes in its life, and one hostile device cannot
// end anybody else's; it takes several sources at once. Each source may also try only a few codes
// a minute. What is not six digits is no guess and counts for nothing.
class DevicePairing {
public:
    static constexpr qint64 codeLifetimeMs = 2 * 60 * 1000;
    static constexpr int maxWrongGuesses = 8;
    static constexpr int wrongGuessesPerSource = 2;
    static constexpr int attemptsPerAddressPerMinute = 10;

    explicit DevicePairing(Clock& clock);

    struct IssuedCode {
        QString code;
        qint64 expiresAtWallMs = 0;
    };
    // A new code for the user, which replaces the one they had.
    IssuedCode issue(qint64 userId);
    // Ends the user's code (the pairing window was closed).
    void withdraw(qint64 userId);

    enum class Outcome { paired, wrongCode, tooManyAttempts };
    struct Redemption {
        Outcome outcome = Outcome::wrongCode;
        qint64 userId = 0; // who paired; set for `paired`
        int retryAfterSeconds = 0; // set for `tooManyAttempts`
    };
    // A code entered on a device at `address`. A right code pairs once and is gone.
    // `wrongCode` also when the entry is not six digits, or the source has had its share of
    // guesses at every code out.
    Redemption redeem(const QString& code, const QString& address);

    // Whether the user has a code that still works.
    bool hasCode(qint64 userId) const;

private:
    struct Code {
        QString code;
        qint64 userId = 0;
        qint64 expiresAtMs = 0; // steady clock
        qint64 expiresAtWallMs = 0;
        int wrongGuesses = 0;
        QHash<QString, int> wrongGuessesBySource; // at most maxWrongGuesses entries
    };
    struct AddressWindow {
        qint64 startMs = 0;
        int attempts = 0;
    };
    void dropExpired(qint64 nowMs);

    Clock& m_clock;
    QList<Code> m_codes;
    QHash<QString, AddressWindow> m_attempts; // by source
};

} // namespace service
