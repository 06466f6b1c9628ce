// Whom the budget counts a connection against: each address, and the addresses of one IPv6 /64
// together under a larger cap. No traffic: the peer addresses are given as text.

#include "service/http/connection_budget.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Budget {
    static constexpr int kPerAddress = 4;
    static constexpr int kPerNetwork = 10;

    Budget()
    {
        service::HttpLimits limits;
        limits.maxConnections = 1000;
        limits.maxConnectionsPerSource = kPerAddress;
        limits.maxConnectionsPerNetwork = kPerNetwork;
        budget = service::ConnectionBudget::make(limits, clock, [] { return qint64(0); });
    }
    bool admit(const QString& peer)
    {
        service::ConnectionPlace place = service::ConnectionBudget::admit(
            budget, service::ServicePort::api, budget->connectionCap, peer);
        if (!place)
            return false;
        place.setYielding(true);
        places.push_back(std::move(place));
        return true;
    }

    FakeClock clock;
    std::shared_ptr<service::ConnectionBudget> budget;
    std::vector<service::ConnectionPlace> places;
};

} // namespace

TEST(ConnectionBudget, EachAddressOfAnIpv6NetworkHoldsItsOwnShareUnderTheNetworksCap)
{
    Budget budget;
    for (int i = 0; i < Budget::kPerAddress; ++i)
        ASSERT_TRUE(budget.admit("2001:db8:1:2::a"));
    EXPECT_FALSE(budget.admit("2001:db8:1:2::a"));
    // A phone elsewhere in the same /64 is not held to that device's share.
    EXPECT_TRUE(budget.admit("2001:db8:1:2::b"));
    // An IPv4 address written mapped into IPv6 is that address.
    for (int i = 0; i < Budget::kPerAddress; ++i)
        ASSERT_TRUE(budget.admit(i % 2 ? "192.0.2.7" : "::ffff:192.0.2.7"));
    EXPECT_FALSE(budget.admit("192.0.2.7"));

    // The /64 together holds its cap; past it a newcomer address takes the oldest place of the
    // address holding the most, which takes none from the others.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(budget.admit(QString("2001:db8:1:2::%1").arg(i + 0xc)));
    EXPECT_EQ(budget.budget->openOn(service::ServicePort::api), Budget::kPerNetwork + 4);
    EXPECT_FALSE(budget.places.front().taken());
    EXPECT_TRUE(budget.admit("2001:db8:1:2::1:0"));
    EXPECT_TRUE(budget.places.front().taken());
    EXPECT_EQ(budget.budget->openOn(service::ServicePort::api), Budget::kPerNetwork + 4);
    EXPECT_FALSE(budget.admit("2001:db8:1:2::a"));
    // Another /64 is another network.
    EXPECT_TRUE(budget.admit("2001:db8:1:3::a"));
}
