#pragma once

namespace service {

class ServiceStore;
class LocalIdentityProvider;
class SwordLibrary;
class RealtimeServer;

// What route handlers share. LocalService owns everything it points at and outlives the routes.
// The speech stand-in joins here when its endpoint arrives.
struct ServiceContext {
    ServiceStore* store = nullptr;
    LocalIdentityProvider* identity = nullptr;
    // The SWORD modules the service reads Bibles (and dictionaries) from.
    SwordLibrary* sword = nullptr;
    // The realtime endpoint: its key and port for the configuration, its signatures for the
    // channel authorisation.
    RealtimeServer* realtime = nullptr;
};

} // namespace service
