#pragma once

#include <mpv/client.h>
#include <mpv/render.h>

// The libmpv functions the program calls, as a table, so that tests can stand a recording fake
// in for the library. `real()` holds libmpv's own functions.
struct MpvApi {
    mpv_handle* (*create)();
    int (*setOptionString)(mpv_handle* handle, const char* name, const char* value);
    int (*initialize)(mpv_handle* handle);
    int (*command)(mpv_handle* handle, const char** arguments);
    int (*setPropertyString)(mpv_handle* handle, const char* name, const char* value);
    int (*getProperty)(mpv_handle* handle, const char* name, mpv_format format, void* data);
    // Reads answered through events, for callers that must not wait for libmpv's core.
    int (*getPropertyAsync)(
        mpv_handle* handle, uint64_t replyUserdata, const char* name, mpv_format format);
    mpv_event* (*waitEvent)(mpv_handle* handle, double timeout);
    void (*setWakeupCallback)(mpv_handle* handle, void (*callback)(void* context), void* context);
    void (*terminateDestroy)(mpv_handle* handle);

    int (*renderContextCreate)(
        mpv_render_context** context, mpv_handle* handle, mpv_render_param* params);
    void (*renderContextSetUpdateCallback)(
        mpv_render_context* context, mpv_render_update_fn callback, void* callbackContext);
    uint64_t (*renderContextUpdate)(mpv_render_context* context);
    int (*renderContextRender)(mpv_render_context* context, mpv_render_param* params);
    void (*renderContextFree)(mpv_render_context* context);

    static const MpvApi& real();
};
