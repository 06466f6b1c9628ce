#pragma once

// A preference that lives in one member of the signed-in user's preferences document: read from
// the document (with a default and a clamp), saved through the preferences writer's debounce
// after a local change, and taken from the user's other devices without a save.
//
//   class FontScale : public SyncedPreference<FontScale, double> {
//   public:
//       static constexpr auto kMember = "fontScale"; // or a path: "verseContext.searchWidth"
//       static double defaultValue() { return 1.0; }
//       static std::optional<double> parse(const QJsonValue& value); // nothing: the default
//       static double clamp(double value);                           // optional
//       static OrderedJson toJson(double value);
//       explicit FontScale(Ref& ref) : SyncedPreference(ref) { }
//   };
//
// and its feature module lists the member at its place in the document:
//
//   syncedPreferenceMember(fontScaleProvider, PreferencesPosition::fontScale)
//
// A member inside an object member ("verseContext.searchWidth") needs that object listed as
// such (preferenceObject); its value then sits in the object in its own position order.

#include "core/modules/feature_module.h"
#include "platform/state/notifier.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QScopeGuard>
#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class DisplaySettingsWriter;

// Where the document comes from and where saves go belong to the floors above: the sign-in
// feature defines the reading of the signed-in user (features/auth/providers/
// signed_in_document.cpp) and the display settings feature the save (features/display_settings/
// services/display_settings_writer.cpp).
namespace synced_preference_detail {
// The signed-in user's document; the holder is built anew when the sign-in state changes.
std::optional<QJsonObject> watchSignedInDocument(Ref& ref);
DisplaySettingsWriter& watchWriter(Ref& ref);
// The signed-in user's id (none when signed out) and document, without a dependency.
std::pair<std::optional<QString>, std::optional<QJsonObject>> readSignedIn(Ref& ref);
// Calls back with the new id and document on every change of the sign-in state.
void listenSignedIn(Ref& ref,
    std::function<void(const std::optional<QString>&, const std::optional<QJsonObject>&)> callback);
void scheduleSave(DisplaySettingsWriter& writer);
// The value at a member path ("a.b"): undefined when a step is missing or not an object.
QJsonValue memberAt(const std::optional<QJsonObject>& document, const char* path);
} // namespace synced_preference_detail

template<class Derived, class T> class SyncedPreference : public Notifier<T> {
public:
    using Value = T;

    // The identity, unless the preference declares its own.
    static T clamp(T value) { return value; }

    // A member that is missing or unreadable gives the default.
    static T fromDocument(const std::optional<QJsonObject>& document)
    {
        const QJsonValue raw = synced_preference_detail::memberAt(document, Derived::kMember);
        if (raw.isUndefined())
            return Derived::defaultValue();
        if (std::optional<T> parsed = Derived::parse(raw))
            return Derived::clamp(std::move(*parsed));
        return Derived::defaultValue();
    }

    // A local change: clamped, and saved when the value actually changed.
    void set(T value)
    {
        T next = Derived::clamp(std::move(value));
        if (next == this->state())
            return;
        this->setState(std::move(next));
        synced_preference_detail::scheduleSave(m_writer);
    }

    // A value from another of the user's devices: clamped and taken without a save. Listeners
    // told of the change see applyingRemote() raised, so they do not send it back either.
    void applyRemote(T value)
    {
        T next = Derived::clamp(std::move(value));
        if (next == this->state())
            return;
        const bool outer = std::exchange(m_applyingRemote, true);
        const auto lower = qScopeGuard([this, outer] { m_applyingRemote = outer; });
        this->setState(std::move(next));
    }

    bool applyingRemote() const noexcept { return m_applyingRemote; }

protected:
    // A local change saved even when it leaves the value as it was (a reset to the defaults
    // writes them over whatever the service holds).
    void setAndSave(T value)
    {
        this->setState(Derived::clamp(std::move(value)));
        synced_preference_detail::scheduleSave(m_writer);
    }

    explicit SyncedPreference(Ref& ref)
        : Notifier<T>(
            ref, Derived::fromDocument(synced_preference_detail::watchSignedInDocument(ref)))
        , m_writer(synced_preference_detail::watchWriter(ref))
    { }

    // A preference that follows the user rather than the document: read at construction and
    // again only when another user signs in (or out). A fresh copy of the same user, such as
    // the one in the reply of a preferences save, leaves the value alone, so a value set
    // during the save's round trip is never overwritten by the echo of an older one.
    struct FollowUserIdentity { };
    SyncedPreference(Ref& ref, FollowUserIdentity)
        : Notifier<T>(ref, Derived::defaultValue())
        , m_writer(synced_preference_detail::watchWriter(ref))
    {
        auto [userId, document] = synced_preference_detail::readSignedIn(ref);
        m_userId = std::move(userId);
        this->setState(Derived::fromDocument(document));
        synced_preference_detail::listenSignedIn(
            ref, [this](const std::optional<QString>& id, const std::optional<QJsonObject>& doc) {
                if (id == m_userId)
                    return;
                m_userId = id;
                this->setState(Derived::fromDocument(doc));
            });
    }

private:
    DisplaySettingsWriter& m_writer;
    bool m_applyingRemote = false;
    std::optional<QString> m_userId;
};

// The document member of a synced preference, at its position among its siblings.
template<class P> PreferencesEntry syncedPreferenceMember(const P& provider, int position)
{
    using Preference = std::remove_cvref_t<typename P::ReadType>;
    return preferenceFromHolder(QString::fromLatin1(Preference::kMember), position,
        [&provider](ProviderContainer& container) {
            return Preference::toJson(container.read(provider).state());
        });
}
