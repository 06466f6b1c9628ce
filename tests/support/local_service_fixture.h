#pragma once

#include "fixtures/local_service_fixture.h"

#include <gtest/gtest.h>

// Use LocalServiceFixture as a member, or derive a test fixture from LocalServiceTest.
class LocalServiceTest : public ::testing::Test, public LocalServiceFixture { };
