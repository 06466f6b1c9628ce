#pragma once

class ProviderContainer;

// The application's one state container: made at start-up, disposed in order at quit, so that
// every dispose hook (the telemetry queue's, timers', sockets') runs.
namespace AppContainer {

// Makes the container (once), makes it the global one and arranges its disposal at quit: after
// every other handler of QCoreApplication::aboutToQuit (the telemetry queue's last upload among
// them) and before exec() returns, while the application, its windows and the executable's
// channels still exist.
ProviderContainer& create();

// Disposes the container now, dependents before their dependencies (as its destructor does);
// ProviderContainer::global() is null afterwards. Does nothing when there is none.
void dispose();

} // namespace AppContainer
