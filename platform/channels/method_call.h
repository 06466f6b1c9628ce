#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <functional>

// Which end of a channel a MethodChannel speaks for. A call made on one side is delivered to
// the handler of the other side under the same channel name.
enum class ChannelSide {
    host, // the executable's plug-ins
    app, // the application logic's call-back handlers
};

// One call as its receiver sees it. `arguments` is the receiver's own deep copy.
struct MethodCall {
    QString method;
    QVariant arguments;
};

// A handler answers a call with its result (an invalid QVariant stands for null), or throws
// PlatformException for an error, or MethodNotImplemented for a method it does not know.
// The messenger keeps a copy of the handler while one of its calls runs, so captures stay
// alive across the handler's suspensions even when the handler is replaced meanwhile.
using MethodCallHandler = std::function<QCoro::Task<QVariant>(MethodCall)>;
