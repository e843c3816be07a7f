// Fills the process-wide registries before any test of the program runs. ctest runs each
// test in a process of its own, so no test may rely on another having started things up.
#pragma once

#include <gtest/gtest.h>

#include "mime/startup.h"

namespace quillet::test {

class StartupEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mime::InitializeQuillet(); }
};

inline ::testing::Environment* const kStartupEnvironment =
    ::testing::AddGlobalTestEnvironment(new StartupEnvironment);

}  // namespace quillet::test
