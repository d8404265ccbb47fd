// The post-tool-use hook's reading of a finished call: the normalised call
// from each agent's payload shape, the success test of a tool result, which
// calls bind a folder, the folder a path names and the reminder table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/binding_capture.hpp"
#include "mcp-server/hook_handlers/post_tool_use.hpp"
#include "mcp-session/temp_dir.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::TempDir;

// Expected values are held by value, so a case stands on its own. `tool_name` is the name as the
// agent sent it, while `tool` is the trimmed, lower-case form without this server's prefix:
// "mcp__quorvelantrix__Session" gives "session", and "mcp__other__init" stays whole.
struct ExpectedCall {
  std::string tool_name;
  std::string tool;
  // An absent input is expected as an empty object, but an input that is present with the wrong
  // type is kept as it came, so a null stays null and "x" stays a string.
  json tool_input;
  json tool_response;
  std::string server_name;
  // Taken from the payload's own folder, else from the first workspace root, else from the
  // process's working folder. An empty string in the payload counts as given and stays empty.
  std::string cwd;
};

TEST(PostToolUseCall, NormalisesEachPayloadShape) {
  // Stands in for the folder in the cases whose payload names none that can be used, such as
  // `"workspace_roots":[3]`.
  const std::string here = fs::current_path().string();
  struct Case {
    const char* label;
    json payload;
    ExpectedCall want;
  };
  // A windsurf write is rebuilt as a "Write" whose input holds just a `path`; its edits are
  // dropped. A path of 7 becomes an empty string instead of failing. When `hook_event_name` is
  // present, windsurf's `agent_action_name` is not looked at, so that case ends with empty tool
  // names although `tool_info` holds a path.
  const Case cases[] = {
      {"claude write",
       json::parse(R"({"session_id":"s","cwd":"/w","hook_event_name":"PostToolUse","tool_name":"Write",
                      "tool_input":{"file_path":"/w/a.ts","content":"x"},
                      "tool_response":{"filePath":"/w/a.ts","success":true}})"),
       {"Write", "write", json{{"file_path", "/w/a.ts"}, {"content", "x"}},
        json{{"filePath", "/w/a.ts"}, {"success", true}}, "", "/w"}},
      {"windsurf write in capitals, relative path, no tool name",
       json::parse(R"({"agent_action_name":"POST_WRITE_CODE","tool_info":{"file_path":"src/a.py","edits":[]}})"),
       {"Write", "write", json{{"path", "src/a.py"}}, json::object(), "", here}},
      {"windsurf write without a string path",
       json::parse(R"({"agent_action_name":"post_write_code","tool_info":{"file_path":7}})"),
       {"Write", "write", json{{"path", ""}}, json::object(), "", here}},
      {"the first event key wins over windsurf's",
       json::parse(R"({"hook_event_name":"PostToolUse","agent_action_name":"post_write_code",
                      "tool_info":{"file_path":"a"}})"),
       {"", "", json::object(), json::object(), "", here}},
      {"windsurf mcp call",
       json::parse(R"({"agent_action_name":"post_mcp_tool_use","tool_info":{"mcp_server_name":"quorvelantrix",
                      "mcp_tool_name":"skill","mcp_tool_arguments":{"action":"get"},"cwd":"/r",
                      "tool_response":"done"}})"),
       {"skill", "skill", json{{"action", "get"}}, "done", "quorvelantrix", "/r"}},
      {"mistyped names are skipped, a mistyped input is kept",
       json::parse(R"({"tool_name":5,"toolName":"mcp__quorvelantrix__Session","tool_input":null,
                      "parameters":{"a":1},"toolResponse":[1],"cwd":""})"),
       {"mcp__quorvelantrix__Session", "session", nullptr, json::array({1}), "", ""}},
      {"another server's prefix stays",
       json::parse(R"({"tool_name":"mcp__other__init","workspace_roots":["/a","/b"]})"),
       {"mcp__other__init", "mcp__other__init", json::object(), json::object(), "", "/a"}},
      {"the prefix alone is no tool name",
       json::parse(R"({"tool":{"name":"mcp__quorvelantrix_","parameters":[]},"workspaceRoots":["/c"],
                      "workspace_roots":[]})"),
       {"mcp__quorvelantrix_", "mcp__quorvelantrix_", json::array(), json::object(), "", "/c"}},
      {"a tool named by a string `tool`, blanks trimmed",
       json::parse(R"({"tool":" Init ","arguments":"x","workspace_roots":[3]})"),
       {" Init ", "init", "x", json::object(), "", here}},
      {"not an object", json::array({1, 2}), {"", "", json::object(), json::object(), "", here}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The call's payload, input and response are reached by dereferencing. The case outlives the
    // call here, so members that refer into the payload stay valid.
    const PostToolUseCall call = normalize_post_tool_use_call(c.payload);
    // Normalising must leave the payload as it was, even for the shapes whose tool and input are
    // rebuilt and for the array that is no object.
    EXPECT_EQ(*call.payload, c.payload);
    EXPECT_EQ(call.tool_name, c.want.tool_name);
    EXPECT_EQ(call.tool, c.want.tool);
    EXPECT_EQ(*call.tool_input, c.want.tool_input);
    EXPECT_EQ(*call.tool_response, c.want.tool_response);
    EXPECT_EQ(call.server_name, c.want.server_name);
    EXPECT_EQ(call.cwd, c.want.cwd);
  }
}

// A true error flag or the mere presence of an `error` key, even a null one, makes a result a
// failure. Without those, an object, array or string must have something in it, and a blank string
// counts as empty. Null, booleans and numbers do not count as success. A flag that is no boolean,
// such as "yes", does not mark a failure.
TEST(PostToolUseCall, SuccessOfAToolResult) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"isError":false,"content":[]})", true},
      {R"({"isError":true,"content":[]})", false},
      {R"({"is_error":true,"content":[]})", false},
      {R"({"isError":false,"is_error":true})", true},  // the first flag found decides
      {R"({"isError":"yes","x":1})", true},
      {R"({"error":null})", false},
      {R"({"isError":false,"error":"boom"})", false},
      {R"({})", false},
      {R"("ok")", true},
      {R"("  ")", false},
      {R"([0])", true},
      {R"([])", false},
      {R"(null)", false},
      {R"(true)", false},
      {R"(1)", false},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(tool_response_succeeded(json::parse(text)), want) << text;
  }
}

// For "init" the action plays no part, so even "list" binds. For "project" the action decides.
TEST(PostToolUseCall, OnlyInitAndProjectIndexingBind) {
  EXPECT_TRUE(is_binding_tool_call("init", ""));
  EXPECT_TRUE(is_binding_tool_call("init", "list"));
  EXPECT_TRUE(is_binding_tool_call("project", "ingest_local"));
  EXPECT_TRUE(is_binding_tool_call("project", "index"));
  EXPECT_FALSE(is_binding_tool_call("project", "list"));
  EXPECT_FALSE(is_binding_tool_call("project", "INDEX"));  // callers lower-case first
  EXPECT_FALSE(is_binding_tool_call("workspace", "index"));
}

TEST(PostToolUseCall, ReminderTable) {
  struct Case {
    const char* tool;
    const char* action;
    const char* kind;
    // Doubles as the switch for whether a reminder is expected at all; where it is empty, `starts`
    // is not read.
    std::optional<std::size_t> length;  // of the reminder; none: no reminder
    const char* starts;
  };
  // The kind matters for "entity" alone: "skill" with "run" reminds with or without one. For
  // tickets a plain "list" is enough, whereas reading a handoff with "get" gives nothing and
  // updating it does.
  const Case cases[] = {
      {"skill", "share", "", 203, "Team-skill reminder: "},
      {"skill", "run", "ticket", 203, "Team-skill reminder: "},
      {"skill", "create", "", {}, ""},
      {"session", "capture_plan", "", 203, "Plan refs reminder: "},
      {"session", "get", "", {}, ""},
      {"entity", "list", "ticket", 199, "Ticket refs reminder: "},
      {"entity", "delete", "ticket", {}, ""},
      {"entity", "update", "handoff", 237, "Canonical handoff saved. "},
      {"entity", "get", "handoff", {}, ""},
      {"entity", "create", "", {}, ""},
      {"init", "get", "ticket", {}, ""},
  };
  for (const Case& c : cases) {
    const auto reminder = own_tool_reminder(c.tool, c.action, c.kind);
    // Has to be an ASSERT: past this line a present reminder implies a present length, which the
    // dereference of `c.length` below relies on.
    ASSERT_EQ(reminder.has_value(), c.length.has_value()) << c.tool << " " << c.action;
    if (!reminder) continue;
    // The size in bytes notices an edit anywhere in the text that changes its length, without the
    // table repeating the whole reminder.
    EXPECT_EQ(reminder->size(), *c.length) << *reminder;
    EXPECT_TRUE(reminder->starts_with(c.starts)) << *reminder;
    EXPECT_FALSE(reminder->ends_with("\n"));
  }
}

TEST(PostToolUseCall, FolderANamedPathStandsFor) {
  TempDir dir;
  // The temporary folder may itself lie behind a link. Results come back resolved and are compared
  // as text, so the expected paths have to start from the resolved root.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "real/sub");
  TempDir::write(root / "real/file.txt", "x");
  fs::create_symlink(root / "real", root / "link");
  const std::string cwd = (root / "real").string();
  struct Case {
    std::string candidate;
    std::optional<fs::path> want;
  };
  // An existing folder stands for itself and a file for the folder that holds it. A missing name
  // stands for its parent if that exists, so "real/missing" gives "real", with or without a
  // trailing slash, but "real/missing/deeper" gives nothing because its parent is missing too.
  // Links are resolved on the way, and relative names start from `cwd`.
  const Case cases[] = {
      {(root / "real").string(), root / "real"},
      {(root / "link").string(), root / "real"},
      {"sub", root / "real/sub"},
      {"file.txt", root / "real"},
      {(root / "real/missing").string(), root / "real"},
      {(root / "real/missing/").string(), root / "real"},
      {(root / "real/missing/deeper").string(), std::nullopt},
      {(root / "link/file.txt").string(), root / "real"},
  };
  for (const Case& c : cases) {
    const auto got = resolve_binding_folder(c.candidate, cwd);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.candidate;
    if (got) {
      EXPECT_EQ(*got, c.want->string()) << c.candidate;
    }
  }
  // The root has no parent to fall back on and must come back as itself.
  EXPECT_EQ(resolve_binding_folder("/", cwd), std::optional<std::string>("/"));
}

}  // namespace
}  // namespace qx::server::hooks
