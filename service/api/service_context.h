#pragma once

namespace service {

class ServiceStore;
class LocalIdentityProvider;
class SwordLibrary;

// What route handlers share. LocalService owns everything it points at and outlives the routes.
// The realtime hub and the speech stand-in join here when their endpoints arrive.
struct ServiceContext {
    ServiceStore* store = nullptr;
    LocalIdentityProvider* identity = nullptr;
    // The SWORD modules the service reads Bibles (and dictionaries) from.
    SwordLibrary* sword = nullptr;
};

} // namespace service
