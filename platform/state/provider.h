#pragma once

// Providers: named, global recipes for the state holders of a ProviderContainer.
//
//   inline const ValueProvider<QString> appVersionProvider{"appVersionProvider",
//       [](Ref&) { return QStringLiteral("1.0.0+1"); }};
//   inline const ObjectProvider<ApiClient> apiClientProvider{"apiClientProvider",
//       [](Ref& ref) { return std::make_unique<ApiClient>(ref); }};
//   inline const ObjectFamilyProvider<StrongsEntry, QString> strongsEntryProvider{
//       "strongsEntryProvider", [](Ref& ref, const QString& tag) { return lookUp(ref, tag); }};
//   inline const ValueFamilyProvider<SearchResults, QString> searchProvider{"searchProvider",
//       AutoDispose{}, [](Ref& ref, const QString& query) { return search(ref, query); }};
//
// A provider's identity is its address; the name only appears in logs and error messages.
// The declaration says how the holder is kept:
// - a value provider (ValueProvider, ValueFamilyProvider) keeps a copyable T: the recipe returns
//   a T and reads return copies;
// - an object provider (ObjectProvider, ObjectFamilyProvider, and NotifierProvider for
//   notifiers) keeps one object: the recipe returns std::unique_ptr<T> and reads return T&.
//   A reference must not be kept beyond the holder's life: after an invalidation the next read
//   returns a new object, so long-lived readers listen to the provider and read it again when
//   told.
// A provider declared with AutoDispose{} releases its holder once nobody listens to it or
// watches it any more (see ProviderContainer); a family declared so also forgets the key.
// Families keyed by free text (search queries, date ranges) are declared so, or they would grow
// for the whole run.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

class NotifierBase;
class Ref;

// Misuse of the container that code cannot recover from locally: a cycle, a read during
// disposal, a recipe that returned no object.
class ProviderException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A provider was read while it was still being built, which means its recipe depends on itself.
class ProviderCycleException : public ProviderException {
public:
    using ProviderException::ProviderException;
};

// How a provider keeps its holder; said where the provider is declared (see the aliases below).
enum class Holds { value, object };

// Declares a provider whose holder is released when its last listener and watcher go.
struct AutoDispose {
    explicit AutoDispose() = default;
};

class ProviderBase {
public:
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    const char* name() const noexcept { return m_name; }
    bool autoDisposes() const noexcept { return m_autoDispose; }

protected:
    ProviderBase(const char* name, bool autoDispose) noexcept
        : m_name(name)
        , m_autoDispose(autoDispose)
    { }
    ~ProviderBase() = default;

private:
    const char* m_name;
    bool m_autoDispose;
};

namespace state_detail {

// Type-erased storage of one built holder.
class HolderBox {
public:
    virtual ~HolderBox() = default;
    virtual NotifierBase* notifier() noexcept { return nullptr; }
};

template<class T> class ValueBox final : public HolderBox {
public:
    explicit ValueBox(T v)
        : value(std::move(v))
    { }
    T value;
};

template<class T> class ObjectBox final : public HolderBox {
public:
    explicit ObjectBox(std::unique_ptr<T> o)
        : object(std::move(o))
    { }
    NotifierBase* notifier() noexcept override
    {
        if constexpr (std::is_base_of_v<NotifierBase, T>)
            return object.get();
        else
            return nullptr;
    }
    std::unique_ptr<T> object;
};

template<class T, Holds H> struct Holding {
    using Held = T;
    static constexpr bool byReference = H == Holds::object;
    static_assert(byReference || std::is_copy_constructible_v<T>,
        "reads of a value provider return copies: declare a type that cannot be copied as an "
        "ObjectProvider");
    using Created = std::conditional_t<byReference, std::unique_ptr<T>, T>;
    using ReadType = std::conditional_t<byReference, T&, T>;

    // Null when an object recipe returned no object; the container reports that.
    static std::unique_ptr<HolderBox> box(Created created)
    {
        if constexpr (byReference) {
            if (!created)
                return nullptr;
            return std::make_unique<ObjectBox<T>>(std::move(created));
        } else {
            return std::make_unique<ValueBox<T>>(std::move(created));
        }
    }

    static ReadType get(HolderBox& box)
    {
        if constexpr (byReference)
            return *static_cast<ObjectBox<T>&>(box).object;
        else
            return static_cast<ValueBox<T>&>(box).value;
    }
};

} // namespace state_detail

template<class T, Holds H> class Provider final : public ProviderBase {
public:
    using Holding = state_detail::Holding<T, H>;
    using ReadType = typename Holding::ReadType;
    using Recipe = std::function<typename Holding::Created(Ref&)>;

    Provider(const char* name, Recipe recipe)
        : ProviderBase(name, false)
        , m_recipe(std::move(recipe))
    { }
    Provider(const char* name, AutoDispose, Recipe recipe)
        : ProviderBase(name, true)
        , m_recipe(std::move(recipe))
    { }

    const Recipe& recipe() const noexcept { return m_recipe; }

private:
    Recipe m_recipe;
};

template<class Family> class FamilyMember {
public:
    using Holding = typename Family::Holding;
    using ReadType = typename Holding::ReadType;
    using KeyType = typename Family::KeyType;

    FamilyMember(const Family& family, KeyType key)
        : m_family(&family)
        , m_key(std::move(key))
    { }

    const Family& family() const noexcept { return *m_family; }
    const KeyType& key() const noexcept { return m_key; }

private:
    const Family* m_family;
    KeyType m_key;
};

// One holder per key. Keys are compared with operator< (a defaulted <=> will do) and copied into
// the container; each key's holder lives until it is invalidated or the container goes away, or,
// declared with AutoDispose{}, until nobody uses it any more (and then the key goes too).
template<class T, class Key, Holds H> class FamilyProvider final : public ProviderBase {
public:
    using Holding = state_detail::Holding<T, H>;
    using KeyType = Key;
    using Recipe = std::function<typename Holding::Created(Ref&, const Key&)>;

    FamilyProvider(const char* name, Recipe recipe)
        : ProviderBase(name, false)
        , m_recipe(std::move(recipe))
    { }
    FamilyProvider(const char* name, AutoDispose, Recipe recipe)
        : ProviderBase(name, true)
        , m_recipe(std::move(recipe))
    { }

    FamilyMember<FamilyProvider> operator()(Key key) const { return {*this, std::move(key)}; }

    const Recipe& recipe() const noexcept { return m_recipe; }

private:
    Recipe m_recipe;
};

template<class T> using ValueProvider = Provider<T, Holds::value>;
template<class T> using ObjectProvider = Provider<T, Holds::object>;
template<class T, class Key> using ValueFamilyProvider = FamilyProvider<T, Key, Holds::value>;
template<class T, class Key> using ObjectFamilyProvider = FamilyProvider<T, Key, Holds::object>;
