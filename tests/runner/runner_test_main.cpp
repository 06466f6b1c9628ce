#include "runner/orlinde_application.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

// The runner's tests run under the executable's own application object. This main() takes the
// place of the shared widgets one, which the linker then leaves out of the static library.
int main(int argc, char** argv)
{
    prepareTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    OrlindeApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
