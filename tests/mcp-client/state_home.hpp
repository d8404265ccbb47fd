// A temporary HOME for tests of the per-user state files, with the
// environment variables of the installation identity and readiness code
// cleared and restored, and the process's runtime metadata forgotten so
// that each test builds its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp-client/activation.hpp"
#include "mcp-client/runtime_metadata.hpp"

namespace qx::testing {

class StateHome : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {
      "HOME",
      "QUORVELANTRIX_CLIENT",
      "QUORVELANTRIX_INSTALLATION_ID",
      "QUORVELANTRIX_TEACHING_VERSION",
      "QUORVELANTRIX_MANAGED_CONFIG_VERSION",
      "QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED",
      "QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION",
  };

  StateHome() {
    for (const char* name : kVariables) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-home-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    ::setenv("HOME", home.c_str(), 1);
    client::reset_runtime_metadata_for_tests();
    client::set_installation_persistence_enabled(true);
  }
  ~StateHome() override {
    client::reset_runtime_metadata_for_tests();
    client::set_installation_persistence_enabled(true);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  static void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
  }
  static void unset_env(const char* name) { ::unsetenv(name); }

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
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qx::testing
