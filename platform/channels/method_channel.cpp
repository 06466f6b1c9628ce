#include "method_channel.h"

#include "channel_errors.h"
#include "channel_messenger.h"

namespace {

ChannelSide otherSide(ChannelSide side)
{
    return side == ChannelSide::host ? ChannelSide::app : ChannelSide::host;
}

} // namespace

MethodChannel::MethodChannel(QString name, ChannelMessenger& messenger, ChannelSide side)
    : m_name(std::move(name))
    , m_messenger(&messenger)
    , m_side(side)
{ }

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    // A coroutine, so that even this failure reaches the caller through the task.
    if (!m_messenger)
        throw MissingPluginException(m_name, method);
    // The send starts (and copies the arguments) before this frame first suspends; nothing of
    // this handle is touched afterwards. Kept out of the co_await expression: g++ 12 mishandles
    // temporaries there.
    QCoro::Task<QVariant> sending = m_messenger->send(
        m_name, otherSide(m_side), MethodCall {std::move(method), std::move(arguments)});
    co_return co_await std::move(sending);
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const
{
    if (m_messenger)
        m_messenger->setHandler(m_name, m_side, std::move(handler));
}
