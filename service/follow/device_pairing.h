#pragma once

#include "service/http/source_table.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

class Clock;

namespace service {

// What pairs a phone or tablet with a user's live picture: a pairing lives two minutes and pairs
// one device, either way it is used.
//
// The QR code carries a long random secret (the link secret): a phone that scans it pairs with
// it and nothing else. Nobody guesses it, so wrong guesses neither count against it nor end it,
// and it works however many devices on the network guess at the same time.
//
// The six digits are the fall-back for a phone that cannot scan. They are short, so guessing is
// what they must stand up to, and nobody can tell which code a guess was aimed at: a wrong code
// counts against every code out at the time. Each source (an address; all of loopback, or one
// IPv6 /64, is one source) has a small share of each code's wrong guesses, beyond which its
// guesses are not compared with that code at all, and the six digits end after a few more wrong
// guesses than one source's share. So they are compared with at most `maxWrongGuesses` wrong
// codes in their life, whatever the number of sources: no more can be promised of a million
// codes. One hostile device cannot end them; several sources at once can, and then the QR code
// still pairs. Each source may also try only a few codes a minute. What is not six digits is no
// guess and counts for nothing.
//
// From any thread: the threads that read a device's pairing post redeem it there, before the
// service's thread hears of it (screenPairingPost), so that strangers' guesses cost that thread
// nothing and a right code never waits behind them.
class DevicePairing {
public:
    static constexpr qint64 codeLifetimeMs = 2 * 60 * 1000;
    static constexpr int maxWrongGuesses = 8;
    static constexpr int wrongGuessesPerSource = 2;
    static constexpr int attemptsPerAddressPerMinute = 10;
    // No typed code pairs a guesser with odds above 1 in 100,000 over its life.
    static_assert(maxWrongGuesses * 100000 <= 1000000);
    // 192 bits from the system's CSPRNG, written as 32 characters of base64url.
    static constexpr int linkSecretBytes = 24;
    static constexpr int linkSecretLength = 32;

    explicit DevicePairing(Clock& clock);

    struct IssuedCode {
        QString code;
        QString linkSecret;
        qint64 expiresAtWallMs = 0;
    };
    // A new code for the user, which replaces the one they had.
    IssuedCode issue(qint64 userId);
    // Ends the user's code (the pairing window was closed).
    void withdraw(qint64 userId);
    // A link secret alone, for the program's own browser window on this computer: no six
    // digits, a shorter life, and it leaves the user's code (and any other such link) as it is.
    // Pairs once, as the QR code's link does.
    static constexpr qint64 windowLinkLifetimeMs = 60 * 1000;
    // Beyond these the user's oldest open window link ends.
    static constexpr int maxWindowLinksPerUser = 4;
    IssuedCode issueWindowLink(qint64 userId);

    enum class Outcome { paired, wrongCode, tooManyAttempts };
    struct Redemption {
        Outcome outcome = Outcome::wrongCode;
        qint64 userId = 0; // who paired; set for `paired`
        bool window = false; // paired by a link of issueWindowLink
        int retryAfterSeconds = 0; // set for `tooManyAttempts`
    };
    // A code entered on a device at `address`. A right code pairs once and is gone.
    // `wrongCode` also when the entry is not six digits, or the source has had its share of
    // guesses at every code out.
    Redemption redeem(const QString& code, const QString& address);
    // The secret of a scanned QR code. Pairs once, like the code; anything else is `wrongCode`
    // and counts against nothing, so it never ends a pairing nor keeps a device from trying.
    Redemption redeemLink(const QString& secret);

    // Whether the user's pairing is still open (its link works until it expires or is used).
    // The window links are not the user's pairing: they count in neither of these.
    bool hasPairing(qint64 userId) const;
    // Whether the user's six digits still work: wrong guesses may have ended them early.
    bool hasCode(qint64 userId) const;

private:
    struct Code {
        QString code;
        QByteArray linkSecret;
        qint64 userId = 0;
        qint64 expiresAtMs = 0; // steady clock
        qint64 expiresAtWallMs = 0;
        int wrongGuesses = 0; // at maxWrongGuesses the six digits are ended, the link is not
        QHash<QString, int> wrongGuessesBySource; // at most maxWrongGuesses entries
        bool window = false; // a link of issueWindowLink, without six digits
    };
    struct AddressWindow {
        qint64 startMs = 0;
        int attempts = 0;
    };
    // The lock held.
    void dropExpired(qint64 nowMs);
    void withdrawLocked(qint64 userId);

    Clock& m_clock;
    mutable std::mutex m_mutex;
    QList<Code> m_codes;
    QHash<QString, AddressWindow> m_attempts; // by source
    SourceTableBound m_attemptsBound;
};

} // namespace service
