/*
 * Switches a Ref from its live element to a saved name, which serves debugName() and late dispose
 * hooks once detach() has run.
 */
#include "platform/state/ref.h"

const std::string& Ref::debugName() const noexcept
{
    return m_element ? ProviderContainer::elementName(*m_element) : m_detachedName;
}

void Ref::onDispose(std::function<void()> hook)
{
    if (m_element)
        m_container->addDisposeHook(*m_element, std::move(hook));
    else
        ProviderContainer::runLateDisposeHook(m_detachedName, hook);
}

void Ref::detach()
{
    if (!m_element)
        return;
    // Copied first because the name is reached through the pointer cleared next.
    m_detachedName = ProviderContainer::elementName(*m_element);
    m_element = nullptr;
}
