#pragma once

#include "features/casting/services/cast_frame_source.h"
#include "platform/channels/channel_errors.h"
#include "platform/channels/channel_messenger.h"
#include "platform/channels/method_channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <functional>
#include <ostream>

// Readable failures for the values that cross the channel.
inline void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

namespace casting_test {

// Spins the event loop until `done` holds, without waiting on any clock; false when it still
// does not after `passes` rounds.
// Runs the event loop until `done` holds. Work that comes back from another thread (the
// players' worker) may take a while on a busy machine: after the quick passes it keeps waiting,
// up to `timeoutMs`, sleeping between passes so the worker gets the processor.
template<class F> bool processUntil(F done, int timeoutMs = 10000)
{
    for (int pass = 0; pass < 200 && !done(); ++pass)
        QCoreApplication::processEvents();
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QThread::msleep(2);
        QCoreApplication::processEvents();
    }
    return done();
}

// The executable's side of `orlinde.casting`, scripted by the test: it records every call and
// answers through `answer` (null when unset).
struct ScriptedHost {
    explicit ScriptedHost(ChannelMessenger& messenger)
        : channel("orlinde.casting", messenger, ChannelSide::host)
    {
        channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<QVariant> {
            calls.append(call);
            if (answer)
                co_return answer(call);
            co_return QVariant {};
        });
    }

    QStringList methods() const
    {
        QStringList names;
        for (const MethodCall& call : calls)
            names.append(call.method);
        return names;
    }

    MethodChannel channel;
    QList<MethodCall> calls;
    std::function<QVariant(const MethodCall&)> answer;
};

struct Report {
    QString code;
    QString error;
    QString context;
    bool operator==(const Report&) const = default;
};

inline void PrintTo(const Report& report, std::ostream* out)
{
    *out << report.code.toStdString() << " / " << report.context.toStdString() << " / "
         << report.error.toStdString();
}

// Keeps every debug-log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;

private:
    QtMessageHandler m_previous;
};

// A capture service stand-in: it hands out frames only when the test says so.
class FakeFrameSource final : public CastFrameSource {
public:
    std::unique_ptr<CastFrameSubscription> subscribe(
        const QString& surfaceKey, std::function<void(const CapturedFrame&)> onFrame) override;

    void emitFrame(const CapturedFrame& frame);

    int subscriptions = 0;
    int cancellations = 0;
    QStringList surfaceKeys;

private:
    struct Subscriber {
        int id;
        std::function<void(const CapturedFrame&)> onFrame;
    };
    QList<Subscriber> m_subscribers;
    int m_nextId = 1;
    friend class FakeSubscription;
};

} // namespace casting_test
