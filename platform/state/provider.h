#pragma once

// Providers: named, global recipes for the state holders of a ProviderContainer.
//
//   inline const Provider<QString> appVersionProvider{"appVersionProvider",
//       [](Ref&) { return QStringLiteral("1.0.0+1"); }};
//   inline const Provider<ApiClient> apiClientProvider{"apiClientProvider",
//       [](Ref& ref) { return std::make_unique<ApiClient>(ref); }};
//   inline const FamilyProvider<StrongsEntry, QString> strongsEntryProvider{"strongsEntryProvider",
//       [](Ref& ref, const QString& tag) { return lookUp(ref, tag); }};
//
// A provider's identity is its address; the name only appears in logs and error messages.
// Copyable types are held as values (the recipe returns a T, reads return copies); types that
// cannot be copied (QObjects, abstract interfaces, owners of resources) are held as objects (the
// recipe returns std::unique_ptr<T>, reads return T&). A reference must not be kept beyond the
// holder's life: after an invalidation the next read returns a new object, so long-lived readers
// listen to the provider and read it again when told.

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

class ProviderBase {
public:
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    const char* name() const noexcept { return m_name; }

protected:
    explicit ProviderBase(const char* name) noexcept
        : m_name(name)
    { }
    ~ProviderBase() = default;

private:
    const char* m_name;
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

template<class T> struct Holding {
    using Held = T;
    static constexpr bool byReference = !std::is_copy_constructible_v<T>;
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

template<class T> class Provider final : public ProviderBase {
public:
    using Holding = state_detail::Holding<T>;
    using ReadType = typename Holding::ReadType;
    using Recipe = std::function<typename Holding::Created(Ref&)>;

    Provider(const char* name, Recipe recipe)
        : ProviderBase(name)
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
// the container; each key's holder lives until it is invalidated or the container goes away.
template<class T, class Key> class FamilyProvider final : public ProviderBase {
public:
    using Holding = state_detail::Holding<T>;
    using KeyType = Key;
    using Recipe = std::function<typename Holding::Created(Ref&, const Key&)>;

    FamilyProvider(const char* name, Recipe recipe)
        : ProviderBase(name)
        , m_recipe(std::move(recipe))
    { }

    FamilyMember<FamilyProvider> operator()(Key key) const { return {*this, std::move(key)}; }

    const Recipe& recipe() const noexcept { return m_recipe; }

private:
    Recipe m_recipe;
};
