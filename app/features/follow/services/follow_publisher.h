#pragma once

#include <QCoroTask>

class ProviderContainer;

// Mirrors the console's live state to the user's other devices. The realtime channel it will
// publish on is not part of this build, so starting it only checks that someone is signed in.
class FollowPublisher {
public:
    explicit FollowPublisher(ProviderContainer& container)
        : m_container(container)
    { }

    // Effective once; never throws (failures go to the debug log).
    QCoro::Task<void> start();
    void dispose() { m_disposed = true; }

    bool isStarted() const { return m_started; }
    bool isDisposed() const { return m_disposed; }

private:
    ProviderContainer& m_container;
    bool m_started = false;
    bool m_disposed = false;
};
