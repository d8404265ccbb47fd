#include "mcp-tools/domains/init/scope_block.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "mcp-tools/session_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::id_of;
using testing::TempTree;

constexpr const char* kScopeWs = "6f6f6f6f-6f6f-4f6f-8f6f-6f6f6f6f6f6f";
constexpr const char* kScopeProject = "7f7f7f7f-7f7f-4f7f-8f7f-7f7f7f7f7f7f";
constexpr const char* kOtherWs = "8f8f8f8f-8f8f-4f8f-8f8f-8f8f8f8f8f8f";

TEST(ScopeBlock, ResolvedScopeMember) {
  json result = {{"resolved_scope", "old"}, {"x", 1}};
  insert_resolved_scope(result, id_of(kScopeWs), id_of(kScopeProject));
  EXPECT_EQ(result["resolved_scope"],
            (json{{"workspace_id", kScopeWs},
                  {"project_id", kScopeProject},
                  {"project_scope_status", "resolved"},
                  {"project_scope_guidance",
                   std::string("Reuse project_id ") + kScopeProject +
                       " for project-scoped memory/session/skill writes and lookups. Omit it only "
                       "for intentional workspace/personal scope, or use target_project after init "
                       "from a multi-project parent folder."},
                  {"explicit_project_id_recommended", true}}));
  insert_resolved_scope(result, id_of(kScopeWs), std::nullopt);
  EXPECT_EQ(result["resolved_scope"],
            (json{{"workspace_id", kScopeWs},
                  {"project_id", nullptr},
                  {"project_scope_status", "missing"},
                  {"project_scope_guidance",
                   "No project_id is currently resolved. Run `init(folder_path=\"...\")` or pass "
                   "an explicit project_id before creating project-scoped docs, skills, events, "
                   "tasks, todos, or other memory entries."},
                  {"explicit_project_id_recommended", true}}));
  json text = "not an object";
  insert_resolved_scope(text, std::nullopt, std::nullopt);
  EXPECT_EQ(text, json("not an object"));
}

TEST(ScopeBlock, SwitchAndTaskHint) {
  const std::pair<std::optional<std::string>, bool> switches[] = {
      {std::nullopt, true}, {"", true},       {"  ", true},   {"1", true},
      {"yes", true},        {" DISABLED ", false}, {"Off", false}, {"0", false},
      {"false", false},     {"no", false},    {std::string("\xff"), true},
  };
  for (const auto& [value, on] : switches) {
    EXPECT_EQ(git_capture_enabled_from(value), on) << value.value_or("<unset>");
  }
  EXPECT_EQ(summarize_task_hint("   "), std::nullopt);
  EXPECT_EQ(summarize_task_hint("fix\n\tthe  bug "), "fix the bug");
  EXPECT_EQ(summarize_task_hint(std::string(300, 'h')), std::string(120, 'h'));
}

TEST(ScopeBlock, GitRepositoryTest) {
  TempTree tree;
  tree.dir("repo/.git");
  EXPECT_TRUE(inside_git_repository(tree.dir("repo/a/b/c")));
  tree.file("linked/.git", "gitdir: /elsewhere");
  EXPECT_TRUE(inside_git_repository(tree.root() / "linked"));
  EXPECT_FALSE(inside_git_repository(tree.dir("plain/sub")));
}

TEST(ScopeBlock, GitCaptureStep) {
  TempTree tree;
  tree.dir("repo/.git");
  const std::string in_repo = tree.dir("repo/pkg").string();
  const std::string outside = tree.dir("loose").string();
  std::vector<std::string> spawned;
  std::optional<types::Uuid> binding_workspace = id_of(kScopeWs);
  GitCaptureStep step{
      [&](const std::string&, const types::Uuid& project) -> std::optional<types::Uuid> {
        return project == id_of(kScopeProject) ? binding_workspace : std::nullopt;
      },
      [&](const std::string& folder) { spawned.push_back(folder); }};
  const std::string line =
      "\n\nGit capture: hooks installed (post-commit, pre-push, post-checkout, post-merge).";

  struct Case {
    const char* name;
    std::string folder;
    std::optional<types::Uuid> workspace;
    std::optional<types::Uuid> project;
    std::optional<std::string> switch_value;
    bool spawns;
    bool line;
  };
  const Case cases[] = {
      {"bound in a repository", in_repo, id_of(kScopeWs), id_of(kScopeProject), std::nullopt, true, true},
      {"no workspace resolved", in_repo, std::nullopt, id_of(kScopeProject), "1", true, true},
      {"bound outside a repository", outside, id_of(kScopeWs), id_of(kScopeProject), "", true, false},
      {"switched off", in_repo, id_of(kScopeWs), id_of(kScopeProject), " Disabled ", false, false},
      {"other workspace", in_repo, id_of(kOtherWs), id_of(kScopeProject), std::nullopt, false, false},
      {"no project", in_repo, id_of(kScopeWs), std::nullopt, std::nullopt, false, false},
      {"not bound to it", in_repo, id_of(kScopeWs), id_of(kOtherWs), std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    spawned.clear();
    const auto got = run_git_capture_step(step, c.folder, c.workspace, c.project, c.switch_value);
    EXPECT_EQ(spawned.size(), c.spawns ? 1u : 0u) << c.name;
    if (c.spawns) {
      EXPECT_EQ(spawned.front(), c.folder) << c.name;
    }
    EXPECT_EQ(got, c.line ? std::optional(line) : std::nullopt) << c.name;
  }
}

TEST(ScopeBlock, HooksChildRunsDetached) {
  TempTree tree;
  // A stand-in executable that records its arguments.
  const auto script = tree.file("fake-self", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  spawn_git_hooks_install("/some/folder", [&] { return std::optional(script); });
  const auto args = std::filesystem::path(script.string() + ".args");
  // The child is not awaited by the code under test; the test waits for its
  // trace with a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(args) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(args);
  std::stringstream seen;
  seen << in.rdbuf();
  EXPECT_EQ(seen.str(), "git-hooks\n--path\n/some/folder\n");
  // No executable path: nothing starts and nothing fails.
  spawn_git_hooks_install("/x", [] { return std::optional<std::filesystem::path>(); });
}

}  // namespace
}  // namespace qx::tools
