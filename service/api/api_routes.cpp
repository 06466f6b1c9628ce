/*
 * Fills the router's table by calling each area's register function once, handing them all the
 * same router and service context. The calls run in plain sequence, so an exception from one of
 * them, such as the std::logic_error for a method and pattern registered twice, ends the sequence
 * and leaves the later areas without routes.
 */
#include "service/api/api_routes.h"

#include "service/studio/studio_routes.h"

namespace service {

void registerApiRoutes(ApiRouter& router, ServiceContext& context)
{
    registerUserRoutes(router, context);
    registerAuthRoutes(router, context);
    registerTelemetryRoutes(router, context);
    registerUpdateRoutes(router, context);
    registerPassageRoutes(router, context);
    registerStrongsRoutes(router, context);
    registerBibleRoutes(router, context);
    registerRealtimeRoutes(router, context);
    registerFollowRoutes(router, context);
    registerSessionRoutes(router, context);
    registerStudioRoutes(router, context);
    registerDictionaryRoutes(router, context);
    registerSongRoutes(router, context);
    registerNoteRoutes(router, context);
    registerAdminRoutes(router, context);
    registerAdminEventStatsRoutes(router, context);

    // Scripture detection in sermon text.
    registerDetectRoutes(router, context);

    // The user's transcription engine.
    registerTranscriptionEngineRoutes(router, context);

    // Background-image collections and their files.
    registerBackgroundRoutes(router, context);
}

} // namespace service
