#include "features/transcription/services/auto_live_rule.h"

#include <gtest/gtest.h>

namespace {

using auto_live::Staging;

struct AutoLiveCase {
    const char* what;
    auto_live::Finding finding;
    Staging expected;
};

} // namespace

TEST(AutoLiveRule, OnlyACertainVerseFromSureWordsGoesLive)
{
    const double sure = auto_live::kConfidentWords;
    const AutoLiveCase cases[] = {
        {"all sure", {true, 1.0, sure, true}, Staging::live},
        {"surest words", {true, 1.0, 1.0, true}, Staging::live},
        {"one word doubted", {true, 1.0, sure - 0.01, true}, Staging::preview},
        {"chapter alone", {true, 1.0, 1.0, false}, Staging::preview},
        {"verse not in the text", {false, 1.0, 1.0, true}, Staging::none},
        {"inferred by the detector", {true, 0.3, 1.0, true}, Staging::none},
        {"detector nearly certain", {true, 0.99, 1.0, true}, Staging::none},
    };
    for (const AutoLiveCase& c : cases)
        EXPECT_EQ(auto_live::autoStaging(c.finding), c.expected) << c.what;
}

TEST(AutoLiveRule, AnotherThresholdMovesOnlyTheWordsLine)
{
    const auto_live::Finding finding {true, 1.0, 0.9, true};
    EXPECT_EQ(auto_live::autoStaging(finding, 0.85), Staging::live);
    EXPECT_EQ(auto_live::autoStaging(finding, 0.95), Staging::preview);
}
