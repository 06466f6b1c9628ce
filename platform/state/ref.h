#pragma once

// The handle a recipe (and the holder it builds) uses to reach the container. One Ref exists per
// build of a holder; it is destroyed right after that holder, so a holder may keep it.
//
// - read(p): the current holder of p, no dependency.
// - watch(p): the same, and this holder is disposed when p is invalidated (rebuilt on its next
//   read). For a notifier that is the notifier object; replacing its state does not matter.
// - watchState(p): the state record of notifier p, and this holder is also disposed whenever p
//   replaces its state. A holder may replace that state itself: it is disposed during the call,
//   but its object lives on until control returns to the event loop.
// - listen(p, callback): as ProviderContainer::listen, ending when this holder is disposed.
// - onDispose(fn): runs when this holder is disposed, before the holder object is destroyed.
//
// Once its holder was disposed, a Ref still reads, but watch and watchState no longer make the
// (new) holder of its provider depend on anything, and onDispose runs the hook at once.

#include "platform/state/provider_container.h"

class Ref {
public:
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    ProviderContainer& container() const noexcept { return *m_container; }
    // "name" or "family(key)" of the holder this Ref belongs to, for logs.
    const std::string& debugName() const noexcept;

    template<class P> typename P::ReadType read(const P& provider)
    {
        return m_container->read(provider);
    }

    template<class P> typename P::ReadType watch(const P& provider)
    {
        return P::Holding::get(m_container->obtain(m_container->elementOf(provider), m_element,
            m_element ? state_detail::Dependency::invalidation : state_detail::Dependency::none));
    }

    template<class P>
    requires state_detail::StatefulNotifier<typename P::Holding::Held>
    typename P::Holding::Held::StateType watchState(const P& provider)
    {
        return P::Holding::get(
            m_container->obtain(m_container->elementOf(provider), m_element,
                m_element ? state_detail::Dependency::state : state_detail::Dependency::none))
            .state();
    }

    template<class P, class F> void listen(const P& provider, F&& callback)
    {
        auto subscription = std::make_shared<ProviderSubscription>(
            m_container->listen(provider, nullptr, std::forward<F>(callback)));
        onDispose([subscription] { subscription->close(); });
    }

    template<class P> void invalidate(const P& provider) { m_container->invalidate(provider); }

    void onDispose(std::function<void()> hook);

private:
    friend class ProviderContainer;
    Ref(ProviderContainer& container, state_detail::Element& element) noexcept
        : m_container(&container)
        , m_element(&element)
    { }

    // Its holder was disposed: the element may build a new holder or be forgotten.
    void detach();

    ProviderContainer* m_container;
    state_detail::Element* m_element; // null once detached
    std::string m_detachedName;
};
