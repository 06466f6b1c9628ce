#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

// The store could not be read or written (locked, refused, broken backend). The message never
// contains the stored value.
class SecureStoreException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's store for secrets: one text item per key, for this user on this device only.
// Implementations never write a value in the clear to disk and never log it.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The item, or nothing when there is none. Throws SecureStoreException.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Creates or replaces the item. Throws SecureStoreException.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Deleting an item that does not exist is not an error. Throws SecureStoreException.
    virtual QCoro::Task<void> remove(QString key) = 0;
};
