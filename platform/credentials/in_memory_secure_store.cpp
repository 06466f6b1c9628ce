/*
 * Answers from a hash in a shared Data block. The coroutines take their own reference to it, pass
 * through answerDelay and only then touch the items, so they see the state as it is after the
 * wait; peek reads at once, without delay or failure.
 */
#include "in_memory_secure_store.h"

#include <QCoroTask>

namespace {

template<class Data> QCoro::Task<void> answerDelay(std::shared_ptr<Data> data)
{
    if (data->delay.count() > 0)
        co_await data->clock->delay(data->delay);
    // Tested after the wait, so a failure set or cleared during the delay still decides this call.
    if (!data->failure.isEmpty())
        throw SecureStoreException(data->failure.toStdString());
}

} // namespace

InMemorySecureStore::InMemorySecureStore(Clock& clock)
    : m_data(std::make_shared<Data>())
{
    // Only the address is kept: the clock must outlive every call that may still use it.
    m_data->clock = &clock;
}

QCoro::Task<std::optional<QString>> InMemorySecureStore::read(QString key)
{
    std::shared_ptr<Data> data = m_data;
    co_await answerDelay(data);
    const auto it = data->items.constFind(key);
    co_return it == data->items.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<void> InMemorySecureStore::write(QString key, QString value)
{
    std::shared_ptr<Data> data = m_data;
    co_await answerDelay(data);
    data->items.insert(key, value);
}

QCoro::Task<void> InMemorySecureStore::remove(QString key)
{
    std::shared_ptr<Data> data = m_data;
    co_await answerDelay(data);
    data->items.remove(key);
}

std::optional<QString> InMemorySecureStore::peek(const QString& key) const
{
    const auto it = m_data->items.constFind(key);
    if (it == m_data->items.constEnd())
        return std::nullopt;
    return *it;
}
