#pragma once

#include <QMetaType>
#include <QMutex>
#include <QVariant>
#include <functional>
#include <memory>

class QObject;

// A door into one thread's event loop: messages and jobs handed in from any thread run on the
// loop of the receiver's thread, in the order they came, until the door is closed. Whatever is
// still queued when it closes is dropped. The NDI video feeder's two directions (commands to
// its worker, replies to the UI) are two of these.
class FeederMailbox : public std::enable_shared_from_this<FeederMailbox> {
public:
    using Handler = std::function<void(const QVariant& message)>;

    // `receiver` decides the thread; it must outlive the door's being open (close first).
    static std::shared_ptr<FeederMailbox> open(QObject* receiver, Handler handler);

    // Any thread. False when the door is closed.
    bool send(const QVariant& message);
    bool post(std::function<void()> job);
    // The receiver's thread. Drops the handler and everything still queued.
    void close();
    bool isOpen() const;

    FeederMailbox(QObject* receiver, Handler handler);

private:
    void deliver(const std::function<void()>& job);

    mutable QMutex m_mutex;
    QObject* m_receiver;
    Handler m_handler;
    bool m_open = true;
};

Q_DECLARE_METATYPE(std::shared_ptr<FeederMailbox>)
