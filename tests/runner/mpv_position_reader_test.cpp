#include "platform/video/mpv_position_reader.h"
#include "platform/video/player_worker.h"

#include <QMutex>
#include <QSemaphore>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// libmpv's event side, scripted: the reads asked for are kept, and the test queues the answers
// (in any order, stale ones included) and wakes the reader as libmpv would.
struct Script {
    struct Answer {
        uint64_t tag = 0;
        int error = 0;
        mpv_format format = MPV_FORMAT_NONE;
        double number = 0;
        int flag = 0;
    };
    struct Asked {
        uint64_t tag;
        std::string name;
    };

    QMutex lock;
    std::vector<Asked> asked;
    std::deque<Answer> answers;
    void (*wakeup)(void*) = nullptr;
    void* wakeupContext = nullptr;
    // What waitEvent handed out last, valid until the next call, as with libmpv.
    Answer current;
    mpv_event_property property {};
    mpv_event event {};
};
Script* script = nullptr;

int getPropertyAsync(mpv_handle*, uint64_t tag, const char* name, mpv_format)
{
    const QMutexLocker locked(&script->lock);
    script->asked.push_back({tag, name});
    return 0;
}

mpv_event* waitEvent(mpv_handle*, double)
{
    const QMutexLocker locked(&script->lock);
    script->event = {};
    if (script->answers.empty())
        return &script->event;
    script->current = script->answers.front();
    script->answers.pop_front();
    const Script::Answer& answer = script->current;
    script->property = {};
    if (answer.error >= 0) {
        script->property.format = answer.format;
        script->property.data = answer.format == MPV_FORMAT_FLAG
            ? static_cast<void*>(&script->current.flag)
            : static_cast<void*>(&script->current.number);
    }
    script->event.event_id = MPV_EVENT_GET_PROPERTY_REPLY;
    script->event.error = answer.error;
    script->event.reply_userdata = answer.tag;
    script->event.data = &script->property;
    return &script->event;
}

void setWakeupCallback(mpv_handle*, void (*callback)(void*), void* context)
{
    const QMutexLocker locked(&script->lock);
    script->wakeup = callback;
    script->wakeupContext = context;
}

class MpvPositionReaderTest : public ::testing::Test {
protected:
    MpvPositionReaderTest()
    {
        script = &m_script;
        api.getPropertyAsync = &getPropertyAsync;
        api.waitEvent = &waitEvent;
        api.setWakeupCallback = &setWakeupCallback;
        onWorker([this] {
            reader = MpvPositionReader::create(api, *worker, handle, [this](MpvPosition position) {
                const QMutexLocker locked(&m_script.lock);
                delivered.push_back(position);
                m_delivered.release();
            });
        });
    }

    ~MpvPositionReaderTest() override
    {
        onWorker([this] { reader.reset(); });
        script = nullptr;
    }

    void onWorker(std::function<void()> job)
    {
        QSemaphore done;
        worker->post([&] {
            job();
            done.release();
        });
        done.acquire();
    }

    std::vector<Script::Asked> asked()
    {
        const QMutexLocker locked(&m_script.lock);
        return m_script.asked;
    }

    // Answers arriving from libmpv's side; waits until the reader delivered once more.
    bool answer(const std::vector<Script::Answer>& answers)
    {
        void (*wakeup)(void*) = nullptr;
        void* context = nullptr;
        {
            const QMutexLocker locked(&m_script.lock);
            m_script.answers.insert(m_script.answers.end(), answers.begin(), answers.end());
            wakeup = m_script.wakeup;
            context = m_script.wakeupContext;
        }
        wakeup(context);
        return m_delivered.tryAcquire(1, 5000);
    }

    Script m_script;
    MpvApi api = MpvApi::real();
    mpv_handle* handle = reinterpret_cast<mpv_handle*>(quintptr(1));
    std::shared_ptr<PlayerWorker> worker = std::make_shared<PlayerWorker>();
    std::shared_ptr<MpvPositionReader> reader;
    QSemaphore m_delivered;
    std::vector<MpvPosition> delivered;
};

TEST_F(MpvPositionReaderTest, OneRequestAtATimeFailedReadsAsZeroAndStaleAnswersIgnored)
{
    // A second request while the first is unanswered asks nothing more.
    onWorker([this] {
        reader->request();
        reader->request();
    });
    std::vector<Script::Asked> first = asked();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].name, "time-pos");
    EXPECT_EQ(first[1].name, "duration");
    EXPECT_EQ(first[2].name, "pause");

    // No duration known yet: that value stays 0.
    ASSERT_TRUE(answer({{first[0].tag, 0, MPV_FORMAT_DOUBLE, 12.3456},
        {first[1].tag, MPV_ERROR_PROPERTY_UNAVAILABLE}, {first[2].tag, 0, MPV_FORMAT_FLAG, 0, 1}}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].timePos, 12.3456);
    EXPECT_EQ(delivered[0].duration, 0);
    EXPECT_EQ(delivered[0].paused, 1);

    // A late answer to the first request, arriving among the second's, changes nothing.
    onWorker([this] { reader->request(); });
    const std::vector<Script::Asked> all = asked();
    ASSERT_EQ(all.size(), 6u);
    ASSERT_TRUE(answer(
        {{first[0].tag, 0, MPV_FORMAT_DOUBLE, 99.0}, {all[3].tag, 0, MPV_FORMAT_DOUBLE, 13.0},
            {all[4].tag, 0, MPV_FORMAT_DOUBLE, 60.5}, {all[5].tag, 0, MPV_FORMAT_FLAG, 0, 0}}));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].timePos, 13.0);
    EXPECT_EQ(delivered[1].duration, 60.5);
    EXPECT_EQ(delivered[1].paused, 0);
}

} // namespace
