#pragma once

#include "platform/state/provider.h"

#include <QObject>
#include <QString>

// Keeps the signed-in user's preferences in step with their other devices. Until the realtime
// connection exists it only knows whom it serves: it sends and subscribes to nothing. The main
// shell keeps it alive while a signed-in page shows; sign-out disposes it so the next user gets
// their own.
class UserPrefsPublisher : public QObject {
    Q_OBJECT
public:
    explicit UserPrefsPublisher(QString userId, QObject* parent = nullptr)
        : QObject(parent)
        , m_userId(std::move(userId))
    { }

    // Empty when nobody was signed in as it was built.
    const QString& userId() const { return m_userId; }

private:
    QString m_userId;
};

extern const ObjectProvider<UserPrefsPublisher> userPrefsPublisherProvider;
