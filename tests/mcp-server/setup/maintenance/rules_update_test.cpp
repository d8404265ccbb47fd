// update-rules: the workspace it settles on, and the command run as the
// built executable in a made-up home folder and project.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake-service/project_store.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/maintenance/update_rules.hpp"
#include "mcp-server/setup/rules/rules_files_fixture.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-types/teaching/rules_hash.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

using RulesUpdate = RulesFiles;

// Makes a rules block as an earlier write would have left it, with the workspace name and ID in
// its header lines.
std::string rules_with(const std::string& name, const std::string& id) {
  return "<quorvelantrix>\n# Workspace: " + name + "\n# Project: mcp\n# Workspace ID: " + id +
         "\n<!-- quorvelantrix-rules-hash: 1 -->\n</quorvelantrix>\n";
}

TEST_F(RulesUpdate, ReadsBackWhatEarlierWritesRecorded) {
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  const std::vector<Editor> editors = {Editor::Claude, Editor::Windsurf};
  const fs::path claude = home_ / ".claude/CLAUDE.md";
  const fs::path windsurf = home_ / ".codeium/windsurf/memories/global_rules.md";

  // Claude comes first in the list, but its block carries the nil ID and is passed over, so the
  // answer comes from Windsurf's.
  write(claude, rules_with("Workspace", nil));
  write(windsurf, rules_with("Team", "ws-2"));
  // The two flags choose the global and the project files. The result holds the ID first and the
  // name second, the other way round from rules_with.
  EXPECT_EQ(read_recorded_rules_workspace(editors, project_, true, false),
            (RulesWorkspace{"ws-2", "Team"}));

  // With a real ID in it, the first editor's file wins, although Windsurf's still names ws-2.
  write(claude, rules_with("Mine", "ws-1"));
  EXPECT_EQ(read_recorded_rules_workspace(editors, project_, true, false),
            (RulesWorkspace{"ws-1", "Mine"}));

  // Project files are not read for the global scope alone.
  fs::remove(claude);
  // Both global files have to be gone, or the global read below would still find a workspace.
  fs::remove(windsurf);
  write(project_ / "CLAUDE.md", rules_with("Proj", "ws-3"));
  EXPECT_EQ(read_recorded_rules_workspace(editors, project_, true, false), RulesWorkspace{});
  EXPECT_EQ(read_recorded_rules_workspace(editors, project_, false, true),
            (RulesWorkspace{"ws-3", "Proj"}));
}

// The command in the project folder; the working folder comes back after.
class InFolder {
 public:
  // The old folder is stored before the change. If the change throws, the destructor does not run,
  // and the working folder is still the old one.
  explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Runs as well when a failed ASSERT returns from the test early, so later tests start in the
  // usual folder.
  ~InFolder() { fs::current_path(previous_); }
  // A copy would set the working folder back a second time, at the end of its own life.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
};

TEST_F(RulesUpdate, SettlesTheWorkspaceFromTheMostExplicitSource) {
  // Shows whether the search went as far as the service: it stays 0 as long as an ID argument or
  // the checkout settles the workspace.
  int key_asked = 0;
  std::optional<std::string> discovered_for;
  std::optional<RulesWorkspace> checkout;
  UpdateRulesServices services;
  services.targets.read_configured_clients = [] {
    return Result<std::optional<ConfiguredClients>, std::string>(std::nullopt);
  };
  // Captured by reference, so assigning checkout between runs changes what the next run finds.
  services.checkout_workspace = [&](const fs::path&) {
    return Result<std::optional<RulesWorkspace>, std::string>(checkout);
  };
  services.api_key = [&] {
    ++key_asked;
    return Result<std::optional<std::string>, std::string>(std::string("key"));
  };
  services.discover_workspace = [&](const std::string&, const std::optional<std::string>& name) {
    // Kept so that the test can see which project name the service was asked about.
    discovered_for = name;
    return std::optional<RulesWorkspace>(RulesWorkspace{"ws-service", "Service"});
  };
  const std::vector<Editor> claude = {Editor::Claude};
  InFolder in(project_);
  // Reads the file anew at each call, since every successful run rewrites it; the first 300
  // characters keep failure messages short.
  auto header = [&] { return read(project_ / "CLAUDE.md").substr(0, 300); };

  ASSERT_TRUE(run_update_rules("ws-given", "Given", claude, "project", false, services));
  EXPECT_NE(header().find("# Workspace: Given\n# Project: project\n# Workspace ID: ws-given"),
            std::string::npos)
      << header();
  EXPECT_EQ(key_asked, 0);

  // This checkout has an ID but no name. The name argument is not used without an ID argument
  // beside it, so the header falls back to the plain word Workspace.
  checkout = RulesWorkspace{"ws-checkout", std::nullopt};
  ASSERT_TRUE(run_update_rules(std::nullopt, "Ignored", claude, "project", false, services));
  EXPECT_NE(header().find("# Workspace: Workspace\n"), std::string::npos) << header();
  EXPECT_NE(header().find("# Workspace ID: ws-checkout"), std::string::npos);
  EXPECT_EQ(key_asked, 0);

  // With no ID argument and no checkout, the service is the source left, and it is asked for the
  // working folder's name.
  checkout.reset();
  ASSERT_TRUE(run_update_rules(std::nullopt, std::nullopt, claude, "project", false, services));
  EXPECT_NE(header().find("# Workspace: Service\n"), std::string::npos) << header();
  EXPECT_EQ(discovered_for, "project");

  // Scopes are matched by exact case, so Global is refused although global is valid.
  auto failed = run_update_rules(std::nullopt, std::nullopt, claude, "Global", false, services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Unknown scope 'Global' for update-rules. Supported values: global, project, all.");
}

// Runs the built executable with the project as its working folder and without an API key, so the
// rules it writes do not depend on the account of whoever runs the tests.
class RulesUpdateCommand : public RulesFiles {
 protected:
  testing::Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "update-rules");
    return testing::run_program(QX_EXECUTABLE, args,
                                testing::clean_env({{"HOME", home_.string()},
                                                    {"XDG_CONFIG_HOME", std::nullopt},
                                                    {"QUORVELANTRIX_API_KEY", std::nullopt}}),
                                "", project_.string());
  }
};

TEST_F(RulesUpdateCommand, WritesReportsAndSummarisesFailures) {
  // Without --scope both scopes are updated. Cursor is listed with project rules only, and the
  // whole report goes to standard error.
  auto first = run({"--editors", "claude,cursor"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err,
            "\u2713  Claude Code (global rules, project rules)\n\u2713  Cursor (project rules)\n");
  const std::string claude = read(project_ / "CLAUDE.md");
  EXPECT_TRUE(types::parse_rules_hash_marker(claude).has_value());
  EXPECT_NE(claude.find("# Project: project\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(home_ / ".claude/CLAUDE.md"));
  EXPECT_TRUE(fs::exists(project_ / ".cursor/rules/quorvelantrix.mdc"));

  auto again = run({"--editors", "claude,cursor"});
  EXPECT_EQ(again.status, 0) << again.err;
  // The second run must give the same bytes, so nothing that changes from run to run may get into
  // the rules.
  EXPECT_EQ(read(project_ / "CLAUDE.md"), claude);

  // With no closing marker there is no telling where the managed block ends and the user's own
  // text begins, so the command refuses to write.
  write(project_ / "AGENTS.md", "<quorvelantrix>\nmine, unclosed\n");
  auto failed = run({"--editors", "codex", "--scope", "project"});
  EXPECT_EQ(failed.status, 1);
  // The warning log line may come first.
  EXPECT_TRUE(failed.err.ends_with(
      "Failed to update rules: 1 rules refresh operation(s) failed: OpenAI Codex CLI project "
      "rules: Refusing to modify rules with an opening Quorvelantrix marker but no closing "
      "marker\n"))
      << failed.err;
  // Comparing the whole file shows that the refusal came before any write.
  EXPECT_EQ(read(project_ / "AGENTS.md"), "<quorvelantrix>\nmine, unclosed\n");
}

// Codex and OpenCode both read the project's AGENTS.md, and the first of
// them to write it keeps it: whichever wrote it, each agent finds its own
// form of the tool names there.
TEST_F(RulesUpdateCommand, SharedAgentsFileNamesTheToolsOfBothAgents) {
  for (const char* editors : {"codex,opencode", "opencode,codex"}) {
    SCOPED_TRACE(editors);
    // Each order has to start without the file; otherwise the second round would find the one
    // written in the first.
    fs::remove(project_ / "AGENTS.md");
    auto done = run({"--editors", editors, "--scope", "project"});
    ASSERT_EQ(done.status, 0) << done.err;
    const std::string agents = read(project_ / "AGENTS.md");
    for (const char* name : {"init", "context", "search", "session", "memory"}) {
      // The backquotes are part of the search: the plain init in quotes cannot match inside the
      // quoted quorvelantrix_init, because an underscore stands before it there. Both forms
      // therefore have to be present on their own.
      EXPECT_NE(agents.find("`" + std::string(name) + "`"), std::string::npos) << name;
      EXPECT_NE(agents.find("`quorvelantrix_" + std::string(name) + "`"), std::string::npos)
          << name;
    }
  }
}

TEST_F(RulesUpdateCommand, RefusalsNoticesAndDryRuns) {
  auto scope = run({"--scope", "Global"});
  EXPECT_EQ(scope.status, 1);
  EXPECT_EQ(scope.err,
            "Failed to update rules: Unknown scope 'Global' for update-rules. Supported values: "
            "global, project, all.\n");

  // Having nothing configured is a notice with exit status 0 and not a failure, unlike the unknown
  // scope above.
  auto none = run({"--only-configured"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err,
            "\u2139   No editors configured by setup yet; leaving editor configs untouched. Run "
            "`quorvelantrix-mcp setup` to choose editors.\n");

  // The notice goes to standard error and the plan, which names the file, to standard output.
  auto dry = run({"--editors", "windsurf", "--scope", "global", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "\u2139   Would update Windsurf (global rules)\n");
  EXPECT_NE(dry.out.find("global_rules.md"), std::string::npos) << dry.out;
  // The dry run must not even create the parent folders of the file it names.
  EXPECT_FALSE(fs::exists(home_ / ".codeium"));
  EXPECT_FALSE(fs::exists(home_ / ".quorvelantrix/harness-readiness.json"));
}

TEST_F(RulesUpdateCommand, AsksTheServiceWhichWorkspaceHoldsTheFoldersProject) {
  qx::testing::FakeService fake;
  auto store = qx::testing::ProjectStore::install(fake);
  // Added first, so that simply taking the first workspace would give the wrong answer in the
  // fallback below.
  store->add_workspace(".quorvelantrix-global-1");
  const std::string first = store->add_workspace("First");
  const std::string second = store->add_workspace("Second");
  store->add_project("other", first);
  // The project is stored as myapp while the folder is MyApp: the lookup ignores case, and the
  // header keeps the folder's spelling.
  store->add_project("myapp", second);
  const fs::path app = root_ / "MyApp";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(app);
  fs::create_directories(elsewhere);
  // The fixture's run() passes no key and always works in project_, so this test sets up its own
  // environment and folders.
  auto env = testing::clean_env({{"HOME", home_.string()},
                                 {"QUORVELANTRIX_API_URL", fake.base_url()},
                                 {"QUORVELANTRIX_API_KEY", "test-key"}});
  const std::vector<std::string> args = {"update-rules", "--editors", "claude", "--scope",
                                         "project"};
  // The project belongs to the second workspace, so a match by name has to win over the order in
  // which the workspaces are listed.
  auto matched = testing::run_program(QX_EXECUTABLE, args, env, "", app.string());
  EXPECT_EQ(matched.status, 0) << matched.err;
  EXPECT_NE(read(app / "CLAUDE.md")
                .find("# Workspace: Second\n# Project: MyApp\n# Workspace ID: " + second + "\n"),
            std::string::npos);
  // No project of that name: the first workspace that is not a global one.
  auto fallback = testing::run_program(QX_EXECUTABLE, args, env, "", elsewhere.string());
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_NE(read(elsewhere / "CLAUDE.md").find("# Workspace: First\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::server::setup
