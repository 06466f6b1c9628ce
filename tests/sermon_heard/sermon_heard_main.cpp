#include "runner/app_loader.h"
#include "runner/orlinde_application.h"
#include "support/test_environment.h"

#include <QByteArray>
#include <gtest/gtest.h>

// The executable's own application object, named and configured as main() does it (with the
// preferences in the test's own folders).
int main(int argc, char** argv)
{
    prepareTestEnvironment();
    // The program keeps its sign-in in the keyring and holds the machine awake while it records,
    // both over D-Bus: a test run must reach neither the desktop's nor the system's bus. With
    // no bus the keyring is kept in memory and the wake lock is a no-op, as on a bare machine.
    const QByteArray noBus = "unix:path=" + qgetenv("XDG_RUNTIME_DIR") + "/no-bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", noBus);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", noBus);
    ::testing::InitGoogleTest(&argc, argv);
    OrlindeApplication app(argc, argv);
    configureApplication(app);
    return RUN_ALL_TESTS();
}
