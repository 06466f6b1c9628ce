#include "test_environment.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

// Logic tests paint images and lay out text, so they need a GUI application, never widgets.
int main(int argc, char** argv)
{
    prepareTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
