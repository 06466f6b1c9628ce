#include "service/follow/device_pairing.h"

#include "platform/time/clock.h"
#include "service/crypto/constant_time.h"

#include <QRandomGenerator>
#include <algorithm>

namespace service {

namespace {

constexpr qint64 pairingAttemptWindowMs = 60 * 1000;

QString freshPairingCode()
{
    // From the system's CSPRNG; leading zeros are part of the code.
    const quint32 value = QRandomGenerator::system()->bounded(1000000u);
    return QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0'));
}

} // namespace

DevicePairing::DevicePairing(Clock& clock)
    : m_clock(clock)
{ }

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

DevicePairing::IssuedCode DevicePairing::issue(qint64 userId)
{
    const qint64 nowMs = m_clock.steadyMs();
    dropExpired(nowMs);
    withdraw(userId);
    QString code;
    // Two users must not hold the same code at once.
    do {
        code = freshPairingCode();
    } while (std::any_of(m_codes.cbegin(), m_codes.cend(),
        [&code](const Code& other) { return other.code == code; }));
    const qint64 expiresAtWallMs = m_clock.wallMs() + codeLifetimeMs;
    m_codes.append(Code {.code = code,
        .userId = userId,
        .expiresAtMs = nowMs + codeLifetimeMs,
        .expiresAtWallMs = expiresAtWallMs});
    return IssuedCode {.code = code, .expiresAtWallMs = expiresAtWallMs};
}

void DevicePairing::withdraw(qint64 userId)
{
    m_codes.removeIf([userId](const Code& code) { return code.userId == userId; });
}

bool DevicePairing::hasCode(qint64 userId) const
{
    const qint64 nowMs = m_clock.steadyMs();
    return std::any_of(m_codes.cbegin(), m_codes.cend(),
        [&](const Code& code) { return code.userId == userId && code.expiresAtMs > nowMs; });
}

DevicePairing::Redemption DevicePairing::redeem(const QString& code, const QString& address)
{
    const qint64 nowMs = m_clock.steadyMs();
    dropExpired(nowMs);

    AddressWindow& window = m_attempts[address];
    if (window.attempts == 0)
        window.startMs = nowMs;
    if (window.attempts >= attemptsPerAddressPerMinute) {
        const qint64 waitMs = pairingAttemptWindowMs - (nowMs - window.startMs);
        return Redemption {.outcome = Outcome::tooManyAttempts,
            .retryAfterSeconds = int(std::max<qint64>(1, (waitMs + 999) / 1000))};
    }
    ++window.attempts;

    const QByteArray entered = code.trimmed().toLatin1();
    for (qsizetype i = 0; i < m_codes.size(); ++i) {
        if (constantTimeEquals(m_codes[i].code.toLatin1(), entered)) {
            const qint64 userId = m_codes[i].userId;
            m_codes.removeAt(i);
            return Redemption {.outcome = Outcome::paired, .userId = userId};
        }
    }
    // Nobody can tell which code a guess was aimed at: it counts against all of them.
    for (Code& other : m_codes)
        ++other.wrongAttempts;
    m_codes.removeIf([](const Code& other) { return other.wrongAttempts >= maxWrongCodes; });
    return Redemption {.outcome = Outcome::wrongCode};
}

} // namespace service
