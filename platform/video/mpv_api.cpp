/*
 * Binds each entry of the function table to its libmpv counterpart.
 */
#include "mpv_api.h"

const MpvApi& MpvApi::real()
{
    // Built once, on the first call, and kept until the program exits, so callers may hold its
    // address. Initialisers must follow the order of declaration, and an entry left out would be
    // null.
    static const MpvApi api {
        .create = &mpv_create,
        .setOptionString = &mpv_set_option_string,
        .initialize = &mpv_initialize,
        .command = &mpv_command,
        .setPropertyString = &mpv_set_property_string,
        .getProperty = &mpv_get_property,
        .getPropertyAsync = &mpv_get_property_async,
        .waitEvent = &mpv_wait_event,
        .setWakeupCallback = &mpv_set_wakeup_callback,
        .terminateDestroy = &mpv_terminate_destroy,
        .renderContextCreate = &mpv_render_context_create,
        .renderContextSetUpdateCallback = &mpv_render_context_set_update_callback,
        .renderContextUpdate = &mpv_render_context_update,
        .renderContextRender = &mpv_render_context_render,
        .renderContextFree = &mpv_render_context_free,
    };
    return api;
}
