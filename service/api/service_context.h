#pragma once

namespace service {

class ServiceStore;

// What route handlers share. LocalService owns everything it points at and outlives the routes.
// The realtime hub and the speech stand-in join here when their endpoints arrive.
struct ServiceContext {
    ServiceStore* store = nullptr;
};

} // namespace service
