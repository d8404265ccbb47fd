/*
 * Runs a table of tool arguments through auto_init_arguments and checks which folder is chosen and
 * whether indexing is switched on, using a temporary project folder and the working directory as
 * the two possible answers.
 */
#include "mcp-server/server/auto_init.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

namespace qx::server {
namespace {

using Json = nlohmann::json;

// Read at run time, since the fallback folder depends on where the test is started.
std::string current_dir() { return std::filesystem::current_path().string(); }

TEST(AutoInit, FolderChoiceAndIndexFlag) {
  const auto project = std::filesystem::temp_directory_path() / "qx-auto-init-project";
  std::filesystem::create_directories(project / ".git");
  struct Case {
    Json arguments;
    Json folder;
    bool auto_index;
  };
  const Case cases[] = {
      // A named checkout may be indexed.
      {Json{{"folder_path", project.string()}, {"path", "/elsewhere"}}, project.string(), true},
      {Json{{"path", project.string()}}, project.string(), true},
      // A non-string folder_path does not fall back to path.
      {Json{{"folder_path", 5}, {"path", project.string()}}, current_dir(), false},
      {Json::object(), current_dir(), false},
      {Json::array(), current_dir(), false},
      // A broad root still initialises, without indexing.
      {Json{{"folder_path", "/"}}, "/", false},
  };
  for (const auto& c : cases) {
    const Json got = auto_init_arguments(c.arguments);
    // The whole object is compared, so a missing or an additional key fails as well as a wrong
    // value.
    EXPECT_EQ(got, (Json{{"folder_path", c.folder}, {"auto_index", c.auto_index}}))
        << c.arguments.dump();
  }
  std::filesystem::remove_all(project);
}

}  // namespace
}  // namespace qx::server
