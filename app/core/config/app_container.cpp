#include "app_container.h"

#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <QObject>
#include <utility>

namespace AppContainer {

namespace {

// Raw on purpose: a container still alive at exit (no event loop ever quit) is left to the
// operating system rather than torn down after the application object is gone.
ProviderContainer* g_container = nullptr;
QObject* g_quitWatch = nullptr;

// Deleted with the deferred deletions that follow aboutToQuit, so after all of its handlers.
class DisposeWhenDeleted final : public QObject {
public:
    ~DisposeWhenDeleted() override { dispose(); }
};

} // namespace

ProviderContainer& create()
{
    if (g_container)
        return *g_container;
    g_container = new ProviderContainer();
    ProviderContainer::setGlobal(g_container);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        g_quitWatch = new QObject();
        QObject::connect(app, &QCoreApplication::aboutToQuit, g_quitWatch,
            [] { (new DisposeWhenDeleted())->deleteLater(); });
    }
    return *g_container;
}

void dispose()
{
    delete std::exchange(g_quitWatch, nullptr);
    // The destructor disposes every holder in order and clears the global pointer.
    delete std::exchange(g_container, nullptr);
}

} // namespace AppContainer
