#include "features/transcription/services/qt_mic_recorder.h"
#include "private_pulse_server.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Runs a function from inside an event sent from inside another event, as an operator's click
// on Stop arrives: a mouse event the window passes on to the button. Objects whose deletion is
// asked for there may be deleted by any event loop that runs once that event is handled,
// including one a destructor runs.
class NestedEventRunner : public QObject {
public:
    void runNested(std::function<void()> work)
    {
        m_work = std::move(work);
        QTimer::singleShot(0, this, [this] {
            QEvent inner(QEvent::User);
            QCoreApplication::sendEvent(this, &inner);
        });
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        if (m_work)
            std::exchange(m_work, {})();
        return true;
    }

private:
    std::function<void()> m_work;
};

} // namespace

// The recorder as the transcription controller uses it: started on a real (private) PulseAudio
// source, stopped, disposed and handed to the event loop for deletion from within an operator's
// click, fifty times over, all inside the program's running event loop. Run under
// AddressSanitizer too (the asan preset): a source deleted twice or used after its deletion
// shows there even when it does not crash.
TEST(QtMicRecorderLifecycle, FiftyStartsAndStopsAsASessionMakesThem)
{
    const PrivatePulseServer::VirtualMic mic {
        QStringLiteral("orlinde_cycle_mic"), QStringLiteral("float32le"), 48000, 2};
    PrivatePulseServer pulse({mic});
    ASSERT_TRUE(pulse.problem().isEmpty()) << pulse.problem().toStdString();

    constexpr int kCycles = 50;
    int cycles = 0;
    QString failure;
    NestedEventRunner click;
    QEventLoop loop;
    const auto run = [&]() -> QCoro::Task<> {
        for (int i = 0; i < kCycles; ++i) {
            auto recorder = std::make_unique<QtMicRecorder>();
            const std::optional<QString> device = mic.name;
            try {
                auto starting = recorder->start(device);
                co_await std::move(starting);
            } catch (const MicRecorderError& error) {
                failure = QString::fromUtf8(error.what());
                break;
            }
            // Audio flows before the stop, as in a session. (Counted through a connection of
            // our own: QCoro 0.8's signal awaiter is called again after it has been resumed
            // when a signal comes twice in one go, as chunks do.)
            int chunks = 0;
            QObject::connect(recorder.get(), &MicRecorder::audioChunk, recorder.get(),
                [&chunks](const QByteArray&) { ++chunks; });
            const std::chrono::milliseconds poll(5);
            for (int waited = 0; chunks == 0 && waited < 4000; ++waited) {
                auto pause = QCoro::sleepFor(poll);
                co_await std::move(pause);
            }
            if (chunks == 0) {
                failure = QStringLiteral("no audio in cycle %1").arg(i);
                break;
            }
            QPointer<MicRecorder> gone(recorder.get());
            click.runNested([&recorder, &click] {
                // The click also changes what the window shows, and painting that posts more
                // work of its own: the event loop has events to deliver whenever it runs next.
                QMetaObject::invokeMethod(
                    &click,
                    [&click] {
                        QMetaObject::invokeMethod(
                            &click, [] {}, Qt::QueuedConnection);
                    },
                    Qt::QueuedConnection);
                // The controller's teardown: stop, dispose, delete from the event loop.
                auto stopped = recorder->stop();
                recorder->dispose();
                recorder.release()->deleteLater();
            });
            // Resumed from the event loop, never from inside the recorder's destructor.
            while (gone) {
                auto pause = QCoro::sleepFor(poll);
                co_await std::move(pause);
            }
            ++cycles;
        }
        loop.quit();
    };
    auto task = run();
    QTimer::singleShot(std::chrono::minutes(4), &loop, [&loop, &failure] {
        failure = QStringLiteral("the cycles did not finish");
        loop.quit();
    });
    loop.exec();
    // What the last stops handed to the event loop is deleted before the server goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(cycles, kCycles);
}
