/*
 * Checks that the provider container is disposed while the application object still exists when
 * the program quits. Two providers, one watching the other, append to one shared event list as
 * they are disposed. The test reads the dependent one so that both get built, runs the event loop
 * until a queued quit and compares the list. A second quit then shows that disposal is not
 * repeated.
 */
#include "core/config/app_container.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

std::vector<std::string> g_quitEvents;

struct Resource {
    Resource() = default;
    Resource(const Resource&) = delete;
};

const ObjectProvider<Resource> dependencyProvider {
    "dependencyProvider", [](Ref& ref) {
        ref.onDispose([] {
            // The application still exists: a hook may run a short loop of its own.
            g_quitEvents.push_back(QCoreApplication::instance() ? "dependency disposed with the app"
                                                                : "dependency disposed late");
        });
        return std::make_unique<Resource>();
    }};
const ObjectProvider<Resource> dependentProvider {
    "dependentProvider", [](Ref& ref) {
        // Watching builds the dependency and makes this provider its user, so this one has to be
        // disposed first.
        ref.watch(dependencyProvider);
        ref.onDispose([] { g_quitEvents.push_back("dependent disposed"); });
        return std::make_unique<Resource>();
    }};

TEST(AppContainer, QuittingDisposesTheContainerInOrderAfterTheOtherQuitHandlers)
{
    g_quitEvents.clear();
    ProviderContainer& container = AppContainer::create();
    EXPECT_EQ(&AppContainer::create(), &container);
    EXPECT_EQ(ProviderContainer::global(), &container);
    container.read(dependentProvider);
    // Connected after the container, as the lazily built telemetry queue is.
    QObject handlerContext;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &handlerContext,
        [] { g_quitEvents.push_back("last upload"); });

    // A quit() called before exec() has no effect, so it is queued for the loop to run.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    EXPECT_EQ(g_quitEvents,
        (std::vector<std::string> {
            "last upload", "dependent disposed", "dependency disposed with the app"}));
    EXPECT_EQ(ProviderContainer::global(), nullptr);

    // Nothing is left to run at a later quit.
    g_quitEvents.clear();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // handlerContext is still alive, so its connection fires again; the providers add nothing.
    EXPECT_EQ(g_quitEvents, std::vector<std::string> {"last upload"});
    AppContainer::dispose();
}

} // namespace
