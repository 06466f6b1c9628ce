#pragma once

// A feature's contributions to the program's shared lists, declared in the feature's own folder
// (features/<f>/<f>_module.cpp defines `const FeatureModule& features::<f>::featureModule()`).
// The build lists every such file, so adding a feature edits no shared list: the sign-out list
// and the preferences document are put together from the modules, in the order their entries
// name.
//
//   namespace features::verses {
//   const FeatureModule& featureModule()
//   {
//       static const FeatureModule module {.name = QStringLiteral("verses"),
//           .userBound = {userBoundAt(SignOutOrder::versesController, versesControllerProvider)}};
//       return module;
//   }
//   } // namespace features::verses
//
// A module is built on its first use (a function-local static), never during static
// initialisation, so it may name providers defined in any other file.

#include "core/modules/followed_state.h"
#include "core/modules/preferences_member.h"
#include "platform/state/provider_container.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// A holder that belongs to the signed-in user: sign-out invalidates it, so the next user gets
// a fresh one and its dispose hook lets go of what it held (sockets, timers, the previous
// user's data).
struct UserBoundHolder {
    QString name;
    std::function<void(ProviderContainer&)> invalidate;
};

template<class P> UserBoundHolder userBound(const P& provider)
{
    return {QString::fromLatin1(provider.name()),
        [&provider](ProviderContainer& container) { container.invalidate(provider); }};
}

// Where each user-bound holder stands in the sign-out order, first to last. The order is fixed
// for every holder the program will have, built or not; the gaps leave room without renumbering.
namespace SignOutOrder {
inline constexpr int realtimeClient = 10;
inline constexpr int userPrefsPublisher = 20;
inline constexpr int devicePairing = 25;
inline constexpr int transcriptionController = 30;
inline constexpr int sessionUsage = 40;
inline constexpr int versesController = 50;
inline constexpr int notesController = 60;
inline constexpr int presenterLayout = 70;
inline constexpr int cloudBibleVersions = 80;
inline constexpr int mergedBibleVersions = 90;
} // namespace SignOutOrder

struct UserBoundEntry {
    int order;
    UserBoundHolder holder;
};

template<class P> UserBoundEntry userBoundAt(int order, const P& provider)
{
    return {order, userBound(provider)};
}

// Where each member stands in the document, and each value inside "verseContext" in that
// object. The order is fixed for every member the document will have; members whose holders
// are not built yet are kept as the service sent them (display_settings_module.cpp).
namespace PreferencesPosition {
inline constexpr int verses = 10;
inline constexpr int theme = 20;
inline constexpr int fontScale = 30;
inline constexpr int panels = 40;
inline constexpr int studio = 50;
inline constexpr int detection = 60;
inline constexpr int saveTranscript = 70;
inline constexpr int songs = 80;
inline constexpr int notes = 90;
inline constexpr int dictionary = 100;
inline constexpr int backgrounds = 110;
inline constexpr int verseContext = 120;
} // namespace PreferencesPosition

namespace VerseContextPosition {
inline constexpr int searchWidth = 10;
inline constexpr int rightRatio = 20;
inline constexpr int highConfWidth = 30;
inline constexpr int highConfThreshold = 40;
inline constexpr int searchExpanded = 50;
inline constexpr int strongsOn = 60;
inline constexpr int versionsWidth = 70;
inline constexpr int selectedVersion = 80;
} // namespace VerseContextPosition

// A member (or, with a dotted path such as "verseContext.selectedVersion", a value inside an
// object member) at its position among its siblings.
struct PreferencesEntry {
    enum class Kind {
        // The value comes from a holder.
        holder,
        // The stored value goes back unchanged, so saving never wipes a member whose holder is
        // not part of the program yet. A holder entry of the same path takes its place.
        keptAsStored,
        // An object put together from the entries below its path; left out when none of them
        // has a value.
        object,
    };
    QString path;
    int position = 0;
    Kind kind = Kind::holder;
    PreferencesValue value {}; // holder entries only
};

PreferencesEntry preferenceFromHolder(
    QString path, int position, std::function<OrderedJson(ProviderContainer&)> current);
PreferencesEntry preferenceKeptAsStored(QString path, int position);
PreferencesEntry preferenceObject(QString path, int position);

struct FeatureModule {
    QString name;
    std::vector<UserBoundEntry> userBound {};
    std::vector<PreferencesEntry> preferences {};
    // Preferences members and the session that follow the user to their other devices.
    std::vector<FollowedPreference> followedPreferences {};
    std::optional<FollowedSession> followedSession {};
};
