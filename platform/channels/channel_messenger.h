#pragma once

#include "method_call.h"

#include <QHash>
#include <QObject>

// The one in-process carrier between the executable and the application logic. The
// executable creates it and hands it to the application's entry; per channel name it holds at
// most one handler on each side. Use it from the UI thread only.
class ChannelMessenger : public QObject {
    Q_OBJECT

public:
    explicit ChannelMessenger(QObject* parent = nullptr);
    ~ChannelMessenger() override;

    // Replaces the handler of `side` on `channel`; a null handler removes it.
    void setHandler(const QString& channel, ChannelSide side, MethodCallHandler handler);
    bool hasHandler(const QString& channel, ChannelSide side) const;

    // Delivers `call` to the handler of `receiver` on a later pass of the event loop, never
    // inside the caller's stack. The arguments are deep-copied before this returns, so the
    // sender may reuse its buffers at once. Throws std::invalid_argument for a value that
    // cannot cross a channel, PlatformException as answered, and MissingPluginException when
    // the receiver has no handler (also when the messenger is gone before delivery) or
    // answers "not implemented".
    QCoro::Task<QVariant> send(QString channel, ChannelSide receiver, MethodCall call);

private:
    MethodCallHandler handlerFor(const QString& channel, ChannelSide side) const;

    QHash<QString, MethodCallHandler> m_hostHandlers;
    QHash<QString, MethodCallHandler> m_appHandlers;
};
