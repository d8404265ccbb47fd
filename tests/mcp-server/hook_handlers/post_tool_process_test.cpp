// The post-tool-use hook run as the agents run it: each agent's documented
// payload and its exact answer, the kill switch, and a successful init in a
// real bound checkout recorded in its config and the user's mappings.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;
using testing::run_program;

// The checkout is bound to the first workspace. The second serves as the workspace the service
// reports when the project turns out to live elsewhere.
constexpr const char* kBoundWorkspace = "11111111-1111-4111-8111-111111111111";
constexpr const char* kOtherBoundWorkspace = "22222222-2222-4222-8222-222222222222";
constexpr const char* kBoundProject = "33333333-3333-4333-8333-333333333333";
// Expected in the request header and looked for in the error output, where it must not appear.
constexpr const char* kHookKey = "qx-hook-key-7f3a";

// The full text, 199 bytes, which is the length the reminder table gives for listing tickets. It
// holds no character that JSON would escape, so it can be pasted into the expected answer as it
// is.
constexpr const char* kTicketReminder =
    "Ticket refs reminder: linked_items support diagram. Keep links in indexed-ref form "
    "(kind+id; optional title/status/updated snapshots). Team cues should be read from "
    "context/instructions fields first.";

// Starts the executable as a process of its own with the payload as its input. Variables in
// `extra` are added to a clean environment, so settings of the machine running the tests do not
// decide the result.
Outcome post_tool_use(const std::string& name, const std::string& payload, EnvChanges extra = {}) {
  return run_executable({"hook", name, "--quorvelantrix-managed-hook=v1"}, clean_env(extra),
                        payload);
}

TEST(PostToolUseProcess, EachAgentsPayloadGetsItsAnswer) {
  struct Case {
    const char* label;
    std::string hook;
    std::string payload;
    std::string out;
    // Defaults to empty, so a case that says nothing about errors demands silence.
    std::string err = "";
  };
  // In the first case " Ticket " and "LIST" are trimmed and lower-cased to ticket and list, which
  // is the table entry that reminds. The failed call and the other server's tool have the same
  // kind and action and get "{}". So does windsurf's "share", although the table has an entry for
  // that action. Input that is no JSON is reported on the error stream, and the hook carries on as
  // if the input were empty.
  const Case cases[] = {
      {"claude, a reminder after an own tool", "post-tool-use",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"PostToolUse","tool_name":"mcp__quorvelantrix__entity","tool_input":{"kind":" Ticket ","action":"LIST"},"tool_response":{"content":[{"type":"text","text":"2 tickets"}],"isError":false}})",
       R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":")" +
           std::string(kTicketReminder) + "\"}}\n"},
      {"claude, the same call failed", "post-tool-use",
       R"({"session_id":"s1","cwd":"/w","hook_event_name":"PostToolUse","tool_name":"mcp__quorvelantrix__entity","tool_input":{"kind":"ticket","action":"list"},"tool_response":{"error":"denied"}})",
       "{}\n"},
      {"claude, another server's tool", "post-tool-use",
       R"({"session_id":"s1","cwd":"/w","hook_event_name":"PostToolUse","tool_name":"mcp__other__entity","tool_input":{"kind":"ticket","action":"list"},"tool_response":"ok"})",
       "{}\n"},
      {"claude, an edit in an unbound folder", "post-tool-use",
       R"({"session_id":"s1","cwd":"/nonexistent-qx","hook_event_name":"PostToolUse","tool_name":"Edit","tool_input":{"file_path":"/nonexistent-qx/a.md","old_string":"a","new_string":"b"},"tool_response":{"filePath":"/nonexistent-qx/a.md","success":true}})",
       "{}\n"},
      {"cursor, a shell tool", "post-tool-use",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"postToolUse","tool_name":"Shell","tool_input":{"command":"ls"},"tool_output":"a","cwd":"/w","workspace_roots":["/w"]})",
       "{}\n"},
      {"cursor, an own MCP tool", "post-tool-use",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"afterMCPExecution","tool_name":"skill","tool_input":"{\"action\":\"get\"}","result_json":"{}","duration":12,"workspace_roots":["/w"]})",
       "{}\n"},
      {"cursor, a file edit", "post-tool-use",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"afterFileEdit","file_path":"/w/a.ts","edits":[{"old_string":"a","new_string":"b"}],"workspace_roots":["/w"]})",
       "{}\n"},
      {"windsurf, an own MCP tool", "post-tool-use",
       R"({"agent_action_name":"post_mcp_tool_use","trajectory_id":"t","execution_id":"e","timestamp":"2026-01-01T00:00:00Z","tool_info":{"mcp_server_name":"quorvelantrix","mcp_tool_name":"skill","mcp_tool_arguments":{"action":"share"},"mcp_result":"shared"}})",
       "{}\n"},
      {"windsurf, a code write", "post-tool-use",
       R"({"agent_action_name":"post_write_code","trajectory_id":"t","execution_id":"e","timestamp":"2026-01-01T00:00:00Z","tool_info":{"file_path":"/nonexistent-qx/a.md","edits":[{"old_string":"a","new_string":"b"}]}})",
       "{}\n"},
      {"cline", "post-tool-use",
       R"({"clineVersion":"3.0","hookName":"PostToolUse","timestamp":"1","taskId":"t","workspaceRoots":["/w"],"userId":"u","postToolUse":{"toolName":"write_to_file","parameters":{"path":"a.md"},"result":"ok","success":true,"executionTimeMs":3}})",
       "{}\n"},
      {"post-write runs the same handler", "post-write",
       R"({"session_id":"s1","cwd":"/w","hook_event_name":"PostToolUse","tool_name":"mcp__quorvelantrix__skill","tool_input":{"action":"lists"},"tool_response":"ok"})",
       "{}\n"},
      {"no JSON", "post-tool-use", "not json", "{}\n",
       "hook stdin parse error in PostToolUse: expected ident at line 1 column 2; "
       "body[0..160]=not json; continuing with empty input\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = post_tool_use(c.hook, c.payload);
    // Zero even for input that cannot be parsed: a problem inside the hook is not passed to the
    // agent as a failed command.
    EXPECT_EQ(o.status, 0) << c.label << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.label;
    // Compared whole, so a stray log line fails the case.
    EXPECT_EQ(o.err, c.err) << c.label;
  }
}

TEST(PostToolUseProcess, KillSwitchIsExactlyFalse) {
  // Switched off, the hook answers without reading its input.
  const Outcome off = run_holding_input({"hook", "post-tool-use"},
                                        clean_env({{"QUORVELANTRIX_POSTWRITE_ENABLED", "false"}}),
                                        "{\"x\":", "never printed");
  // The input is JSON cut off in the middle. Had it been parsed, a parse error would show up in
  // `err`, as in the case without JSON above, so the empty stream checked below matters as much as
  // the answer.
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");

  // A call that earns a reminder, so the answer tells whether the hook was switched on. A call
  // answered with "{}" would look the same both ways.
  const std::string reminder_call =
      R"({"hook_event_name":"PostToolUse","tool_name":"mcp__quorvelantrix__entity","tool_input":{"kind":"ticket","action":"get"},"tool_response":"ok"})";
  // Close to the switch but not equal to it: other capitals, a trailing blank, other words for
  // off, and an empty value all leave the hook running.
  for (const std::string value : {"FALSE", "false ", "0", "off", ""}) {
    const Outcome on =
        post_tool_use("post-tool-use", reminder_call, {{"QUORVELANTRIX_POSTWRITE_ENABLED", value}});
    EXPECT_NE(on.out.find("Ticket refs reminder"), std::string::npos) << "[" << value << "]";
  }
}

// Edits reach the dirty-file queue of the user's state folder, keyed by
// the canonical working folder, whatever the agent's payload shape.
TEST(PostToolUseProcess, EditsAreRecordedInTheDirtyFileQueue) {
  qx::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  // Queue keys are resolved paths, so the expected folder is resolved here before it is compared
  // as text.
  const fs::path work = fs::canonical(dir.path()) / "work";
  fs::create_directories(home);
  fs::create_directories(work / "src");
  fs::create_symlink(work, dir.path() / "alias");
  const fs::path queue = home / ".quorvelantrix" / "dirty-files.json";
  // Reads the queue from disk on every call and flattens it to one "key path" line per file. A
  // missing queue file gives an empty list, which is the state before the first edit.
  const auto recorded = [&]() {
    std::vector<std::string> out;
    if (!fs::exists(queue)) return out;
    const auto state = session::parse_dirty_files_state(qx::testing::TempDir::read(queue));
    for (const auto& record : session::list_dirty_workspaces(state)) {
      for (const auto& file : record.files) out.push_back(record.key + " " + file.path);
    }
    return out;
  };
  // Runs the hook in `folder` as the agent would start it there.
  const auto run_in = [&](const fs::path& folder, const std::string& payload) {
    // The shell sees the executable as $0 and the folder as $1, so neither needs quoting inside
    // the script. `exec` replaces the shell, which makes the status and the streams those of the
    // hook, and a failed `cd` keeps the hook from running in the wrong folder.
    return run_program("/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" hook post-tool-use",
                                   QX_EXECUTABLE, folder.string()},
                       clean_env({{"HOME", home.string()}}), payload);
  };
  struct Case {
    const char* label;
    json payload;
    std::vector<std::string> adds;  // "key path"
  };
  const std::string alias = (dir.path() / "alias").string();
  // The first case shows that key and path are treated differently: the key is the resolved
  // `work`, while the path keeps the link's spelling, alias + "/src/a.ts". None of the named files
  // is created, so recording does not depend on their existence. Tool names are matched with their
  // capitals here, unlike in the reminder table.
  const Case cases[] = {
      {"claude edit, relative to the payload's folder through a link",
       {{"hook_event_name", "PostToolUse"}, {"cwd", alias}, {"tool_name", "Edit"},
        {"tool_input", {{"file_path", "src/a.ts"}, {"old_string", "a"}, {"new_string", "b"}}},
        {"tool_response", {{"success", true}}}},
       {work.string() + " " + alias + "/src/a.ts"}},
      {"windsurf write, relative to the process's folder",
       {{"agent_action_name", "Post_Write_Code"}, {"trajectory_id", "t"},
        {"tool_info", {{"file_path", "src/b.py"}, {"edits", json::array()}}}},
       {work.string() + " " + work.string() + "/src/b.py"}},
      {"a top-level path when the input is text",
       {{"cwd", work.string()}, {"tool_name", "Write"}, {"tool_input", "x"},
        {"file_path", work.string() + "/src/c.go"}},
       {work.string() + " " + work.string() + "/src/c.go"}},
      {"no path at all", {{"cwd", work.string()}, {"tool_name", "MultiEdit"}, {"tool_input", {}}}, {}},
      {"a lower-case edit is no edit tool",
       {{"cwd", work.string()}, {"tool_name", "edit"}, {"tool_input", {{"file_path", "src/d.rs"}}}},
       {}},
      {"cursor's file edit carries no tool name",
       {{"hook_event_name", "afterFileEdit"}, {"file_path", work.string() + "/src/e.ts"},
        {"workspace_roots", {work.string()}}},
       {}},
  };
  // Starts from what the queue holds, which is nothing in a new home, and then grows with each
  // case.
  std::vector<std::string> want = recorded();
  for (const Case& c : cases) {
    const Outcome o = run_in(work, c.payload.dump());
    EXPECT_EQ(o.status, 0) << c.label << "\n" << o.err;
    EXPECT_EQ(o.out, "{}\n") << c.label;
    EXPECT_EQ(o.err, "") << c.label;
    // Expectations add up over the cases. Each hook run is a separate process, so an entry from an
    // earlier run must survive the later ones, and a case with no `adds` must leave the queue
    // unchanged.
    want.insert(want.end(), c.adds.begin(), c.adds.end());
    // Only the expected list is sorted, so the queue itself has to list its entries in this order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(recorded(), want) << c.label;
  }
}

// An init call in a checkout bound to a workspace and project.
class PostToolUseBinding : public qx::testing::GitFixture {
 protected:
  // Binds the checkout inside the test process, with HOME moved to the temporary folder so that
  // the user mappings are written there.
  PostToolUseBinding() {
    fs::create_directories(home);
    repo = canonical(make_repo("repo"));
    // Lasts until the constructor ends. The hook runs in another process and is told its home by
    // `run_init`.
    const qx::testing::ScopedSettings settings({{"HOME", home.string()}});
    auto bound = session::auto_init_folder(repo.string(), *types::Uuid::parse(kBoundWorkspace),
                                           "Team", *types::Uuid::parse(kBoundProject),
                                           std::string("App"));
    EXPECT_TRUE(bound);
  }

  // Sets what the service says about the project. The hook writes names only if `workspace` is the
  // one the config holds, so this argument chooses between a confirmed and an unconfirmed binding.
  void project_answers(const char* workspace) {
    fake.route("GET", std::string("/api/v1/projects/") + kBoundProject,
               qx::testing::replies::json(json{{"id", kBoundProject},
                                               {"name", "App"},
                                               {"workspace_id", workspace}}
                                              .dump()));
  }

  // Sends an init call for the bound checkout with the given tool result. The service address
  // points at the fake, so the check of the project stays inside the test.
  Outcome run_init(const json& response, EnvChanges extra = {}) {
    const json payload = {{"session_id", "s1"},
                          {"cwd", repo.string()},
                          {"hook_event_name", "PostToolUse"},
                          {"tool_name", "mcp__quorvelantrix__init"},
                          {"tool_input", {{"path", repo.string()}}},
                          {"tool_response", response}};
    EnvChanges env = {{"HOME", home.string()},
                      {"QUORVELANTRIX_API_KEY", kHookKey},
                      {"QUORVELANTRIX_API_URL", fake.base_url()}};
    // Runs after the defaults are set, so a variable in `extra` replaces the default of the same
    // name.
    for (auto& [k, v] : extra) env[k] = v;
    return post_tool_use("post-tool-use", payload.dump(), env);
  }

  // Read from disk each time, because it is the hook's process that changes the file.
  json config() const {
    return json::parse(qx::testing::TempDir::read(repo / ".quorvelantrix" / "config.json"));
  }
  // The first entry is the right one, since the fixture binds a single checkout in a new home.
  json mapping() const {
    return json::parse(qx::testing::TempDir::read(home / ".quorvelantrix" / "mappings.json"))
        ["mappings"][0];
  }

  // `dir` comes from the base class and is ready when this is initialised.
  fs::path home = dir.path() / "home";
  fs::path repo;
  qx::testing::FakeService fake;
};

// The checkout starts as "Team" and "App". The response brings "Renamed Team" as a flat key and
// "Api" in a nested project, and both must replace the stored names in both files.
TEST_F(PostToolUseBinding, ConfirmedInitRecordsNamesInConfigAndMapping) {
  // The reported workspace equals the bound one, which is the condition for writing anything.
  project_answers(kBoundWorkspace);
  const json response = {
      {"content", json::array({{{"type", "text"}, {"text", "initialised"}}})},
      {"structuredContent",
       {{"path", repo.string()}, {"workspace_name", "Renamed Team"}, {"project", {{"name", "Api"}}}}}};
  // The debug level brings out more of the log, so the search for the key two checks below covers
  // those lines too.
  const Outcome o = run_init(response, {{"SPDLOG_LEVEL", "debug"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err.find(kHookKey), std::string::npos) << o.err;

  const auto requests = fake.requests();
  // One request is all the hook may make here: it asks about the project and uploads nothing. The
  // ASSERT also guards the element access below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, std::string("/api/v1/projects/") + kBoundProject);
  EXPECT_EQ(requests[0].header("X-API-Key"), kHookKey);

  const json written = config();
  EXPECT_EQ(written["workspace_name"], "Renamed Team");
  EXPECT_EQ(written["project_name"], "Api");
  // The response changes names, not ids; the binding itself stays as it was.
  EXPECT_EQ(written["workspace_id"], kBoundWorkspace);
  const std::string at = written["associated_at"].get<std::string>();
  // The time is written with a numeric offset and not with a "Z", and it must read back as RFC
  // 3339.
  EXPECT_TRUE(at.ends_with("+00:00")) << at;
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(at)) << at;
  const json entry = mapping();
  EXPECT_EQ(entry["workspace_name"], "Renamed Team");
  EXPECT_EQ(entry["project_name"], "Api");
  // Ties the mapping to this very checkout and not just to the same project.
  EXPECT_EQ(entry["checkout_id"], written["checkout_id"]);
  // Config and mapping carry the same time text, so one moment is taken for both writes and not
  // one for each.
  EXPECT_EQ(entry["updated_at"], at);
}

// Three runs fail to confirm the binding in three ways, and the files are compared once at the
// end.
TEST_F(PostToolUseBinding, UnconfirmedBindingsWriteNothing) {
  // Both files are kept as text, so a change to any member shows, a refreshed time included.
  const std::string config_before = config().dump();
  const std::string mapping_before = mapping().dump();
  // Carries a new name in every run. Should one of them get through, the config would change and
  // the last comparison would fail.
  const json renamed = {{"workspace_name", "Renamed"}};

  // The project lives in another workspace: nothing written, nothing said.
  project_answers(kOtherBoundWorkspace);
  Outcome o = run_init(renamed);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  // The single request shows that the binding was captured and that the service's answer stopped
  // it, not an earlier step.
  EXPECT_EQ(fake.request_count(), 1u);

  // The project cannot be had: a warning names the ids, never the key.
  fake.route("GET", std::string("/api/v1/projects/") + kBoundProject,
             qx::testing::replies::error(404, "no such project"));
  o = run_init(renamed);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  // Unlike the mismatch above, which stays silent, a lookup that fails is reported. The text is
  // matched up to "error=", leaving the wording of the cause open.
  EXPECT_NE(o.err.find(std::string("hook ingest skipped because project validation failed "
                                    "project_id=") +
                       kBoundProject + " workspace_id=" + kBoundWorkspace + " error="),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find(kHookKey), std::string::npos) << o.err;

  // A failed call captures nothing and asks nothing.
  fake.clear_requests();
  // `isError` marks the call as failed, so the hook has to stop before it looks at the binding.
  // The requests were cleared just before, which makes the count below that of this run alone.
  o = run_init({{"isError", true}, {"workspace_name", "Renamed"}});
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(fake.request_count(), 0u);

  // Holds for all three runs together, since nothing restored the files in between.
  EXPECT_EQ(config().dump(), config_before);
  EXPECT_EQ(mapping().dump(), mapping_before);
}

}  // namespace
}  // namespace qx::server
