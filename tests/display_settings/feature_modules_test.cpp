/*
 * Checks how feature modules are merged into two shared lists: the user-bound holders, in sign-out
 * order, and the members of the preferences document, in the order they are written. Entries carry
 * a position number and the merge sorts by it, so a module can place its entries among those of
 * other modules wherever it stands in the module list. Members come from a holder or are kept as
 * stored, and a holder takes the place of a kept one. Claims that clash raise
 * FeatureModuleException.
 */
#include "core/modules/feature_registry.h"
#include "features/auth/providers/user_bound_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "platform/state/ref.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// The constant values 4 and 5 show in the written document which holder supplied a member.
const ValueProvider<int> layoutHolder {"layoutHolder", [](Ref&) { return 4; }};
const ValueProvider<int> otherHolder {"otherHolder", [](Ref&) { return 5; }};

QStringList namesOf(const std::vector<UserBoundHolder>& holders)
{
    QStringList names;
    for (const UserBoundHolder& holder : holders)
        names.append(holder.name);
    return names;
}

QStringList namesOf(const std::vector<PreferencesMember>& members)
{
    QStringList names;
    for (const PreferencesMember& member : members)
        names.append(member.name);
    return names;
}

// The whole document the members write, as compact text (members in their written order).
QByteArray written(const std::vector<PreferencesMember>& members, const char* stored)
{
    // A fresh container per call keeps provider state from one document out of the next.
    ProviderContainer container;
    const std::optional<QJsonObject> document = QJsonDocument::fromJson(stored).object();
    OrderedJson out = OrderedJson::object();
    for (const PreferencesMember& member : members) {
        // A member with nothing to write returns no value and is left out of the document, so it
        // does not appear as null.
        if (auto value = member.value(container, document))
            out.insert(member.name, std::move(*value));
    }
    return out.toJson();
}

// The provider is captured by reference and must outlive the entry, as the two file-level holders
// do.
PreferencesEntry fromInt(const char* path, int position, const ValueProvider<int>& provider)
{
    return preferenceFromHolder(QString::fromLatin1(path), position,
        [&provider](ProviderContainer& c) { return OrderedJson(c.read(provider)); });
}

} // namespace

TEST(FeatureModules, TheSharedListsComeOutInTheirFixedOrder)
{
    ProviderContainer container;
    EXPECT_EQ(namesOf(container.read(userBoundHoldersProvider)),
        (QStringList {"realtimeClientProvider", "userPrefsPublisherProvider",
            "devicePairingProvider", "transcriptionControllerProvider", "sessionUsageProvider",
            "versesControllerProvider", "notesControllerProvider", "presenterLayoutProvider",
            "cloudBibleVersionsProvider", "mergedBibleVersionsProvider"}));
    EXPECT_EQ(namesOf(container.read(preferencesDocumentMembersProvider)),
        (QStringList {"verses", "theme", "fontScale", "panels", "studio", "detection",
            "saveTranscript", "songs", "notes", "dictionary", "backgrounds", "verseContext"}));
}

// A new feature lists its holders and members in its own module: they land at their places and
// take over the members kept as stored, with no shared list edited.
TEST(FeatureModules, ANewModuleSlotsInAtItsPlaces)
{
    // The entries are listed out of order, so the result has to be sorted by position. Positions
    // under context count within that object, which is why 1 and 2 do not fall before early at 10.
    const FeatureModule document {
        .name = QStringLiteral("document"),
        .preferences = {
            preferenceKeptAsStored(QStringLiteral("late"), 30),
            preferenceKeptAsStored(QStringLiteral("early"), 10),
            preferenceObject(QStringLiteral("context"), 20),
            preferenceKeptAsStored(QStringLiteral("context.width"), 1),
            preferenceKeptAsStored(QStringLiteral("context.ratio"), 2),
        },
    };
    const FeatureModule added {
        .name = QStringLiteral("added"),
        .userBound = {userBoundAt(SignOutOrder::presenterLayout + 5, layoutHolder)},
        .preferences = {
            fromInt("context.ratio", 2, layoutHolder),
            fromInt("middle", 25, otherHolder),
        },
    };

    std::vector<const FeatureModule*> modules = featureModules();
    // Pushed last, yet its holder must come out between presenterLayoutProvider and
    // cloudBibleVersionsProvider, since it is placed 5 past the former.
    modules.push_back(&added);
    EXPECT_EQ(namesOf(userBoundHolders(modules)),
        (QStringList {"realtimeClientProvider", "userPrefsPublisherProvider",
            "devicePairingProvider", "transcriptionControllerProvider", "sessionUsageProvider",
            "versesControllerProvider", "notesControllerProvider", "presenterLayoutProvider",
            "layoutHolder", "cloudBibleVersionsProvider", "mergedBibleVersionsProvider"}));

    const char* stored
        = R"({"late": [1], "early": "e", "context": {"ratio": 0.5, "width": 9, "gone": 1}})";
    // The stored member gone has no entry and is dropped.
    EXPECT_EQ(written(preferencesMembers({&document}), stored),
        R"({"early":"e","context":{"width":9,"ratio":0.5},"late":[1]})");
    // The holder's 4 replaces the stored ratio of 0.5 in the same place, and middle at 25 falls
    // between context at 20 and late at 30. The added module is listed first here, and the kept
    // entry that follows does not win the ratio back.
    EXPECT_EQ(written(preferencesMembers({&added, &document}), stored),
        R"({"early":"e","context":{"width":9,"ratio":4},"middle":5,"late":[1]})");
    // An object none of whose values has anything to write is left out.
    EXPECT_EQ(written(preferencesMembers({&document}), R"({"context": 3})"), "{}");
}

TEST(FeatureModules, TwoClaimsOnOnePlaceAreRefused)
{
    // Supplies the context object for the dotted members, so the last case fails over the shared
    // position and not for want of an object.
    const FeatureModule objectHolder {.name = QStringLiteral("objectHolder"),
        .preferences = {preferenceObject(QStringLiteral("context"), 50)}};
    struct Case {
        const char* name;
        FeatureModule first;
        FeatureModule second;
        bool preferences; // else the sign-out list
    };
    const Case cases[] = {
        {"one sign-out place", {.name = "a", .userBound = {userBoundAt(10, layoutHolder)}},
            {.name = "b", .userBound = {userBoundAt(10, otherHolder)}}, false},
        {"one holder twice", {.name = "a", .userBound = {userBoundAt(10, layoutHolder)}},
            {.name = "b", .userBound = {userBoundAt(20, layoutHolder)}}, false},
        {"one member from two holders",
            {.name = "a", .preferences = {fromInt("m", 1, layoutHolder)}},
            {.name = "b", .preferences = {fromInt("m", 2, otherHolder)}}, true},
        {"one member kept twice",
            {.name = "a", .preferences = {preferenceKeptAsStored(QStringLiteral("m"), 1)}},
            {.name = "b", .preferences = {preferenceKeptAsStored(QStringLiteral("m"), 2)}}, true},
        {"one position", {.name = "a", .preferences = {fromInt("m", 1, layoutHolder)}},
            {.name = "b", .preferences = {fromInt("n", 1, otherHolder)}}, true},
        {"a value in no object", {.name = "a", .preferences = {fromInt("m", 1, layoutHolder)}},
            {.name = "b", .preferences = {fromInt("m.n", 1, otherHolder)}}, true},
        {"one position in an object",
            {.name = "a", .preferences = {fromInt("context.m", 1, layoutHolder)}},
            {.name = "b", .preferences = {fromInt("context.n", 1, otherHolder)}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointers refer to modules inside cases, which lives until the loop ends.
        const std::vector<const FeatureModule*> modules {&objectHolder, &c.first, &c.second};
        if (c.preferences)
            EXPECT_THROW(preferencesMembers(modules), FeatureModuleException);
        else
            EXPECT_THROW(userBoundHolders(modules), FeatureModuleException);
    }
}
