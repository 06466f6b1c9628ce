/*
 * Issues short-lived pairing secrets for users and redeems each of them once. Open pairings of
 * both kinds sit in one list, m_codes: those from issue have six digits and a link secret, those
 * from issueWindowLink a link secret alone. redeem compares typed digits and keeps count of
 * attempts and wrong guesses, while redeemLink only looks for the secret. Every public method
 * takes m_mutex, and those that issue or redeem first drop what has expired, so the steps after
 * that see only live entries.
 */
#include "service/follow/device_pairing.h"

#include "platform/time/clock.h"
#include "service/crypto/constant_time.h"
#include "service/http/client_source.h"

#include <QRandomGenerator>
#include <algorithm>

namespace service {

namespace {

// Runs from a source's first attempt, not from the turn of a clock minute.
constexpr qint64 pairingAttemptWindowMs = 60 * 1000;

QString freshPairingCode()
{
    // From the system's CSPRNG; leading zeros are part of the code.
    const quint32 value = QRandomGenerator::system()->bounded(1000000u);
    return QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0'));
}

// Fills the bytes as six 32-bit words, so linkSecretBytes must stay a multiple of 4 or the tail
// would be left uninitialised. Base64 carries 6 bits per character: 192 / 6 gives
// linkSecretLength, 32.
QString freshLinkSecret()
{
    QByteArray bytes(DevicePairing::linkSecretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(
        reinterpret_cast<quint32*>(bytes.data()), bytes.size() / int(sizeof(quint32)));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Lets only the base64url alphabet through, so the later toLatin1 loses nothing.
bool isLinkSecret(const QString& secret)
{
    return secret.size() == DevicePairing::linkSecretLength
        && std::all_of(secret.cbegin(), secret.cend(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
                   || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
           });
}

// Compares with '0' to '9' directly because QChar::isDigit also accepts the digits of other
// scripts.
bool isSixDigits(const QString& code)
{
    return code.size() == 6
        && std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

DevicePairing::DevicePairing(Clock& clock)
    : m_clock(clock)
{ }

// An entry ends at the very millisecond of its expiry, which matches the > nowMs tests in
// hasPairing and hasCode.
void DevicePairing::dropExpired(qint64 nowMs)
{
    m_codes.removeIf([nowMs](const Code& code) { return code.expiresAtMs <= nowMs; });
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        if (nowMs - it->startMs >= pairingAttemptWindowMs)
            it = m_attempts.erase(it);
        else
            ++it;
    }
}

// Expired entries and the user's previous code go first, so their digits are free again when the
// new ones are drawn. Expiry is judged by the steady clock, which a change of the system time does
// not move; the wall time is for the caller.
DevicePairing::IssuedCode DevicePairing::issue(qint64 userId)
{
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock.steadyMs();
    dropExpired(nowMs);
    withdrawLocked(userId);
    QString code;
    // Two users must not hold the same code at once.
    do {
        code = freshPairingCode();
    } while (std::any_of(m_codes.cbegin(), m_codes.cend(),
        [&code](const Code& other) { return other.code == code; }));
    const QString linkSecret = freshLinkSecret();
    const qint64 expiresAtWallMs = m_clock.wallMs() + codeLifetimeMs;
    m_codes.append(Code {.code = code,
        .linkSecret = linkSecret.toLatin1(),
        .userId = userId,
        .expiresAtMs = nowMs + codeLifetimeMs,
        .expiresAtWallMs = expiresAtWallMs,
        .wrongGuesses = 0,
        .wrongGuessesBySource = {}});
    return IssuedCode {.code = code, .linkSecret = linkSecret, .expiresAtWallMs = expiresAtWallMs};
}

void DevicePairing::withdraw(qint64 userId)
{
    const std::lock_guard lock(m_mutex);
    withdrawLocked(userId);
}

// Separate from withdraw because issue already holds the lock, and locking a std::mutex twice from
// one thread is not allowed.
void DevicePairing::withdrawLocked(qint64 userId)
{
    m_codes.removeIf([userId](const Code& code) { return code.userId == userId && !code.window; });
}

DevicePairing::IssuedCode DevicePairing::issueWindowLink(qint64 userId)
{
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock.steadyMs();
    dropExpired(nowMs);
    const auto open = std::count_if(m_codes.cbegin(), m_codes.cend(),
        [userId](const Code& code) { return code.window && code.userId == userId; });
    // Makes room before the append below: with four links open one goes, and the new one makes
    // four again.
    if (open >= maxWindowLinksPerUser) {
        // They were issued in order: the first of the user's is the oldest.
        m_codes.removeAt(std::find_if(m_codes.cbegin(), m_codes.cend(), [userId](const Code& code) {
            return code.window && code.userId == userId;
        }) - m_codes.cbegin());
    }
    const QString linkSecret = freshLinkSecret();
    const qint64 expiresAtWallMs = m_clock.wallMs() + windowLinkLifetimeMs;
    m_codes.append(Code {.code = QString(),
        .linkSecret = linkSecret.toLatin1(),
        .userId = userId,
        .expiresAtMs = nowMs + windowLinkLifetimeMs,
        .expiresAtWallMs = expiresAtWallMs,
        .wrongGuesses = 0,
        .wrongGuessesBySource = {},
        .window = true});
    return IssuedCode {
        .code = QString(), .linkSecret = linkSecret, .expiresAtWallMs = expiresAtWallMs};
}

// Being const, this cannot drop expired entries and tests the expiry itself.
bool DevicePairing::hasPairing(qint64 userId) const
{
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock.steadyMs();
    return std::any_of(m_codes.cbegin(), m_codes.cend(), [&](const Code& code) {
        return code.userId == userId && !code.window && code.expiresAtMs > nowMs;
    });
}

// Turns false at the eighth wrong guess, while hasPairing stays true until the link expires or is
// used.
bool DevicePairing::hasCode(qint64 userId) const
{
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock.steadyMs();
    return std::any_of(m_codes.cbegin(), m_codes.cend(), [&](const Code& code) {
        return code.userId == userId && !code.window && code.expiresAtMs > nowMs
            && code.wrongGuesses < maxWrongGuesses;
    });
}

DevicePairing::Redemption DevicePairing::redeemLink(const QString& secret)
{
    const std::lock_guard lock(m_mutex);
    dropExpired(m_clock.steadyMs());
    if (!isLinkSecret(secret))
        return Redemption {.outcome = Outcome::wrongCode};
    const QByteArray entered = secret.toLatin1();
    for (qsizetype i = 0; i < m_codes.size(); ++i) {
        if (constantTimeEquals(m_codes[i].linkSecret, entered)) {
            // Taken out under the lock, so of two devices presenting the same secret at once only
            // one pairs.
            const Code taken = m_codes.takeAt(i);
            return Redemption {
                .outcome = Outcome::paired, .userId = taken.userId, .window = taken.window};
        }
    }
    return Redemption {.outcome = Outcome::wrongCode};
}

// An entry that is not six digits returns before anything is counted. After that the source's rate
// limit comes before any comparison, so even a right code is refused while the limit holds.
DevicePairing::Redemption DevicePairing::redeem(const QString& code, const QString& address)
{
    const std::lock_guard lock(m_mutex);
    const qint64 nowMs = m_clock.steadyMs();
    dropExpired(nowMs);
    const QString entered = code.trimmed();
    if (!isSixDigits(entered))
        return Redemption {.outcome = Outcome::wrongCode};

    const QString source = clientSourceOf(address);
    // Past the table's cap, the windows started longest ago go (dropExpired forgot the finished
    // ones): each code's own count of wrong guesses still holds their sources.
    if (!m_attempts.contains(source)) {
        m_attemptsBound.makeRoom(
            m_attempts, [](const AddressWindow&) { return false; },
            [](const AddressWindow& window) { return window.startMs; });
    }
    // Creates the window if the source has none. This follows makeRoom because removing entries
    // from a QHash can invalidate references into it.
    AddressWindow& window = m_attempts[source];
    if (window.attempts == 0)
        window.startMs = nowMs;
    // Refused attempts are not counted and do not lengthen the wait. The wait is rounded up to
    // whole seconds: 45,500 ms into the window, 14,500 ms remain and 15 is returned.
    if (window.attempts >= attemptsPerAddressPerMinute) {
        const qint64 waitMs = pairingAttemptWindowMs - (nowMs - window.startMs);
        return Redemption {.outcome = Outcome::tooManyAttempts,
            .retryAfterSeconds = int(std::max<qint64>(1, (waitMs + 999) / 1000))};
    }
    ++window.attempts;

    const QByteArray enteredBytes = entered.toLatin1();
    // Indices of the codes this guess was compared with. They are charged only after the loop,
    // when the guess is known to match none: with codes A and B open, typing B's digits does not
    // count against A.
    QList<qsizetype> compared;
    for (qsizetype i = 0; i < m_codes.size(); ++i) {
        // value() gives 0 for a source not yet in the table and adds no entry for it.
        if (m_codes[i].window || m_codes[i].wrongGuesses >= maxWrongGuesses
            || m_codes[i].wrongGuessesBySource.value(source) >= wrongGuessesPerSource)
            continue;
        compared.append(i);
        if (constantTimeEquals(m_codes[i].code.toLatin1(), enteredBytes)) {
            const qint64 userId = m_codes[i].userId;
            // Removes the whole entry, so the link secret issued with these digits ends too.
            m_codes.removeAt(i);
            return Redemption {.outcome = Outcome::paired, .userId = userId};
        }
    }
    for (const qsizetype i : std::as_const(compared)) {
        // With two guesses per source, it takes at least four sources to reach the limit of eight.
        Code& guessed = m_codes[i];
        // Ended six digits are never compared again; what is counted of them is no longer
        // needed, and the link stays.
        if (++guessed.wrongGuesses >= maxWrongGuesses)
            guessed.wrongGuessesBySource.clear();
        else
            ++guessed.wrongGuessesBySource[source];
    }
    return Redemption {.outcome = Outcome::wrongCode};
}

} // namespace service
