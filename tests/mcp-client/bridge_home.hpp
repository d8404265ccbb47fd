// A client on the fake service with a temporary HOME, so that the machine
// identity and the installation identity come from files the test owns.
// Both identities are forgotten before and after each test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "client_fixture.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {

class BridgeHome : public ClientFixture {
 protected:
  BridgeHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-bridge-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    settings_.set("HOME", home.string());
    client::reset_local_identities_for_tests();
  }
  ~BridgeHome() override {
    client::reset_local_identities_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  void set_env(const char* name, const std::string& value) { settings_.set(name, value); }

  // Both identities present: the installation by the environment (any
  // UUID form), the machine by its file.
  void with_identities(const std::string& installation, const std::string& machine_file_text) {
    set_env("QUORVELANTRIX_INSTALLATION_ID", installation);
    write_file(home / ".quorvelantrix" / "machine-id", machine_file_text);
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path home;

 private:
  ScopedSettings settings_;
};

}  // namespace qx::testing
