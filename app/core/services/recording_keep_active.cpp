/*
 * Counts the users of a keep-awake request and sends "begin" or "end" over a method channel when
 * the first arrives or the last leaves.
 */
#include "recording_keep_active.h"

#include <QDebug>
#include <exception>

namespace {

// Takes its arguments by value, so the coroutine owns them while it waits. Without a channel it
// does nothing, though the count still moves.
QCoro::Task<> sendIgnoringFailure(std::optional<MethodChannel> channel, QString method)
{
    if (!channel)
        co_return;
    try {
        co_await channel->invokeMethod(method);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("RecordingKeepActive %1 failed: %2")
                                  .arg(method, QString::fromUtf8(error.what()));
    }
}

} // namespace

RecordingKeepActive::RecordingKeepActive(std::optional<MethodChannel> channel)
    : m_channel(std::move(channel))
{ }

RecordingKeepActive& RecordingKeepActive::instance()
{
    static RecordingKeepActive processWide;
    return processWide;
}

void RecordingKeepActive::setChannel(std::optional<MethodChannel> channel)
{
    m_channel = std::move(channel);
}

QCoro::Task<> RecordingKeepActive::begin()
{
    if (++m_count != 1)
        co_return;
    // Nothing of this object is touched once the call is out.
    auto sending = sendIgnoringFailure(m_channel, QStringLiteral("begin"));
    co_await std::move(sending);
}

QCoro::Task<> RecordingKeepActive::end()
{
    // A surplus end() is ignored; a negative count would keep the next begin() from reaching 1 and
    // being sent.
    if (m_count == 0)
        co_return;
    if (--m_count != 0)
        co_return;
    auto sending = sendIgnoringFailure(m_channel, QStringLiteral("end"));
    co_await std::move(sending);
}
