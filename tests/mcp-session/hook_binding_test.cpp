// What the post-tool-use hook writes for a confirmed binding: the display
// name it falls back to, in the folder's config and its mappings entry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "checkout_failure.hpp"
#include "git_fixture.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/hook_binding.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folder is first bound as "Team" and "App", then the hook records over it three times, so
// each case must also replace what the previous one left in both files.
TEST(HookBinding, BlankWorkspaceNamesShowAsTheProduct) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "app");
  const fs::path folder = fs::canonical(home / "app");
  // Sends the mappings file into the temporary home.
  const ScopedSettings settings({{"HOME", home.string()}});
  const auto workspace = *types::Uuid::parse("11111111-1111-4111-8111-111111111111");
  const auto project = *types::Uuid::parse("33333333-3333-4333-8333-333333333333");
  auto bound = session::auto_init_folder(folder.string(), workspace, "Team", project, "App");
  ASSERT_TRUE(bound) << failure_text(bound);

  struct Case {
    std::optional<std::string> workspace_name;
    std::optional<std::string> project_name;
    std::string shown;
  };
  // Trimming only decides whether a name is blank: " Mine " is kept with its spaces.
  const Case cases[] = {
      {std::nullopt, "Api", "Quorvelantrix"},
      {" \t\n", std::nullopt, "Quorvelantrix"},
      {" Mine ", "Api", " Mine "},
  };
  for (const Case& c : cases) {
    session::record_hook_binding({folder.string(), c.workspace_name, c.project_name, workspace, project});
    const json config = json::parse(TempDir::read(folder / ".quorvelantrix" / "config.json"));
    // Reading index 0 each time relies on the folder's entry being updated in place; an appended
    // one would leave the older names here.
    const json entry =
        json::parse(TempDir::read(home / ".quorvelantrix" / "mappings.json"))["mappings"][0];
    for (const json* written : {&config, &entry}) {
      EXPECT_EQ((*written)["workspace_name"], c.shown);
      if (c.project_name) {
        EXPECT_EQ((*written)["project_name"], *c.project_name);
      } else {
        // The case before wrote "Api", so an absent project name must remove the member, not leave
        // the old value.
        EXPECT_FALSE(written->contains("project_name"));
      }
    }
  }
}

}  // namespace
}  // namespace qx::testing
