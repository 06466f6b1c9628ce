#pragma once

#include "platform/video/mpv_api.h"

#include <QMutex>
#include <QRgb>
#include <QString>
#include <QStringList>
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
    // the calling thread as libmpv does from its own. Renders draw `colour` as "rgb0" pixels
    // whose padding byte is 0, as libmpv's software renderer often leaves it.
    void announceFrame(int handle, QRgb colour);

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
    int m_handles = 0;
    bool m_failCreate = false;
    bool m_failInitialize = false;
};
