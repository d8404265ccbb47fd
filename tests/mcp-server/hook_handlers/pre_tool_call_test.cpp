// The tool call a pre-tool-use payload describes, as each agent documents
// its payload, and the tests that sort calls into own, MCP, mutating and
// broad discovery.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using nlohmann::json;
using D = EditorHookDialect;

constexpr const char* kHere = "<current folder>";

struct CallCase {
  const char* what;
  const char* payload;
  D dialect;
  std::string tool_name;
  const char* input;
  std::string folder;  // kHere: the process's folder
  std::string server;
  bool own;
  bool is_mcp;
  bool mutating;
};

TEST(PreToolCall, DocumentedPayloadsOfEachAgent) {
  const qx::testing::ScopedSettings no_terminal_variable;
  const CallCase cases[] = {
      {"claude shell", R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
       D::claude, "Bash", R"({"command":"ls"})", "/w", "", false, false, true},
      {"claude own search, capital S", R"({"session_id":"s1","cwd":"/w","hook_event_name":"PreToolUse","tool_name":"mcp__quorvelantrix__Search","tool_input":{"query":"x"}})",
       D::claude, "mcp__quorvelantrix__Search", R"({"query":"x"})", "/w", "", true, true, true},
      {"claude other server", R"({"cwd":"/w","hook_event_name":"PreToolUse","tool_name":"mcp__github__create_issue","tool_input":{}})",
       D::claude, "mcp__github__create_issue", "{}", "/w", "", false, true, true},
      {"claude own context reads", R"({"cwd":"/w","hook_event_name":"PreToolUse","tool_name":"mcp__quorvelantrix__context","tool_input":{"user_message":"m"}})",
       D::claude, "mcp__quorvelantrix__context", R"({"user_message":"m"})", "/w", "", true, true, false},
      {"cursor shell: event, no tool", R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeShellExecution","command":"ls","cwd":"/w","workspace_roots":["/r"]})",
       D::cursor, "", "{}", "/w", "", false, false, false},
      {"cursor file read", R"({"conversation_id":"c","hook_event_name":"beforeReadFile","file_path":"/r/a.ts","content":"x","workspace_roots":["/r"]})",
       D::cursor, "", "{}", "/r", "", false, false, false},
      {"windsurf command", R"({"agent_action_name":"pre_run_command","trajectory_id":"t","execution_id":"e","tool_info":{"command_line":"rg foo","cwd":"/w"}})",
       D::windsurf, "Bash", R"({"command":"rg foo","cwd":"/w"})", "/w", "", false, false, true},
      {"windsurf read", R"({"agent_action_name":"pre_read_code","trajectory_id":"t","tool_info":{"file_path":"/w/a.ts"}})",
       D::windsurf, "Read", R"({"path":"/w/a.ts"})", kHere, "", false, false, false},
      {"windsurf write, empty path", R"({"agent_action_name":"pre_write_code","tool_info":{"file_path":"","edits":[]}})",
       D::windsurf, "Write", R"({"path":""})", kHere, "", false, false, true},
      {"windsurf own MCP tool", R"({"agent_action_name":"pre_mcp_tool_use","trajectory_id":"t","tool_info":{"mcp_server_name":"quorvelantrix","mcp_tool_name":"search","mcp_tool_arguments":{"query":"x"}}})",
       D::windsurf, "search", R"({"query":"x"})", kHere, "quorvelantrix", true, true, true},
      {"windsurf bare own name, upper-case event", R"({"hook_event_name":"PRE_MCP_TOOL_USE","mcp_tool_name":"memory","mcp_server_name":""})",
       D::windsurf, "memory", "{}", kHere, "", true, true, true},
      {"windsurf search with own arguments", R"({"mcp_tool_name":"search","arguments":{"mode":"hybrid","query":"q"}})",
       D::windsurf, "search", R"({"mode":"hybrid","query":"q"})", kHere, "", true, true, true},
      {"windsurf plain search of another server", R"({"mcp_tool_name":"search","arguments":{"mode":"  ","query":"q"}})",
       D::windsurf, "search", R"({"mode":"  ","query":"q"})", kHere, "", false, true, false},
      {"cline read", R"({"hookName":"PreToolUse","taskId":"t","workspaceRoots":["/w"],"toolName":"read_file","parameters":{"path":"a"}})",
       D::cline_like, "read_file", R"({"path":"a"})", "/w", "", false, false, false},
      {"cline write", R"({"hookName":"PreToolUse","workspaceRoots":["/w"],"toolName":"write_to_file","toolParameters":{"path":"a"}})",
       D::cline_like, "write_to_file", R"({"path":"a"})", "/w", "", false, false, true},
      {"empty tool_name ends the search", R"({"tool_name":"","toolName":"Grep","cwd":""})",
       D::cline_like, "", "{}", "", "", false, false, false},
      {"tool object", R"({"tool":{"name":"Glob","parameters":{"pattern":"**/*"}},"workspace_roots":[7],"workspaceRoots":["/c"]})",
       D::claude, "Glob", R"({"pattern":"**/*"})", "/c", "", false, false, false},
      // A key's presence picks the dialect, whatever its value.
      {"mistyped keys are skipped", R"({"tool_name":5,"toolName":null,"tool":"ls","tool_input":null,"cwd":3})",
       D::cline_like, "ls", "null", kHere, "", false, false, false},
      {"empty payload", "{}", D::claude, "", "{}", kHere, "", false, false, false},
      {"not an object", "[1,2]", D::claude, "", "{}", kHere, "", false, false, false},
  };
  const std::string here = current_folder_text().value_or("");
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PreToolUseCall call = normalise_pre_tool_use_call(json::parse(c.payload));
    EXPECT_EQ(call.dialect, c.dialect);
    EXPECT_EQ(call.tool_name, c.tool_name);
    EXPECT_EQ(*call.tool_input, json::parse(c.input));
    EXPECT_EQ(call.folder, c.folder == kHere ? here : c.folder);
    EXPECT_EQ(call.server_name, c.server);
    EXPECT_EQ(call.own, c.own);
    EXPECT_EQ(call.is_mcp, c.is_mcp);
    EXPECT_EQ(call.mutating, c.mutating);
    EXPECT_EQ(*call.payload, json::parse(c.payload));
  }
}

TEST(PreToolCall, WindsurfTerminalDecidesOnlyWithoutEventName) {
  const qx::testing::ScopedSettings windsurf(
      std::map<std::string, std::string>{{"WINDSURF_CASCADE_TERMINAL_KIND", "x"}});
  EXPECT_EQ(normalise_pre_tool_use_call(json::object()).dialect, D::windsurf);
  EXPECT_EQ(normalise_pre_tool_use_call(json{{"tool_name", "Read"}}).dialect, D::claude);
  EXPECT_EQ(normalise_pre_tool_use_call(json{{"hook_event_name", "beforeReadFile"}}).dialect,
            D::cursor);
}

TEST(PreToolCall, NamesAndTheEventThatCounts) {
  // Only the first present event key counts, even when it is no string.
  EXPECT_EQ(pre_tool_name(json::parse(
                R"({"hook_event_name":1,"agent_action_name":"pre_run_command","tool_name":"T"})")),
            "T");
  EXPECT_EQ(pre_tool_name(json::parse(R"({"hookEventName":"Pre_User_Prompt"})")), "UserPrompt");
  EXPECT_EQ(pre_tool_input(json::parse(
                R"({"agent_action_name":"pre_user_prompt","tool_info":{"user_prompt":"hi"}})")),
            json::parse(R"({"prompt":"hi"})"));
  // An action event this part does not map falls through to the usual keys.
  EXPECT_EQ(pre_tool_input(json::parse(
                R"({"agent_action_name":"post_cascade","tool_info":{"mcp_tool_arguments":[1]}})")),
            json::parse("[1]"));
  EXPECT_EQ(normalised_tool_name("mcp__quorvelantrix__Memory"), "memory");
  EXPECT_EQ(normalised_tool_name("MCP__quorvelantrix__memory"), "mcp__quorvelantrix__memory");
  EXPECT_EQ(own_tool_name(D::claude, "context"), "mcp__quorvelantrix__context");
  EXPECT_EQ(own_tool_name(D::cline_like, "context"), "context");
}

TEST(ToolCallClassification, OwnTool) {
  EXPECT_TRUE(is_own_mcp_tool("QuorVelantrix", "anything"));
  EXPECT_FALSE(is_own_mcp_tool("quorvelantrix2", "search"));
  EXPECT_TRUE(is_own_mcp_tool("", "mcp__quorvelantrix__search"));
  EXPECT_FALSE(is_own_mcp_tool("", "MCP__QUORVELANTRIX__search"));
  EXPECT_FALSE(is_own_mcp_tool("", "mcp__quorvelantrix_"));
}

TEST(ToolCallClassification, OwnToolReadsAndWrites) {
  struct Row {
    const char* name;
    const char* action;  // nullptr: none
    bool mutating;
  };
  const Row rows[] = {
      {"init", "anything", false},       {"context", nullptr, false},
      {"memory", "search", true},        {"memory", "list_docs", false},
      {"memory", "LIST_DOCS", false},    {"memory", " list_docs", true},
      {"memory", nullptr, true},         {"ram", "stats", false},
      {"help", "version", false},        {"session", "recall", false},
      {"session", "capture", true},      {"project", "index_status", false},
      {"project", "index", true},        {"reminder", "active", false},
      {"workspace", "list", false},      {"search", nullptr, true},
  };
  for (const Row& r : rows) {
    json input = json::object();
    if (r.action != nullptr) input["action"] = r.action;
    EXPECT_EQ(is_mutating_call(true, r.name, "", input), r.mutating)
        << r.name << " " << (r.action ? r.action : "<none>");
  }
  const std::pair<const char*, bool> others[] = {
      {"read", false},     {"search_files_content", false}, {"edit", true},
      {"multiedit", true}, {"notebookedit", true},          {"webfetch", false},
      {"todowrite", true}, {"run_terminal_cmd", true},      {"glob", false},
  };
  for (const auto& [name, mutating] : others) {
    EXPECT_EQ(is_mutating_call(false, "", name, json::object()), mutating) << name;
  }
}

TEST(ToolCallClassification, SearchAndDiscoverySets) {
  const json none = json::object();
  const json explore = json::parse(R"({"subagent_type":5,"agent":"ExPlOrE"})");
  const json padded = json::parse(R"({"subagent_type":"explore "})");
  EXPECT_TRUE(is_explore_agent_input(explore));
  EXPECT_FALSE(is_explore_agent_input(padded));
  for (const char* name : {"grep", "read", "read_file", "code_search", "grep_search",
                           "find_by_name", "semanticsearch", "codebase_search"}) {
    EXPECT_TRUE(is_search_like_tool(name, none)) << name;
    EXPECT_TRUE(is_discovery_tool(name, none)) << name;
  }
  for (const char* name :
       {"glob", "search", "list_files", "find_files", "search_files", "search_files_content"}) {
    EXPECT_FALSE(is_search_like_tool(name, none)) << name;
    EXPECT_TRUE(is_discovery_tool(name, none)) << name;
  }
  EXPECT_TRUE(is_search_like_tool("task", explore));
  EXPECT_FALSE(is_discovery_tool("task", padded));
  EXPECT_FALSE(is_discovery_tool("mcp__quorvelantrix__search", none));
}

TEST(ToolCallClassification, BroadDiscoveryCalls) {
  struct Row {
    const char* name;
    const char* input;
    bool broad;
  };
  const Row rows[] = {
      {"glob", R"({"pattern":"src/a.ts"})", true},
      {"codebase_search", "{}", true},
      {"task", R"({"subagent_type":"Explore"})", true},
      {"task", R"({"subagent_type":"Plan"})", false},
      {"read", R"({"file_path":"  "})", true},
      {"read", R"({"file_path":"src/main.cpp"})", false},
      {"read", R"({"file_path":"src/**"})", true},
      {"read_file", R"({"file_path":7,"target_file":"."})", true},
      {"read", "{}", true},
      {"search", R"({"path":"src"})", false},
      {"grep_search", R"({"file_path":"./"})", true},
      {"list_files", R"({"path":"src/feature"})", false},
      {"list_files", R"({"pattern":"**/*"})", true},
      {"list_files", "{}", true},
      {"find_by_name", R"({"directory":"src/**/*.ts"})", true},
      {"find_files", R"({"pattern":"src/**/*.test.ts"})", true},
      {"find_files", R"({"pattern":"src/*.test.ts"})", false},
      {"grep", R"({"pattern":"x","path":"."})", false},
      {"bash", R"({"command":"find ."})", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(is_broad_discovery_call(r.name, json::parse(r.input)), r.broad)
        << r.name << " " << r.input;
  }
}

TEST(ToolCallClassification, BroadPathsAndGlobs) {
  struct Row {
    const char* text;
    bool path;
    bool glob;
    bool root;
  };
  const Row rows[] = {
      {"", true, false, false},
      {" . ", true, false, false},
      {"*", true, false, false},
      {"**", true, true, false},
      {"**/*", true, true, true},
      {" SRC/** ", true, true, true},
      {"**/*.ts", true, true, false},
      {"docs/**", true, true, false},
      {"docs/**/*", true, true, false},
      {"docs/**/*.md", true, false, false},
      {"/**/x.md", true, true, false},
      {"src/*/*.ts", true, false, false},
      {"src/a.ts", false, false, false},
      {"données/**/é.md", true, false, false},
      {"--/**/--", true, false, false},
      {"!!/**", true, true, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(is_broad_path(r.text), r.path) << "path " << r.text;
    EXPECT_EQ(is_broad_glob(r.text), r.glob) << "glob " << r.text;
    EXPECT_EQ(is_root_glob(r.text), r.root) << "root " << r.text;
  }
}

TEST(ToolCallClassification, InputFields) {
  const json blank_snake = json::parse(R"({"session_id":"  ","sessionId":"s"})");
  EXPECT_EQ(input_id_field(blank_snake, "session_id", "sessionId"), std::nullopt);
  const json numeric_snake = json::parse(R"({"session_id":4,"sessionId":"  s-1 "})");
  EXPECT_EQ(input_id_field(numeric_snake, "session_id", "sessionId"), "s-1");
  EXPECT_EQ(input_id_field(json::array(), "session_id", "sessionId"), std::nullopt);

  EXPECT_EQ(tool_input_action(json::parse(R"({"action":"  Team_Search "})")), "team_search");
  EXPECT_EQ(tool_input_action(json::parse(R"({"action":1})")), "");

  EXPECT_EQ(first_string_field(json::parse(R"({"a":1,"b":" x "})"), {"a", "b"}), " x ");
  EXPECT_EQ(first_string_field(json::parse(R"(["a"])"), {"a"}), std::nullopt);

  std::vector<std::string> strings{"kept"};
  collect_lowercase_strings(json::parse(R"({"b":["X",{"K":"Ü Y"}],"a":"Q","n":[1,true,null]})"),
                            strings);
  EXPECT_EQ(strings, (std::vector<std::string>{"kept", "q", "x", "Ü y"}));
}

}  // namespace
}  // namespace qx::server::hooks
