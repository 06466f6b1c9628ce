#pragma once

#include "platform/video/mpv_api.h"

#include <QMutex>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <deque>
#include <map>

// A stand-in for libmpv that records every call it gets, in order, from whichever thread
// makes it. Handles are numbered from 1; a player's "time-pos" reads as its number in seconds
// plus a quarter, its "duration" as 60.5 s. One fake at a time per process.
class FakeMpv {
public:
    FakeMpv();
    ~FakeMpv();
    FakeMpv(const FakeMpv&) = delete;
    FakeMpv& operator=(const FakeMpv&) = delete;

    const MpvApi* api() const { return &m_api; }

    void failCreate(bool fail);
    void failInitialize(bool fail);

    // Calls so far, as "create 1", "option 1 vo=libmpv", "initialize 1", "render-create 1",
    // "command 1 loadfile /a.mp4", "property 1 mute=yes", "render-free 1", "destroy 1";
    // property reads are left out.
    QStringList calls() const;
    // Index of the first call equal to `call`, or -1.
    int indexOf(const QString& call) const;
    // Options and properties last set on a handle.
    QString valueOf(int handle, const QString& name) const;

    // Announces a new picture through the update callback of the handle's render context, from
    // the calling thread as libmpv does from its own. Renders draw `colour` as "rgb0" or "bgr0"
    // pixels, as asked, whose padding byte is 0, as libmpv's software renderer often leaves it.
    void announceFrame(int handle, QRgb colour);

    // Plays libmpv's core busy with something long: while held, a plain property read waits,
    // and the answers to asynchronous reads are kept back; releasing lets both through.
    void holdReads(bool hold);
    // Asynchronous property reads asked for so far.
    int asyncReads() const;

private:
    static FakeMpv* current();
    static int number(const void* pointer) { return int(reinterpret_cast<quintptr>(pointer)); }
    void record(const QString& call);

    static mpv_handle* create();
    static int setOptionString(mpv_handle* handle, const char* name, const char* value);
    static int initialize(mpv_handle* handle);
    static int command(mpv_handle* handle, const char** arguments);
    static int setPropertyString(mpv_handle* handle, const char* name, const char* value);
    static int getProperty(mpv_handle* handle, const char* name, mpv_format format, void* data);
    static int readValue(mpv_handle* handle, const char* name, mpv_format format, void* data);
    static int getPropertyAsync(
        mpv_handle* handle, uint64_t replyUserdata, const char* name, mpv_format format);
    static mpv_event* waitEvent(mpv_handle* handle, double timeout);
    static void setWakeupCallback(mpv_handle* handle, void (*callback)(void*), void* context);
    static void terminateDestroy(mpv_handle* handle);
    static int renderContextCreate(
        mpv_render_context** context, mpv_handle* handle, mpv_render_param* params);
    static void renderContextSetUpdateCallback(
        mpv_render_context* context, mpv_render_update_fn callback, void* callbackContext);
    static uint64_t renderContextUpdate(mpv_render_context* context);
    static int renderContextRender(mpv_render_context* context, mpv_render_param* params);
    static void renderContextFree(mpv_render_context* context);

    MpvApi m_api;
    mutable QMutex m_lock;
    QStringList m_calls;
    std::map<int, std::map<QString, QString>> m_values;
    struct Updates {
        mpv_render_update_fn callback = nullptr;
        void* context = nullptr;
        bool due = false;
        QRgb colour = 0;
    };
    std::map<int, Updates> m_updates; // by handle
    // Answers to asynchronous reads, handed out as events in the order they were asked for.
    struct Reply {
        uint64_t userdata = 0;
        int error = 0;
        mpv_format format = MPV_FORMAT_NONE;
        double number = 0;
        int flag = 0;
    };
    struct Events {
        void (*wakeup)(void*) = nullptr;
        void* wakeupContext = nullptr;
        std::deque<Reply> replies;
        // What the last waitEvent handed out, valid until the next one, as with libmpv.
        Reply handedOut;
        mpv_event_property property {};
        mpv_event event {};
    };
    std::map<int, Events> m_events; // by handle
    bool m_readsHeld = false;
    QWaitCondition m_readsReleased;
    int m_asyncReads = 0;
    int m_handles = 0;
    bool m_failCreate = false;
    bool m_failInitialize = false;
};
