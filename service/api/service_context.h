#pragma once

namespace service {

class ServiceStore;
class LocalIdentityProvider;
class SwordLibrary;
class BibleIndexLoader;

// What route handlers share. LocalService owns everything it points at and outlives the routes.
// The realtime hub and the speech stand-in join here when their endpoints arrive.
struct ServiceContext {
    ServiceStore* store = nullptr;
    LocalIdentityProvider* identity = nullptr;
    // The SWORD modules the service reads Bibles (and dictionaries) from.
    SwordLibrary* sword = nullptr;
    // The full-text index of the King James text, made ready off the event loop.
    BibleIndexLoader* bibleIndex = nullptr;
};

} // namespace service
