#include "platform/state/notifier.h"

NotifierBase::NotifierBase(Ref* ref)
    : m_ref(ref)
{ }

NotifierBase::~NotifierBase() = default;

Ref& NotifierBase::ref() const
{
    if (!m_ref)
        throw ProviderException("this notifier was made without a Ref");
    return *m_ref;
}
