/*
 * Backs the casting tests with a process-wide capture of Qt log messages and a frame source driven
 * by hand. Starting a capture empties the shared line list and installs the handler, which appends
 * under one mutex until the destructor puts the previous handler back. Subscribing to the source
 * stores a callback under a fresh id and returns a handle that removes that entry when cancelled.
 */
#include "casting_test_support.h"

#include <QMutex>

namespace casting_test {

namespace {

// Qt may call the handler from whichever thread logs, so access to the list takes this lock.
QMutex logMutex;
QStringList capturedLines;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&logMutex);
    capturedLines.append(message);
}

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&logMutex);
    capturedLines.clear();
    m_previous = qInstallMessageHandler(&capture);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&logMutex);
    return capturedLines;
}

class FakeSubscription final : public CastFrameSubscription {
public:
    FakeSubscription(FakeFrameSource& source, int id)
        : m_source(source)
        , m_id(id)
    { }

    void cancel() override
    {
        // Repeated cancels stop here, so cancellations rises at most once per subscription.
        if (m_cancelled)
            return;
        m_cancelled = true;
        ++m_source.cancellations;
        m_source.m_subscribers.removeIf(
            [this](const FakeFrameSource::Subscriber& s) { return s.id == m_id; });
    }

private:
    FakeFrameSource& m_source;
    int m_id;
    bool m_cancelled = false;
};

std::unique_ptr<CastFrameSubscription> FakeFrameSource::subscribe(
    const QString& surfaceKey, std::function<void(const CastFrame&)> onFrame)
{
    ++subscriptions;
    surfaceKeys.append(surfaceKey);
    const int id = m_nextId++;
    m_subscribers.append({id, std::move(onFrame)});
    return std::make_unique<FakeSubscription>(*this, id);
}

void FakeFrameSource::emitFrame(const CastFrame& frame)
{
    // Loops over a copy, because a callback may cancel a subscription and so change m_subscribers
    // during the loop.
    const QList<Subscriber> snapshot = m_subscribers;
    for (const Subscriber& subscriber : snapshot)
        subscriber.onFrame(frame);
}

} // namespace casting_test
