#pragma once

#include "platform/credentials/secure_store.h"

#include <QHash>
#include <QString>
#include <chrono>
#include <memory>

// The system keyring through QtKeychain (the Secret Service on Linux). QtKeychain's plain-text
// fallback stays off: where the system has no usable keyring (none installed, no session bus,
// access refused), a write keeps the item in this object's memory only, from then on for every
// item, and the session ends with the program.
class KeychainSecureStore : public SecureStore {
public:
    static constexpr auto kDefaultServiceName = "orlinde";
    // A keyring that does not answer (a hung D-Bus service) must not hold up sign-in for ever.
    static constexpr std::chrono::milliseconds kJobTimeout {10000};

    explicit KeychainSecureStore(QString serviceName = QString::fromLatin1(kDefaultServiceName));
    ~KeychainSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // True once the system turned out to have no keyring.
    bool isMemoryOnly() const { return m_state->memoryOnly; }

private:
    struct State {
        bool memoryOnly = false;
        QHash<QString, QString> memory;
    };
    // Static: it runs after a job's wait, when the store itself may be gone.
    static void switchToMemory(State& state, const QString& reason);

    QString m_serviceName;
    // Shared with running jobs, so a job that ends after the store is gone touches nothing freed.
    std::shared_ptr<State> m_state;
};
