// A made-up home folder and project for the tests of rules files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {

// Gives each test a fresh temporary folder with a home and a project side by side, and points HOME
// at that home until TearDown. Code under test that looks up HOME then works on made-up files.
class RulesFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    project_ = root_ / "project";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(project_);
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()}});
  }
  void TearDown() override { settings_.reset(); }

  static void write(const std::filesystem::path& path, const std::string& text) {
    ::qx::testing::write_file(path, text);
  }
  static std::string read(const std::filesystem::path& path) {
    return ::qx::testing::read_file(path);
  }
  // A changed inode shows that a file was replaced even when its bytes are equal; 0 means stat
  // failed.
  static ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  ::qx::testing::TempFolder folder_{"qx-rules"};
  // Refers into folder_, so it must stay declared after it.
  const std::filesystem::path& root_ = folder_.path();
  std::filesystem::path home_;
  std::filesystem::path project_;
  std::optional<::qx::testing::ScopedSettings> settings_;
};

}  // namespace qx::server::setup
