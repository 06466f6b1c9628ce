#pragma once

#include "method_call.h"

#include <QPointer>

class ChannelMessenger;

// A named channel seen from one side. It is a light handle: copies talk over the same channel,
// and a handler set through it stays with the messenger after the handle is gone.
//
// Contract for both sides:
// - invokeMethod delivers the call to the other side's handler on a later pass of the event
//   loop and returns its result; values are null (invalid QVariant), booleans, numbers,
//   strings, byte arrays, lists, string-keyed maps and cast frames (cast_frame.h), and the
//   receiver gets its own deep copy of the arguments taken before invokeMethod first suspends.
// - Errors: PlatformException{code, message, details} as the handler threw it;
//   MissingPluginException when the other side has no handler or the handler throws
//   MethodNotImplemented (the way to answer "not implemented"); std::invalid_argument for a
//   value of another type. Anything else a handler throws reaches the caller unchanged.
class MethodChannel {
public:
    MethodChannel(QString name, ChannelMessenger& messenger, ChannelSide side);

    const QString& name() const { return m_name; }
    ChannelSide side() const { return m_side; }

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    // Sets this side's handler for the channel; a null handler removes it.
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    QString m_name;
    QPointer<ChannelMessenger> m_messenger;
    ChannelSide m_side;
};
