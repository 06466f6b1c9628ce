/*
 * Checks how a LiveSong is read from JSON and written back, including the defaults for absent
 * members.
 */
#include "core/services/api_exception.h"
#include "features/stage/models/live_song.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(LiveSong, ReadsDefaultsForMissingOrNullMembers)
{
    EXPECT_EQ(LiveSong::fromJson({}), (LiveSong {"", std::nullopt, "middle"}));
    EXPECT_EQ(LiveSong::fromJson(jsonObject(R"({"text": null, "title": null, "alignment": null})")),
        (LiveSong {"", std::nullopt, "middle"}));
    // An unknown code is kept; every painter draws it as "middle".
    EXPECT_EQ(
        LiveSong::fromJson(jsonObject(R"({"text": "a\nb", "title": "Hymn", "alignment": "side"})")),
        (LiveSong {"a\nb", QString("Hymn"), "side"}));
    // Null falls back to a default, but a value of the wrong type throws.
    EXPECT_THROW(LiveSong::fromJson(jsonObject(R"({"text": 3})")), JsonFormatException);
    EXPECT_THROW(LiveSong::fromJson(jsonObject(R"({"alignment": true})")), JsonFormatException);
}

TEST(LiveSong, WritesItsMembersInOrderWithANullTitle)
{
    // Comparing the exact string also fixes the member order and requires an unset title to be
    // written as null.
    EXPECT_EQ((LiveSong {"Amazing grace", std::nullopt, "middle"}).toJson().toJson(),
        R"({"text":"Amazing grace","title":null,"alignment":"middle"})");
}

} // namespace
