// A temporary HOME for tests of the per-user state files: the test runs on
// settings read from its own table of variables (HOME pointing at the
// temporary folder, nothing else set), and the process's runtime metadata is
// forgotten so that each test builds its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {

class StateHome : public ::testing::Test {
 protected:
  StateHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-home-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    settings_.set("HOME", home.string());
    client::reset_runtime_metadata_for_tests();
    client::set_installation_persistence_enabled(true);
  }
  ~StateHome() override {
    client::reset_runtime_metadata_for_tests();
    client::set_installation_persistence_enabled(true);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // A variable of the table the test's settings are read from.
  void set_env(const char* name, const std::string& value) { settings_.set(name, value); }
  void unset_env(const char* name) { settings_.unset(name); }

  std::filesystem::path folder() const { return home / ".quorvelantrix"; }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  static ino_t inode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_ino;
  }

  // Polls until the condition holds or the time is up.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::filesystem::path home;

 private:
  ScopedSettings settings_;
};

}  // namespace qx::testing
