/*
 * Checks that `is_auto_index_root` accepts a project folder when its second argument is true and
 * refuses it when false, refuses an absent path, and lets the filesystem root through once the
 * third argument is true as well.
 */
#include "mcp-server/server/auto_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qx::server {
namespace {

TEST(AutoIndexRoot, OnlyAFolderTheAgentNamedAndTheGuardAccepts) {
  const auto project = std::filesystem::temp_directory_path() / "qx-auto-index-project";
  std::filesystem::create_directories(project / ".git");
  EXPECT_TRUE(is_auto_index_root(project.string(), true, false));
  EXPECT_FALSE(is_auto_index_root(project.string(), false, false));
  EXPECT_FALSE(is_auto_index_root(std::nullopt, true, false));
  // Broad roots are refused unless the user opted in.
  EXPECT_FALSE(is_auto_index_root("/", true, false));
  EXPECT_TRUE(is_auto_index_root("/", true, true));
  std::filesystem::remove_all(project);
}

}  // namespace
}  // namespace qx::server
