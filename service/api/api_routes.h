#pragma once

namespace service {

class ApiRouter;
class DevicePairing;
struct ApiRequest;
struct EntryScreening;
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
// A pairing post of a device on the network without an account, settled on the thread that read
// it, before any allowance of the service's thread is spent on it: its code (or QR secret) is
// redeemed there, by the very rules that bound guessing, so a wrong or malformed one is answered
// at once and costs the service's thread nothing, and a right one goes on to the route as the
// device's own request, never behind strangers' guesses. Anything else is left to the routes.
// `address` is the one the device counts against. The request is the pairing post whenever
// `router` would take it to the pairing route, however its path is spelt. From any thread.
EntryScreening screenPairingPost(
    const ApiRouter& router, DevicePairing& pairing, ApiRequest& request, const QString& address);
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
