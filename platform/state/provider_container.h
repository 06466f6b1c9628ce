#pragma once

// The container of state holders. One per process (the application keeps it with setGlobal);
// each test makes its own. Single-threaded: use it from the thread that created it (debug builds
// stop on a read, an invalidation or a replaced notifier state from any other thread).
//
// - read(p) builds p's holder on first use and returns it; exactly one holder per provider (per
//   key for families) exists until it is invalidated.
// - invalidate(p) disposes the holder: first everything that watched it (transitively, newest
//   dependent first), then p's own dispose hooks in the order they were registered. The holder
//   is detached at once (exists() says no, the next read builds a new one) but its object and
//   its Ref are destroyed only when control returns to the event loop (as deleteLater does),
//   dependents before their dependencies. So a holder may cause its own disposal from one of its
//   methods, directly or through a chain (setting the state of a notifier it watches, or of one
//   whose change disposes a holder it is using), and go on with its call; the objects it uses
//   stay valid until it returns; an event loop nested inside that call does not destroy them
//   either. Code that runs no event loop (a test) sends QEvent::DeferredDelete to have them
//   destroyed. Dispose hooks run at once, so that a rebuilt holder never meets the old one's
//   timers, sockets or subscriptions: a hook releases (stops, closes, disconnects), and leaves
//   freeing memory to the destructor.
// - listen(p, context, callback) tells a reader about every change: a notifier's replaced state
//   (synchronously, from setState) and any rebuilt holder. A listened provider that was
//   invalidated is rebuilt on the next turn of the event loop and its listeners are then told;
//   a rebuilt plain value that equals the previous one is not reported. The subscription
//   follows the provider across rebuilds and ends when its context is destroyed or the returned
//   handle is dropped.
// - A provider declared with AutoDispose{} is disposed on the turn of the event loop after the
//   one in which its last listener and its last watcher went (or in which it was built, when it
//   was only read): a reader that lets go and subscribes again in the same turn keeps it. An
//   auto-dispose family also forgets the key then, so its table holds only the keys in use.
// - Destroying the container disposes every holder, dependents before their dependencies,
//   destroys every holder object before it returns (those still waiting for the event loop
//   too) and tells no listener.

#include "platform/state/provider.h"

#include <QDebug>
#include <QString>
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

class QObject;

namespace state_detail {

struct Element;
struct ListenerRecord;

using BuildFn = std::function<std::unique_ptr<HolderBox>(Ref&)>;
// Called with true after the holder was rebuilt, with false after a notifier replaced its state.
using NotifyFn = std::function<void(bool rebuilt)>;

enum class Dependency { none, invalidation, state };

struct FamilyTableBase {
    virtual ~FamilyTableBase() = default;
};

template<class Family> struct FamilyTable final : FamilyTableBase {
    std::map<typename Family::KeyType, Element*> members;
    typename Family::Recipe overrideRecipe;
};

template<class Key> std::string describeKey(const Key& key)
{
    if constexpr (std::is_convertible_v<const Key&, QString>) {
        return QString(key).toStdString();
    } else if constexpr (std::is_arithmetic_v<Key>) {
        return std::to_string(key);
    } else if constexpr (std::is_enum_v<Key>) {
        return std::to_string(static_cast<std::underlying_type_t<Key>>(key));
    } else if constexpr (requires(QDebug debug, const Key& k) { debug << k; }) {
        QString text;
        QDebug(&text).noquote().nospace() << key;
        return text.toStdString();
    } else {
        return "?";
    }
}

template<class T>
concept StatefulNotifier = std::is_base_of_v<NotifierBase, T> && requires(const T& notifier)
{
    typename T::StateType;
    notifier.state();
};

} // namespace state_detail

// Ends its listen() subscription when dropped (or on close()); harmless after the container or
// the subscription's context is gone.
class [[nodiscard]] ProviderSubscription {
public:
    ProviderSubscription() noexcept = default;
    ProviderSubscription(ProviderSubscription&& other) noexcept = default;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ~ProviderSubscription();

    void close() noexcept;
    bool isActive() const noexcept;

private:
    friend class ProviderContainer;
    explicit ProviderSubscription(std::weak_ptr<state_detail::ListenerRecord> record) noexcept
        : m_record(std::move(record))
    { }

    std::weak_ptr<state_detail::ListenerRecord> m_record;
};

class ProviderContainer {
public:
    ProviderContainer();
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    // The application's one container, for code that has no Ref at hand (an uncaught-error
    // hook); null until the application sets it and again once that container is destroyed.
    static void setGlobal(ProviderContainer* container) noexcept;
    static ProviderContainer* global() noexcept;

    // T& for objects and notifiers, a copy of T for values. Throws ProviderCycleException when
    // p is being built (it depends on itself) and rethrows what its recipe threw; a recipe that
    // threw leaves nothing behind, so the next read tries again.
    template<class P> typename P::ReadType read(const P& provider);

    // Whether the holder exists right now (without building it).
    template<class P> bool exists(const P& provider) const;

    // How many keys of a family the container keeps (built or not).
    template<class T, class Key, Holds H>
    std::size_t keyCount(const FamilyProvider<T, Key, H>& family) const;

    // Accepts a provider, a family member (`family(key)`) or a whole family (all its keys).
    // Invalidating a holder while it is being built lets the build finish, then disposes the
    // result and builds it again before the read returns; a holder invalidated during each of
    // three builds in a row makes that read throw ProviderException.
    // The disposed holder objects outlive the call until control returns to the event loop, so
    // a holder may invalidate itself or what it watches from one of its methods.
    template<class T, Holds H> void invalidate(const Provider<T, H>& provider);
    template<class F> void invalidate(const FamilyMember<F>& member);
    template<class T, class Key, Holds H> void invalidate(const FamilyProvider<T, Key, H>& family);

    // The callback may take no argument or the holder (T& for objects and notifiers, const T&
    // for values); for notifiers also the state record (next) or both records (previous, next).
    // Exceptions thrown by callbacks are logged and go no further.
    // Builds the holder now. A null context leaves the handle as the only way to end it.
    template<class P, class F>
    ProviderSubscription listen(const P& provider, QObject* context, F&& callback);

    // Replaces a recipe in this container only (tests put fakes in place this way). A holder
    // already built from the old recipe is invalidated.
    template<class T, Holds H>
    void overrideWith(const Provider<T, H>& provider, typename Provider<T, H>::Recipe recipe);
    template<class T, class Key, Holds H>
    void overrideWith(
        const FamilyProvider<T, Key, H>& family, typename FamilyProvider<T, Key, H>::Recipe recipe);

private:
    friend class Ref;
    friend class ProviderSubscription;
    struct Private;

    template<class T, Holds H> state_detail::Element& elementOf(const Provider<T, H>& provider);
    template<class F> state_detail::Element& elementOf(const FamilyMember<F>& member);
    template<class F> state_detail::FamilyTable<F>& familyTable(const F& family);
    template<class T, Holds H>
    state_detail::Element* findElement(const Provider<T, H>& provider) const;
    template<class F> state_detail::Element* findElement(const FamilyMember<F>& member) const;

    state_detail::Element* findPlain(const ProviderBase& provider) const;
    state_detail::FamilyTableBase* findFamily(const ProviderBase& family) const;
    state_detail::FamilyTableBase& addFamily(
        const ProviderBase& family, std::unique_ptr<state_detail::FamilyTableBase> table);
    state_detail::Element& createElement(const ProviderBase& provider, bool familyMember,
        std::string name, state_detail::BuildFn build);
    static void setUnlink(state_detail::Element& element, std::function<void()> unlink);
    static void runLateDisposeHook(const std::string& name, const std::function<void()>& hook);
    void setBuild(state_detail::Element& element, state_detail::BuildFn build);

    state_detail::HolderBox& obtain(state_detail::Element& element,
        state_detail::Element* dependent, state_detail::Dependency dependency);
    state_detail::HolderBox* peek(const state_detail::Element& element) const noexcept;
    static bool isBuilt(const state_detail::Element& element) noexcept;
    static const std::string& elementName(const state_detail::Element& element) noexcept;
    void assertOwningThread(const char* where) const;
    void invalidateElement(state_detail::Element& element);
    void invalidateFamily(const ProviderBase& family);
    void addDisposeHook(state_detail::Element& element, std::function<void()> hook);
    ProviderSubscription addListener(
        state_detail::Element& element, QObject* context, state_detail::NotifyFn notify);

    std::unique_ptr<Private> m_d;
};

// ---- templates ----

template<class T, Holds H>
state_detail::Element& ProviderContainer::elementOf(const Provider<T, H>& provider)
{
    if (state_detail::Element* element = findPlain(provider))
        return *element;
    return createElement(provider, false, provider.name(),
        [&provider](Ref& ref) { return Provider<T, H>::Holding::box(provider.recipe()(ref)); });
}

template<class F> state_detail::FamilyTable<F>& ProviderContainer::familyTable(const F& family)
{
    if (auto* table = findFamily(family))
        return static_cast<state_detail::FamilyTable<F>&>(*table);
    return static_cast<state_detail::FamilyTable<F>&>(
        addFamily(family, std::make_unique<state_detail::FamilyTable<F>>()));
}

template<class F> state_detail::Element& ProviderContainer::elementOf(const FamilyMember<F>& member)
{
    auto& table = familyTable(member.family());
    if (auto it = table.members.find(member.key()); it != table.members.end())
        return *it->second;
    const F* family = &member.family();
    std::string name
        = std::string(family->name()) + "(" + state_detail::describeKey(member.key()) + ")";
    state_detail::Element& element = createElement(
        *family, true, std::move(name), [table = &table, family, key = member.key()](Ref& ref) {
            const auto& recipe = table->overrideRecipe ? table->overrideRecipe : family->recipe();
            return F::Holding::box(recipe(ref, key));
        });
    auto [slot, inserted] = table.members.emplace(member.key(), &element);
    setUnlink(element, [table = &table, slot = slot] { table->members.erase(slot); });
    return element;
}

template<class T, Holds H>
state_detail::Element* ProviderContainer::findElement(const Provider<T, H>& provider) const
{
    return findPlain(provider);
}

template<class F>
state_detail::Element* ProviderContainer::findElement(const FamilyMember<F>& member) const
{
    auto* table = static_cast<state_detail::FamilyTable<F>*>(findFamily(member.family()));
    if (!table)
        return nullptr;
    auto it = table->members.find(member.key());
    return it == table->members.end() ? nullptr : it->second;
}

template<class P> typename P::ReadType ProviderContainer::read(const P& provider)
{
    assertOwningThread("ProviderContainer::read");
    return P::Holding::get(obtain(elementOf(provider), nullptr, state_detail::Dependency::none));
}

template<class P> bool ProviderContainer::exists(const P& provider) const
{
    const state_detail::Element* element = findElement(provider);
    return element && isBuilt(*element);
}

template<class T, class Key, Holds H>
std::size_t ProviderContainer::keyCount(const FamilyProvider<T, Key, H>& family) const
{
    using Table = state_detail::FamilyTable<FamilyProvider<T, Key, H>>;
    auto* table = static_cast<const Table*>(findFamily(family));
    return table ? table->members.size() : 0;
}

template<class T, Holds H> void ProviderContainer::invalidate(const Provider<T, H>& provider)
{
    assertOwningThread("ProviderContainer::invalidate");
    if (state_detail::Element* element = findPlain(provider))
        invalidateElement(*element);
}

template<class F> void ProviderContainer::invalidate(const FamilyMember<F>& member)
{
    assertOwningThread("ProviderContainer::invalidate");
    if (state_detail::Element* element = findElement(member))
        invalidateElement(*element);
}

template<class T, class Key, Holds H>
void ProviderContainer::invalidate(const FamilyProvider<T, Key, H>& family)
{
    invalidateFamily(family);
}

template<class T, Holds H>
void ProviderContainer::overrideWith(
    const Provider<T, H>& provider, typename Provider<T, H>::Recipe recipe)
{
    setBuild(elementOf(provider), [recipe = std::move(recipe)](Ref& ref) {
        return Provider<T, H>::Holding::box(recipe(ref));
    });
}

template<class T, class Key, Holds H>
void ProviderContainer::overrideWith(
    const FamilyProvider<T, Key, H>& family, typename FamilyProvider<T, Key, H>::Recipe recipe)
{
    familyTable(family).overrideRecipe = std::move(recipe);
    invalidateFamily(family);
}

template<class P, class F>
ProviderSubscription ProviderContainer::listen(const P& provider, QObject* context, F&& callback)
{
    using Holding = typename P::Holding;
    using T = typename Holding::Held;
    state_detail::Element& element = elementOf(provider);
    typename Holding::ReadType current
        = Holding::get(obtain(element, nullptr, state_detail::Dependency::none));
    auto holderNow = [this, element = &element]() { return peek(*element); };
    state_detail::NotifyFn notify;

    if constexpr (state_detail::StatefulNotifier<T>) {
        using S = typename T::StateType;
        if constexpr (std::is_invocable_v<F&, const S&, const S&>) {
            notify = [holderNow, cb = std::forward<F>(callback), last = S(current.state())](
                         bool) mutable {
                if (state_detail::HolderBox* box = holderNow()) {
                    const S next = Holding::get(*box).state();
                    const S previous = std::exchange(last, next);
                    cb(previous, next);
                }
            };
        } else if constexpr (std::is_invocable_v<F&, const S&>) {
            notify = [holderNow, cb = std::forward<F>(callback)](bool) mutable {
                if (state_detail::HolderBox* box = holderNow()) {
                    const S next = Holding::get(*box).state();
                    cb(next);
                }
            };
        } else if constexpr (std::is_invocable_v<F&, T&>) {
            notify = [holderNow, cb = std::forward<F>(callback)](bool) mutable {
                if (state_detail::HolderBox* box = holderNow())
                    cb(Holding::get(*box));
            };
        } else {
            static_assert(std::is_invocable_v<F&>,
                "listen callback takes (), (const State&), (previous, next) or (N&)");
            notify = [holderNow, cb = std::forward<F>(callback)](bool) mutable {
                if (holderNow())
                    cb();
            };
        }
    } else if constexpr (Holding::byReference) {
        if constexpr (std::is_invocable_v<F&, T&>) {
            notify = [holderNow, cb = std::forward<F>(callback)](bool) mutable {
                if (state_detail::HolderBox* box = holderNow())
                    cb(Holding::get(*box));
            };
        } else {
            static_assert(std::is_invocable_v<F&>, "listen callback takes () or (T&)");
            notify = [holderNow, cb = std::forward<F>(callback)](bool) mutable {
                if (holderNow())
                    cb();
            };
        }
    } else {
        // A value that came out the same after a rebuild is not news to the reader.
        std::optional<T> last;
        if constexpr (std::equality_comparable<T>)
            last = current;
        notify = [holderNow, last, cb = std::forward<F>(callback)](bool) mutable {
            state_detail::HolderBox* box = holderNow();
            if (!box)
                return;
            const T& next = Holding::get(*box);
            if constexpr (std::equality_comparable<T>) {
                if (last && next == *last)
                    return;
                last = next;
            }
            if constexpr (std::is_invocable_v<F&, const T&>) {
                cb(next);
            } else {
                static_assert(std::is_invocable_v<F&>, "listen callback takes () or (const T&)");
                cb();
            }
        };
    }
    return addListener(element, context, std::move(notify));
}
