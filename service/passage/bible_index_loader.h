#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QThread;

namespace service {

class BibleIndex;
class SwordLibrary;

// Gets the full-text index of the King James text ready without holding up the service: it is
// opened, or built (which takes seconds), on a worker thread of its own; requests that need it
// wait for it asynchronously while every other request is answered as usual.
class BibleIndexLoader : public QObject {
    Q_OBJECT
public:
    // Runs on the worker before anything is opened. Tests hold the load back with it; it must
    // let go before the loader is destroyed.
    using Gate = std::function<void()>;

    explicit BibleIndexLoader(
        const SwordLibrary& library, Gate gate = {}, QObject* parent = nullptr);
    // Calls off a build in progress and waits for the worker to stop.
    ~BibleIndexLoader() override;

    // Starts the worker; later calls do nothing.
    void start();
    // Finishes once loading is over, whatever its outcome; starts the worker when needed.
    QFuture<void> loaded();
    bool isLoaded() const;
    // Null before loading is over, when the library has no King James text, or when the
    // index could not be opened.
    BibleIndex* index() const;

    // Waits for the loader's index; null as for index(), and when the loader went away
    // meanwhile (the service is stopping).
    static QCoro::Task<BibleIndex*> waitForIndex(QPointer<BibleIndexLoader> loader);

private:
    struct Shared;

    QString m_folder;
    Gate m_gate;
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
};

} // namespace service
