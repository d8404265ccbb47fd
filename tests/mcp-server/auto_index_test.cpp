/*
 * Checks the decision whether a folder may be indexed automatically, which takes the folder, a
 * flag and an environment lookup that env_of builds from a map.
 */
#include "mcp-server/server/auto_index.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace qx::server {
namespace {

// The map is moved into the lambda, so the lookup stays valid after this function returns.
types::Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AutoIndexRoot, OnlyAFolderTheAgentNamedAndTheGuardAccepts) {
  const auto project = std::filesystem::temp_directory_path() / "qx-auto-index-project";
  std::filesystem::create_directories(project / ".git");
  const auto none = env_of({});
  EXPECT_TRUE(is_auto_index_root(project.string(), true, none));
  EXPECT_FALSE(is_auto_index_root(project.string(), false, none));
  EXPECT_FALSE(is_auto_index_root(std::nullopt, true, none));
  // Broad roots are refused unless the user opted in.
  EXPECT_FALSE(is_auto_index_root("/", true, none));
  // The value is padded and capitalised, so the opt-in must tolerate both.
  EXPECT_TRUE(
      is_auto_index_root("/", true, env_of({{"QUORVELANTRIX_ALLOW_BROAD_INGEST", " Yes "}})));
  std::filesystem::remove_all(project);
}

}  // namespace
}  // namespace qx::server
