#include "platform/state/ref.h"

const std::string& Ref::debugName() const noexcept
{
    return ProviderContainer::elementName(*m_element);
}

void Ref::onDispose(std::function<void()> hook)
{
    m_container->addDisposeHook(*m_element, std::move(hook));
}
