#pragma once

namespace service {

class ApiRouter;
struct ServiceContext;

// Registers every area's routes. A new area adds its register function here and in
// api_routes.cpp, and defines it in its own <area>_routes.cpp; an area that needs tables
// creates them there (CREATE TABLE IF NOT EXISTS) before registering its handlers.
void registerApiRoutes(ApiRouter& router, ServiceContext& context);

void registerUserRoutes(ApiRouter& router, ServiceContext& context);
void registerAuthRoutes(ApiRouter& router, ServiceContext& context);
void registerTelemetryRoutes(ApiRouter& router, ServiceContext& context);
void registerUpdateRoutes(ApiRouter& router, ServiceContext& context);
void registerPassageRoutes(ApiRouter& router, ServiceContext& context);
void registerStrongsRoutes(ApiRouter& router, ServiceContext& context);
void registerBibleRoutes(ApiRouter& router, ServiceContext& context);
void registerRealtimeRoutes(ApiRouter& router, ServiceContext& context);
// Paired follow devices and listening on the church's network.
void registerFollowRoutes(ApiRouter& router, ServiceContext& context);
void registerSessionRoutes(ApiRouter& router, ServiceContext& context);
void registerDictionaryRoutes(ApiRouter& router, ServiceContext& context);
void registerSongRoutes(ApiRouter& router, ServiceContext& context);
void registerNoteRoutes(ApiRouter& router, ServiceContext& context);
void registerAdminRoutes(ApiRouter& router, ServiceContext& context);
// The events dashboard's aggregates of the event log.
void registerAdminEventStatsRoutes(ApiRouter& router, ServiceContext& context);

// Scripture detection in sermon text.
void registerDetectRoutes(ApiRouter& router, ServiceContext& context);

// The user's transcription engine.
void registerTranscriptionEngineRoutes(ApiRouter& router, ServiceContext& context);

// Background-image collections and their files.
void registerBackgroundRoutes(ApiRouter& router, ServiceContext& context);

} // namespace service
