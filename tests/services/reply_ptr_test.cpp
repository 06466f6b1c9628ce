#include "platform/net/reply_deadline.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

class StubReply : public QNetworkReply {
public:
    void abort() override { }
    void finishAgain() { emit finished(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// An aborted reply may still deliver its transfer's end before the event loop deletes it; the
// code that awaited it (a coroutine frame, by then freed) must not hear it.
TEST(ReplyPtr, ReleasedReplyReachesNoListenerBeforeItIsDeleted)
{
    auto* reply = new StubReply;
    QPointer<StubReply> alive(reply);
    int heard = 0;
    QObject::connect(reply, &QNetworkReply::finished, [&heard] { ++heard; });
    {
        ReplyPtr owner(reply);
    }
    ASSERT_TRUE(alive);
    reply->finishAgain();
    EXPECT_EQ(heard, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

} // namespace
