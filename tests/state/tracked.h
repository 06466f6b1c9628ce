#pragma once

#include "platform/state/ref.h"

#include <QCoreApplication>
#include <QEvent>
#include <memory>
#include <string>
#include <vector>

// What the holders of a test did, in order: "build x", "dispose x" (its hook), "~x" (destroyed).
inline std::vector<std::string>& events()
{
    static std::vector<std::string> list;
    return list;
}

// An object holder that cannot be copied, so the container holds it by reference.
struct Tracked {
    explicit Tracked(std::string n)
        : name(std::move(n))
    { }
    ~Tracked() { events().push_back("~" + name); }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    std::string name;
};

inline std::unique_ptr<Tracked> track(Ref& ref, const std::string& name)
{
    events().push_back("build " + name);
    ref.onDispose([name] { events().push_back("dispose " + name); });
    return std::make_unique<Tracked>(name);
}

using Events = std::vector<std::string>;

// Disposed holders are destroyed once control is back in the event loop; tests have none.
inline void destroyDisposedHolders()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
