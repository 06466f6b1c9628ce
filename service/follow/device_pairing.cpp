#include "service/follow/device_pairing.h"

#include "platform/time/clock.h"
#include "service/crypto/constant_time.h"
#include "service/http/client_source.h"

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

bool isSixDigits(const QString& code)
{
    return code.size() == 6
        && std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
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
    const QString entered = code.trimmed();
    if (!isSixDigits(entered))
        return Redemption {.outcome = Outcome::wrongCode};

    const QString source = clientSourceOf(address);
    AddressWindow& window = m_attempts[source];
    if (window.attempts == 0)
        window.startMs = nowMs;
    if (window.attempts >= attemptsPerAddressPerMinute) {
        const qint64 waitMs = pairingAttemptWindowMs - (nowMs - window.startMs);
        return Redemption {.outcome = Outcome::tooManyAttempts,
            .retryAfterSeconds = int(std::max<qint64>(1, (waitMs + 999) / 1000))};
    }
    ++window.attempts;

    const QByteArray enteredBytes = entered.toLatin1();
    QList<qsizetype> compared;
    for (qsizetype i = 0; i < m_codes.size(); ++i) {
        if (m_codes[i].wrongGuessesBySource.value(source) >= wrongGuessesPerSource)
            continue;
        compared.append(i);
        if (constantTimeEquals(m_codes[i].code.toLatin1(), enteredBytes)) {
            const qint64 userId = m_codes[i].userId;
            m_codes.removeAt(i);
            return Redemption {.outcome = Outcome::paired, .userId = userId};
        }
    }
    for (const qsizetype i : std::as_const(compared)) {
        ++m_codes[i].wrongGuesses;
        ++m_codes[i].wrongGuessesBySource[source];
    }
    m_codes.removeIf([](const Code& other) { return other.wrongGuesses >= maxWrongGuesses; });
    return Redemption {.outcome = Outcome::wrongCode};
}

} // namespace service
