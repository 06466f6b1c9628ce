#pragma once

#include "platform/state/provider.h"
#include "platform/time/clock.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QSettings;

// Small JSON objects kept across restarts for a short time only. Each entry is one text value
// in the preference store (QSettings): {"writtenAt": <ms since the epoch>, "data": {...}}.
// An entry older than three hours counts as absent. Copies share one QSettings, whose values
// live in memory at once and reach the disk on a later turn of the event loop, so remembering
// a passage on every arrow key never waits for the disk.
class PersistentStore {
public:
    static constexpr qint64 maxAgeMs = 3 * 60 * 60 * 1000;

    // Entries are stamped with the clock's wall time.
    explicit PersistentStore(Clock& clock = systemClock());

    // Stamps the data with the current time and stores it under the key, replacing what was
    // there. Throws PersistentStoreException when the preference store reports a failure.
    void writeJson(const QString& key, const QJsonObject& data) const;

    // The stored data when the entry is well-formed and at most three hours old (a stamp in
    // the future counts as fresh). Anything else is deleted and reads as none.
    std::optional<QJsonObject> readJson(const QString& key) const;

    // Throws PersistentStoreException when the preference store reports a failure.
    void remove(const QString& key) const;

private:
    qint64 nowMs() const;

    Clock* m_clock;
    std::shared_ptr<QSettings> m_settings;
};

class PersistentStoreException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The preference store is ready as soon as the application has its name, so the store is a
// plain value on the container's clock.
extern const ValueProvider<PersistentStore> persistentStoreProvider;
