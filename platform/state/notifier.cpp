/*
 * Implements the part of a notifier that does not depend on its state type: access to the optional
 * Ref and the thread check.
 */
#include "platform/state/notifier.h"

#include <QThread>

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

void NotifierBase::assertOwningThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "Notifier::setState",
        "a notifier's state is replaced only on the thread of its container");
}
