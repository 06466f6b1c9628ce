#pragma once

#include "platform/credentials/secure_store.h"
#include "platform/time/clock.h"

#include <QHash>
#include <chrono>
#include <memory>

// Keeps items for the life of the object. Tests use it in place of the keyring and can make
// it slow or failing.
class InMemorySecureStore : public SecureStore {
public:
    // The clock times the delay of setDelay().
    explicit InMemorySecureStore(Clock& clock = systemClock());

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // Synchronous access for code (and tests) that hold the store itself.
    std::optional<QString> peek(const QString& key) const;
    void put(const QString& key, const QString& value) { m_data->items.insert(key, value); }
    bool isEmpty() const { return m_data->items.isEmpty(); }

    // Every later call waits this long before it answers.
    void setDelay(std::chrono::milliseconds delay) { m_data->delay = delay; }
    // Every later call fails with this message; an empty message ends the failures.
    void setFailure(QString message) { m_data->failure = std::move(message); }

private:
    struct Data {
        Clock* clock = nullptr;
        QHash<QString, QString> items;
        std::chrono::milliseconds delay {0};
        QString failure;
    };
    // Shared with calls in flight, which may outlive the store (a caller that gave up waiting).
    std::shared_ptr<Data> m_data;
};
