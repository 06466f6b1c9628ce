#pragma once

#include "platform/state/provider.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// The signed-in user as the selected Bible version sees it: who it is, and the user record's
// preferences document (the display settings object), when it has one.
struct BiblePrefsUser {
    QString id;
    std::optional<QJsonObject> preferences;
};

// What the selected Bible version needs of the sign-in layer and of the preferences writer,
// kept behind this seam so the holder does not depend on how either is built. The sign-in
// layer provides the real one (the user of the auth state, DisplaySettingsWriter::schedule)
// by overriding biblePrefsSourceProvider; tests use InMemoryBiblePrefs.
class BiblePrefsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Absent while nobody is signed in.
    virtual std::optional<BiblePrefsUser> currentUser() const = 0;
    // Saves "verseContext" / "selectedVersion" in the user's preferences document (the writer
    // debounces and sends it).
    virtual void scheduleSelectedVersion(const QString& abbreviation) = 0;

signals:
    // The signed-in user or its record was replaced.
    void userChanged();
};

// A source that keeps the user in memory and records what it was asked to save.
class InMemoryBiblePrefs : public BiblePrefsSource {
    Q_OBJECT
public:
    using BiblePrefsSource::BiblePrefsSource;

    std::optional<BiblePrefsUser> currentUser() const override { return m_user; }
    void scheduleSelectedVersion(const QString& abbreviation) override
    {
        m_scheduled.append(abbreviation);
    }

    void setUser(std::optional<BiblePrefsUser> user)
    {
        m_user = std::move(user);
        emit userChanged();
    }
    const QList<QString>& scheduled() const { return m_scheduled; }

private:
    std::optional<BiblePrefsUser> m_user;
    QList<QString> m_scheduled;
};

// Until the sign-in layer overrides it: an in-memory source with nobody signed in.
extern const ObjectProvider<BiblePrefsSource> biblePrefsSourceProvider;
