#include "features/follow/services/follow_publisher.h"

#include "features/auth/providers/auth_providers.h"
#include "platform/state/provider_container.h"

#include <QDebug>

QCoro::Task<void> FollowPublisher::start()
{
    if (m_started || m_disposed)
        co_return;
    m_started = true;
    if (!m_container.read(authNotifierProvider).state().user) {
        qDebug().noquote() << "FollowPublisher: user null, skipping start";
        co_return;
    }
}
