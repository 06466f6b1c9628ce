#pragma once

namespace service {

class ServiceStore;
class LocalIdentityProvider;

// What route handlers share. LocalService owns everything it points at and outlives the routes.
// The realtime hub and the speech stand-in join here when their endpoints arrive.
struct ServiceContext {
    ServiceStore* store = nullptr;
    LocalIdentityProvider* identity = nullptr;
};

} // namespace service
