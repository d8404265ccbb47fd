// A fixture for tests of the keys the real tools make: it says once which
// tools were left out, and skips its tests where no key tool is installed.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "support/real_keys.hpp"

namespace qx::testing {

class RealKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const std::string& reason : real_keys().skipped) {
      std::cout << "[ left out ] " << reason << "\n";
    }
  }
  void SetUp() override {
    if (real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
  }
};

}  // namespace qx::testing
