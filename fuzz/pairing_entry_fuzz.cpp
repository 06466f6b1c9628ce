// What a device posts to pair, on any bytes: a typed code from any address and a QR code's
// secret. Nothing but the exact code or the exact secret pairs; entries that are neither six
// digits nor a secret's shape never end a pairing; a wrong secret never ends the six digits.
#include "platform/time/clock.h"
#include "service/follow/device_pairing.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

class StillClock : public Clock {
public:
    qint64 steadyMs() const override { return 1'000'000; }
    qint64 wallMs() const override { return 1'700'000'000'000; }
    std::unique_ptr<ClockTimer> createTimer(TimerMode, std::function<void()>) override
    {
        return nullptr;
    }
};

bool isSixDigits(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.size() == 6 && std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QList<QByteArray> pieces = bytes.split('\n');
    const QString entry = QString::fromUtf8(pieces.value(0));
    const QString address = QString::fromUtf8(pieces.value(1));

    StillClock clock;
    service::DevicePairing pairing(clock);
    const service::DevicePairing::IssuedCode issued = pairing.issue(7);
    using Outcome = service::DevicePairing::Outcome;

    const auto link = pairing.redeemLink(entry);
    if ((link.outcome == Outcome::paired) != (entry == issued.linkSecret))
        std::abort();
    if (link.outcome == Outcome::paired)
        return 0;
    if (!pairing.hasPairing(7) || !pairing.hasCode(7))
        std::abort(); // a wrong secret ends nothing

    const auto typed = pairing.redeem(entry, address);
    if (typed.outcome == Outcome::paired && entry.trimmed() != issued.code)
        std::abort();
    if (!isSixDigits(entry) && !pairing.hasCode(7))
        std::abort(); // what is no code counts for nothing
    if (typed.outcome != Outcome::paired && !pairing.hasPairing(7))
        std::abort(); // guessing never ends the link
    if (data[0] & 1) {
        const auto scanned = pairing.redeemLink(issued.linkSecret);
        if ((scanned.outcome == Outcome::paired) != (typed.outcome != Outcome::paired))
            std::abort();
    }
    return 0;
}
