/*
 * Stands in for libmpv behind a table of function pointers: calls that change a player are logged
 * as lines of text with the handle's number, and property reads are answered from fixed or
 * remembered values. The C functions are given no object, so they reach the one living fake
 * through a global pointer that its constructor sets and its destructor clears. Handles and render
 * contexts are plain numbers cast to pointers and must never be dereferenced. One mutex guards the
 * state shared between the test's thread and the thread that calls the API.
 */
#include "fake_mpv.h"

#include <QMutexLocker>
#include <utility>

namespace {
// Only one fake may live at a time, and it has to outlive the last call made through its table.
FakeMpv* currentFake = nullptr;
// Render contexts are numbered apart from their handles' numbers.
constexpr int renderContextBase = 1000;
} // namespace

// Designated initialisers have to follow the order in which the table declares its members.
FakeMpv::FakeMpv()
    : m_api {
        .create = &FakeMpv::create,
        .setOptionString = &FakeMpv::setOptionString,
        .initialize = &FakeMpv::initialize,
        .command = &FakeMpv::command,
        .setPropertyString = &FakeMpv::setPropertyString,
        .getProperty = &FakeMpv::getProperty,
        .getPropertyAsync = &FakeMpv::getPropertyAsync,
        .waitEvent = &FakeMpv::waitEvent,
        .setWakeupCallback = &FakeMpv::setWakeupCallback,
        .terminateDestroy = &FakeMpv::terminateDestroy,
        .renderContextCreate = &FakeMpv::renderContextCreate,
        .renderContextSetUpdateCallback = &FakeMpv::renderContextSetUpdateCallback,
        .renderContextUpdate = &FakeMpv::renderContextUpdate,
        .renderContextRender = &FakeMpv::renderContextRender,
        .renderContextFree = &FakeMpv::renderContextFree,
    }
{
    currentFake = this;
}

FakeMpv::~FakeMpv()
{
    currentFake = nullptr;
}

FakeMpv* FakeMpv::current()
{
    return currentFake;
}

void FakeMpv::failCreate(bool fail)
{
    const QMutexLocker locked(&m_lock);
    m_failCreate = fail;
}

void FakeMpv::failInitialize(bool fail)
{
    const QMutexLocker locked(&m_lock);
    m_failInitialize = fail;
}

QStringList FakeMpv::calls() const
{
    const QMutexLocker locked(&m_lock);
    return m_calls;
}

// Finds the first line equal to `call`, or gives -1. The log only grows, so an index stays right
// and two of them can be compared even if they were taken at different moments.
int FakeMpv::indexOf(const QString& call) const
{
    return int(calls().indexOf(call));
}

// The value last set, whether as an option or as a property. Looking it up with `find` adds no
// entry, and an unknown handle or name gives an empty string.
QString FakeMpv::valueOf(int handle, const QString& name) const
{
    const QMutexLocker locked(&m_lock);
    const auto values = m_values.find(handle);
    if (values == m_values.end())
        return {};
    const auto value = values->second.find(name);
    return value == values->second.end() ? QString() : value->second;
}

// Takes the lock itself, and the mutex is not recursive: a caller that already holds it would
// block for good.
void FakeMpv::record(const QString& call)
{
    const QMutexLocker locked(&m_lock);
    m_calls.append(call);
}

mpv_handle* FakeMpv::create()
{
    FakeMpv* fake = current();
    int handle = 0;
    {
        const QMutexLocker locked(&fake->m_lock);
        if (fake->m_failCreate) {
            // Appended directly because the lock is held here. No number is used up, so the next
            // handle that succeeds still gets the next one in line.
            fake->m_calls.append(QStringLiteral("create failed"));
            return nullptr;
        }
        // Counted up before use, so the first handle is 1. A handle of 0 would turn into a null
        // pointer and look like a failure.
        handle = ++fake->m_handles;
    }
    fake->record(QStringLiteral("create %1").arg(handle));
    return reinterpret_cast<mpv_handle*>(quintptr(handle));
}

int FakeMpv::setOptionString(mpv_handle* handle, const char* name, const char* value)
{
    FakeMpv* fake = current();
    fake->record(QStringLiteral("option %1 %2=%3").arg(number(handle)).arg(name, value));
    // Locked only now, after `record` has taken and let go of the same mutex.
    const QMutexLocker locked(&fake->m_lock);
    fake->m_values[number(handle)][QString::fromUtf8(name)] = QString::fromUtf8(value);
    return 0;
}

int FakeMpv::initialize(mpv_handle* handle)
{
    FakeMpv* fake = current();
    fake->record(QStringLiteral("initialize %1").arg(number(handle)));
    const QMutexLocker locked(&fake->m_lock);
    // A failure leaves the handle in being, as with libmpv, so the caller still has to destroy it.
    return fake->m_failInitialize ? MPV_ERROR_INVALID_PARAMETER : 0;
}

int FakeMpv::command(mpv_handle* handle, const char** arguments)
{
    QStringList words;
    // The array ends with a null pointer. The words are joined by spaces: "loadfile" and
    // "/media/a.mp4" on handle 1 become "command 1 loadfile /media/a.mp4".
    for (const char** argument = arguments; *argument; ++argument)
        words.append(QString::fromUtf8(*argument));
    current()->record(QStringLiteral("command %1 %2").arg(number(handle)).arg(words.join(' ')));
    return 0;
}

int FakeMpv::setPropertyString(mpv_handle* handle, const char* name, const char* value)
{
    FakeMpv* fake = current();
    fake->record(QStringLiteral("property %1 %2=%3").arg(number(handle)).arg(name, value));
    const QMutexLocker locked(&fake->m_lock);
    // Shares the map with the options, so a property set later replaces the option of the same
    // name.
    fake->m_values[number(handle)][QString::fromUtf8(name)] = QString::fromUtf8(value);
    return 0;
}

void FakeMpv::holdReads(bool hold)
{
    // Wakeups are called under the lock, as libmpv calls them under its own: a callback being
    // removed meanwhile is never called late.
    const QMutexLocker locked(&m_lock);
    m_readsHeld = hold;
    if (hold)
        return;
    // Wakes the synchronous reads. Replies queued during the hold gave no wakeup of their own, so
    // each handle that has some gets one now, and its reader has to take out all that are waiting.
    m_readsReleased.wakeAll();
    for (const auto& [handle, events] : m_events) {
        if (!events.replies.empty() && events.wakeup)
            events.wakeup(events.wakeupContext);
    }
}

// Counts requests, not answers, so a test can see that a read is pending while reads are held.
int FakeMpv::asyncReads() const
{
    const QMutexLocker locked(&m_lock);
    return m_asyncReads;
}

int FakeMpv::getProperty(mpv_handle* handle, const char* name, mpv_format format, void* data)
{
    FakeMpv* fake = current();
    {
        QMutexLocker locked(&fake->m_lock);
        // The wait gives up the lock, so `holdReads` can get in, and the condition is checked
        // again after each wakeup. The block ends before `readValue`, which may take the lock
        // itself.
        while (fake->m_readsHeld)
            fake->m_readsReleased.wait(&fake->m_lock);
    }
    return readValue(handle, name, format, data);
}

// The position is the handle's number plus 0.25, 2.25 s for handle 2, which tells the players
// apart. A pause never set counts as playing. Another name, or a known one in another format, is
// unavailable. Call it without the lock, since `valueOf` takes it.
int FakeMpv::readValue(mpv_handle* handle, const char* name, mpv_format format, void* data)
{
    const QString property = QString::fromUtf8(name);
    if (format == MPV_FORMAT_DOUBLE && property == u"time-pos") {
        *static_cast<double*>(data) = number(handle) + 0.25;
        return 0;
    }
    if (format == MPV_FORMAT_DOUBLE && property == u"duration") {
        *static_cast<double*>(data) = 60.5;
        return 0;
    }
    if (format == MPV_FORMAT_FLAG && property == u"pause") {
        *static_cast<int*>(data) = current()->valueOf(number(handle), "pause") == u"yes";
        return 0;
    }
    return MPV_ERROR_PROPERTY_UNAVAILABLE;
}

int FakeMpv::getPropertyAsync(
    mpv_handle* handle, uint64_t replyUserdata, const char* name, mpv_format format)
{
    // The answer is worked out at once and handed out as an event, unless reads are held.
    Reply reply {.userdata = replyUserdata, .format = format};
    void* value = format == MPV_FORMAT_FLAG ? static_cast<void*>(&reply.flag)
                                            : static_cast<void*>(&reply.number);
    // Read before the lock is taken. The value is that of the moment of asking: a pause set while
    // the reply is held back does not change it.
    reply.error = readValue(handle, name, format, value);
    FakeMpv* fake = current();
    const QMutexLocker locked(&fake->m_lock);
    ++fake->m_asyncReads;
    Events& events = fake->m_events[number(handle)];
    events.replies.push_back(reply);
    // Called under the lock, so the callback may only signal. Calling back into the fake from it
    // would block.
    if (!fake->m_readsHeld && events.wakeup)
        events.wakeup(events.wakeupContext);
    return 0;
}

// Ignores the timeout and returns at once. With nothing queued, or while reads are held, it gives
// a zeroed event, which libmpv defines as "no event".
mpv_event* FakeMpv::waitEvent(mpv_handle* handle, double)
{
    FakeMpv* fake = current();
    const QMutexLocker locked(&fake->m_lock);
    Events& events = fake->m_events[number(handle)];
    events.event = {};
    if (events.replies.empty() || fake->m_readsHeld)
        return &events.event;
    // Copied out of the queue because the event points into it. The pointers stay good until the
    // next call for the same handle, which overwrites them.
    events.handedOut = events.replies.front();
    events.replies.pop_front();
    const Reply& reply = events.handedOut;
    const bool read = reply.error >= 0;
    events.property = {};
    // A failed read carries no value: its format is "none" and its data stays null.
    events.property.format = read ? reply.format : MPV_FORMAT_NONE;
    if (read)
        events.property.data = reply.format == MPV_FORMAT_FLAG
            ? static_cast<void*>(&events.handedOut.flag)
            : static_cast<void*>(&events.handedOut.number);
    events.event.event_id = MPV_EVENT_GET_PROPERTY_REPLY;
    events.event.error = reply.error;
    events.event.reply_userdata = reply.userdata;
    events.event.data = &events.property;
    return &events.event;
}

// Wakeups are sent under this same lock, so once this returns the previous callback is not running
// and will not be called again.
void FakeMpv::setWakeupCallback(mpv_handle* handle, void (*callback)(void*), void* context)
{
    FakeMpv* fake = current();
    const QMutexLocker locked(&fake->m_lock);
    Events& events = fake->m_events[number(handle)];
    events.wakeup = callback;
    events.wakeupContext = context;
}

// Only logs: the handle's values can still be read afterwards.
void FakeMpv::terminateDestroy(mpv_handle* handle)
{
    current()->record(QStringLiteral("destroy %1").arg(number(handle)));
}

int FakeMpv::renderContextCreate(
    mpv_render_context** context, mpv_handle* handle, mpv_render_param*)
{
    // Handle 1 gets context 1001. Taking the base off again leads every render call back to its
    // handle.
    current()->record(QStringLiteral("render-create %1").arg(number(handle)));
    *context = reinterpret_cast<mpv_render_context*>(quintptr(renderContextBase + number(handle)));
    return 0;
}

void FakeMpv::renderContextSetUpdateCallback(
    mpv_render_context* context, mpv_render_update_fn callback, void* callbackContext)
{
    FakeMpv* fake = current();
    const QMutexLocker locked(&fake->m_lock);
    Updates& updates = fake->m_updates[number(context) - renderContextBase];
    updates.callback = callback;
    updates.context = callbackContext;
}

// Marks a picture as due and tells the renderer. The callback is called after the lock is let go,
// so it may call back into the fake. Announcing twice before a render keeps only the later colour.
void FakeMpv::announceFrame(int handle, QRgb colour)
{
    mpv_render_update_fn callback = nullptr;
    void* context = nullptr;
    {
        const QMutexLocker locked(&m_lock);
        Updates& updates = m_updates[handle];
        updates.due = true;
        updates.colour = colour;
        callback = updates.callback;
        context = updates.context;
    }
    if (callback)
        callback(context);
}

uint64_t FakeMpv::renderContextUpdate(mpv_render_context* context)
{
    FakeMpv* fake = current();
    const QMutexLocker locked(&fake->m_lock);
    Updates& updates = fake->m_updates[number(context) - renderContextBase];
    // Each announcement is told once: a second call without a new picture gives 0.
    return std::exchange(updates.due, false) ? MPV_RENDER_UPDATE_FRAME : 0;
}

int FakeMpv::renderContextRender(mpv_render_context* context, mpv_render_param* params)
{
    const int* size = nullptr;
    const size_t* stride = nullptr;
    uchar* pixels = nullptr;
    QByteArray format;
    // The list ends with an entry of the invalid type, and its parameters may come in any order.
    for (mpv_render_param* param = params; param->type != MPV_RENDER_PARAM_INVALID; ++param) {
        if (param->type == MPV_RENDER_PARAM_SW_SIZE)
            size = static_cast<const int*>(param->data);
        else if (param->type == MPV_RENDER_PARAM_SW_STRIDE)
            stride = static_cast<const size_t*>(param->data);
        else if (param->type == MPV_RENDER_PARAM_SW_POINTER)
            pixels = static_cast<uchar*>(param->data);
        else if (param->type == MPV_RENDER_PARAM_SW_FORMAT)
            format = static_cast<const char*>(param->data);
    }
    if (!size || !stride || !pixels || (format != "rgb0" && format != "bgr0"))
        return MPV_ERROR_INVALID_PARAMETER;
    const bool blueFirst = format == "bgr0";
    QRgb colour = 0;
    {
        FakeMpv* fake = current();
        const QMutexLocker locked(&fake->m_lock);
        colour = fake->m_updates[number(context) - renderContextBase].colour;
    }
    for (int y = 0; y < size[1]; ++y) {
        // The stride is in bytes and may be larger than four times the width. The wide type keeps
        // the offset from overflowing an int.
        uchar* row = pixels + qsizetype(y) * qsizetype(*stride);
        for (int x = 0; x < size[0]; ++x) {
            // The colour (200, 100, 50) is written as 50, 100, 200, 0 for "bgr0" and as 200, 100,
            // 50, 0 for "rgb0".
            row[x * 4] = uchar(blueFirst ? qBlue(colour) : qRed(colour));
            row[x * 4 + 1] = uchar(qGreen(colour));
            row[x * 4 + 2] = uchar(blueFirst ? qRed(colour) : qBlue(colour));
            // Zero padding shows up a reader that takes this byte for alpha, because its picture
            // would turn out transparent.
            row[x * 4 + 3] = 0;
        }
    }
    return 0;
}

void FakeMpv::renderContextFree(mpv_render_context* context)
{
    // Logged under the handle's number, so a test can compare its place with that of the handle's
    // "destroy" line.
    current()->record(QStringLiteral("render-free %1").arg(number(context) - renderContextBase));
}
