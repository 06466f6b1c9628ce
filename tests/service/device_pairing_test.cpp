// Who may spend a pairing code's guesses: each source its share, every code a small bound over
// its life. The addresses are only names here; no traffic is sent.

#include "service/follow/device_pairing.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace {

using service::DevicePairing;

QString otherThan(const QString& code, int step = 1)
{
    return QString("%1").arg((code.toInt() + step) % 1000000, 6, 10, QChar('0'));
}

} // namespace

TEST(DevicePairing, EachSourceHasAShareOfACodesGuessesAndTheCodeABoundOverItsLife)
{
    struct Guess {
        const char* address;
        bool right = false; // else a wrong code
    };
    const struct {
        const char* name;
        std::vector<Guess> before; // wrong codes, and the one right code at the end
        DevicePairing::Outcome outcome;
    } cases[] = {
        {"a right code after a typo pairs", {{"192.0.2.1"}, {"192.0.2.1", true}},
            DevicePairing::Outcome::paired},
        {"a source past its share is no longer compared",
            {{"192.0.2.1"}, {"192.0.2.1"}, {"192.0.2.1", true}}, DevicePairing::Outcome::wrongCode},
        {"another source still has its share",
            {{"192.0.2.1"}, {"192.0.2.1"}, {"192.0.2.1"}, {"192.0.2.1"}, {"192.0.2.2", true}},
            DevicePairing::Outcome::paired},
        {"every loopback address is one source",
            {{"127.0.0.10"}, {"127.0.0.11"}, {"::ffff:127.0.0.12", true}},
            DevicePairing::Outcome::wrongCode},
        {"an IPv6 /64 is one source", {{"2001:db8::1"}, {"2001:db8::2"}, {"2001:db8::3", true}},
            DevicePairing::Outcome::wrongCode},
        {"the next /64 is another", {{"2001:db8::1"}, {"2001:db8::2"}, {"2001:db8:0:1::1", true}},
            DevicePairing::Outcome::paired},
        {"one wrong code short of the bound",
            {{"192.0.2.1"}, {"192.0.2.1"}, {"192.0.2.2"}, {"192.0.2.2"}, {"192.0.2.3"},
                {"192.0.2.3"}, {"192.0.2.4"}, {"192.0.2.5", true}},
            DevicePairing::Outcome::paired},
        {"the bound ends the code",
            {{"192.0.2.1"}, {"192.0.2.1"}, {"192.0.2.2"}, {"192.0.2.2"}, {"192.0.2.3"},
                {"192.0.2.3"}, {"192.0.2.4"}, {"192.0.2.4"}, {"192.0.2.5", true}},
            DevicePairing::Outcome::wrongCode},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        FakeClock clock;
        DevicePairing pairing(clock);
        const QString code = pairing.issue(7).code;
        DevicePairing::Redemption last;
        int step = 0;
        for (const Guess& guess : row.before)
            last = pairing.redeem(guess.right ? code : otherThan(code, ++step), guess.address);
        EXPECT_EQ(last.outcome, row.outcome);
        EXPECT_EQ(last.userId, row.outcome == DevicePairing::Outcome::paired ? 7 : 0);
    }
}

TEST(DevicePairing, AHostileSourceEndsNoCodeAndNoCodeTakesMoreThanTheBound)
{
    FakeClock clock;
    DevicePairing pairing(clock);
    const QString first = pairing.issue(1).code;
    const QString second = pairing.issue(2).code;

    // One device, however many loopback addresses it uses, spends only its share of each code,
    // and entries that are not six digits are no guesses at all.
    for (int i = 0; i < 200; ++i) {
        const QString address = QString("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        for (const QString& junk : {QString("x"), QString(), QString("12345"), QString("1234567"),
                 QString("12 456"), QString("١٢٣٤٥٦")})
            EXPECT_EQ(pairing.redeem(junk, address).outcome, DevicePairing::Outcome::wrongCode);
        if (i < DevicePairing::attemptsPerAddressPerMinute)
            pairing.redeem(otherThan(first, 10 + i), address);
    }
    EXPECT_TRUE(pairing.hasCode(1));
    EXPECT_TRUE(pairing.hasCode(2));
    EXPECT_EQ(pairing.redeem(first, "198.51.100.1").outcome, DevicePairing::Outcome::paired);

    // Many sources end a code after the bound: a guess counts against every code out.
    for (int i = 0; i < DevicePairing::maxWrongGuesses; ++i)
        pairing.redeem(otherThan(second, 10 + i),
            QString("203.0.113.%1").arg(1 + i / DevicePairing::wrongGuessesPerSource));
    EXPECT_FALSE(pairing.hasCode(2));
    EXPECT_EQ(pairing.redeem(second, "198.51.100.2").outcome, DevicePairing::Outcome::wrongCode);
}

TEST(DevicePairing, AWindowLinkPairsOnceSoonEndsAndLeavesTheUsersCodeAlone)
{
    FakeClock clock;
    DevicePairing pairing(clock);
    pairing.issue(7);
    const QString first = pairing.issueWindowLink(7).linkSecret;

    // It is no pairing code of the user's, and taking it ends nothing of theirs.
    const DevicePairing::Redemption taken = pairing.redeemLink(first);
    EXPECT_EQ(taken.outcome, DevicePairing::Outcome::paired);
    EXPECT_EQ(taken.userId, 7);
    EXPECT_TRUE(taken.window);
    EXPECT_EQ(pairing.redeemLink(first).outcome, DevicePairing::Outcome::wrongCode) << "once";
    EXPECT_TRUE(pairing.hasCode(7));

    // A new code, or the pairing window closing, leaves an open window link working.
    const QString second = pairing.issueWindowLink(7).linkSecret;
    pairing.issue(7);
    pairing.withdraw(7);
    EXPECT_FALSE(pairing.hasPairing(7));
    EXPECT_EQ(pairing.redeemLink(second).outcome, DevicePairing::Outcome::paired);
    const QString qr = pairing.issue(7).linkSecret;
    EXPECT_FALSE(pairing.redeemLink(qr).window);

    // It ends soon, and a user's oldest ends when too many are open.
    const QString third = pairing.issueWindowLink(7).linkSecret;
    clock.advance(DevicePairing::windowLinkLifetimeMs);
    EXPECT_EQ(pairing.redeemLink(third).outcome, DevicePairing::Outcome::wrongCode);
    QStringList open;
    for (int i = 0; i <= DevicePairing::maxWindowLinksPerUser; ++i)
        open.append(pairing.issueWindowLink(7).linkSecret);
    const QString other = pairing.issueWindowLink(8).linkSecret;
    EXPECT_EQ(pairing.redeemLink(open.takeFirst()).outcome, DevicePairing::Outcome::wrongCode);
    for (const QString& secret : std::as_const(open))
        EXPECT_EQ(pairing.redeemLink(secret).outcome, DevicePairing::Outcome::paired);
    EXPECT_EQ(pairing.redeemLink(other).userId, 8);
}
