/*
 * Puts wrappers in front of seven libmpv functions; each one notes its call, plays out the failure
 * chosen in reset(), or both, and otherwise forwards to the real function. What they note sits in
 * one Recorder behind a mutex, since a worker thread may write it while the test thread reads it.
 * A wrapper that hangs or sees a skipped frame also wakes the main loop, so a test waiting there
 * can check again.
 */
#include "recording_mpv.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>
#include <stdexcept>

namespace recording_mpv {
namespace {

struct Recorder {
    QMutex mutex;
    QWaitCondition released;
    Failure failure = Failure::none;
    bool hanging = false;
    bool letGo = false;
    QStringList calls;
    int skipped = 0;
};

Recorder& recorder()
{
    static Recorder instance;
    return instance;
}

void record(const QString& call)
{
    const QMutexLocker lock(&recorder().mutex);
    recorder().calls << call;
}

// Returns a copy with the lock already released, so create() can lock the same non-recursive mutex
// again in its hanging case.
Failure failure()
{
    const QMutexLocker lock(&recorder().mutex);
    return recorder().failure;
}

mpv_handle* create()
{
    switch (failure()) {
    case Failure::createNull:
        return nullptr;
    case Failure::createHangs: {
        Recorder& r = recorder();
        QMutexLocker lock(&r.mutex);
        r.hanging = true;
        wakeMainLoop();
        // The flag is checked before each wait, so a release that came first is not missed and a
        // spurious wake-up goes back to waiting. Waiting gives up the mutex, which lets
        // creationHanging() and releaseCreation() in.
        while (!r.letGo)
            r.released.wait(&r.mutex);
        return nullptr;
    }
    default:
        return MpvApi::real().create();
    }
}

int setOptionString(mpv_handle* handle, const char* name, const char* value)
{
    record(QStringLiteral("option %1=%2").arg(QLatin1String(name), QLatin1String(value)));
    return MpvApi::real().setOptionString(handle, name, value);
}

int initialize(mpv_handle* handle)
{
    if (failure() == Failure::initialize)
        return MPV_ERROR_INVALID_PARAMETER;
    return MpvApi::real().initialize(handle);
}

int command(mpv_handle* handle, const char** arguments)
{
    QStringList texts;
    for (const char** argument = arguments; *argument; ++argument)
        texts << QString::fromUtf8(*argument);
    // Thrown before the recording step, so a refused seek does not appear in calls(). An empty
    // argument list gives an empty first text here, not an out-of-range access.
    if (failure() == Failure::seekThrows && texts.value(0) == QLatin1String("seek"))
        throw std::runtime_error("seek refused");
    record(QStringLiteral("command ") + texts.join(QLatin1Char(' ')));
    return MpvApi::real().command(handle, arguments);
}

int setPropertyString(mpv_handle* handle, const char* name, const char* value)
{
    record(QStringLiteral("property %1=%2").arg(QLatin1String(name), QLatin1String(value)));
    return MpvApi::real().setPropertyString(handle, name, value);
}

int renderContextCreate(mpv_render_context** context, mpv_handle* handle, mpv_render_param* params)
{
    if (failure() == Failure::renderContext)
        return MPV_ERROR_NOT_IMPLEMENTED;
    return MpvApi::real().renderContextCreate(context, handle, params);
}

int renderContextRender(mpv_render_context* context, mpv_render_param* params)
{
    for (mpv_render_param* param = params; param->type != MPV_RENDER_PARAM_INVALID; ++param)
        if (param->type == MPV_RENDER_PARAM_SKIP_RENDERING && *static_cast<int*>(param->data)) {
            {
                // The inner scope drops the lock and leaves the count raised before the wake-up,
                // so the woken test reads the new number.
                const QMutexLocker lock(&recorder().mutex);
                ++recorder().skipped;
            }
            wakeMainLoop();
        }
    return MpvApi::real().renderContextRender(context, params);
}

} // namespace

const MpvApi& api()
{
    static const MpvApi table = [] {
        // Starting from the real table keeps the entries not replaced below pointing straight at
        // libmpv.
        MpvApi made = MpvApi::real();
        made.create = &create;
        made.setOptionString = &setOptionString;
        made.initialize = &initialize;
        made.command = &command;
        made.setPropertyString = &setPropertyString;
        made.renderContextCreate = &renderContextCreate;
        made.renderContextRender = &renderContextRender;
        return made;
    }();
    return table;
}

void wakeMainLoop(void*)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
}

void reset(Failure failure)
{
    // Let a hanging creation return before calling this: if letGo is cleared before the waiter has
    // looked at it, the waiter sleeps on.
    Recorder& r = recorder();
    const QMutexLocker lock(&r.mutex);
    r.failure = failure;
    r.hanging = false;
    r.letGo = false;
    r.calls.clear();
    r.skipped = 0;
}

QStringList calls()
{
    const QMutexLocker lock(&recorder().mutex);
    return recorder().calls;
}

int skippedFrames()
{
    const QMutexLocker lock(&recorder().mutex);
    return recorder().skipped;
}

bool creationHanging()
{
    const QMutexLocker lock(&recorder().mutex);
    return recorder().hanging;
}

void releaseCreation()
{
    Recorder& r = recorder();
    const QMutexLocker lock(&r.mutex);
    r.letGo = true;
    r.released.wakeAll();
}

} // namespace recording_mpv
