// Byte-exact replies of the built executable for the tool surfaces: the
// tools/list array in every registry mode, and the tools/call replies whose
// texts come from tool declarations (schemas, decoding errors, meta tool
// checks, stand-ins). The golden files were captured from the build before
// the tool binder rework; a change to any of them is a change of the wire.
//
// QX_UPDATE_GOLDENS=1 rewrites the files instead of comparing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"

namespace qx::server::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored, which the exact comparison needs. A file that cannot be
// opened reads as an empty string, so check() tests for existence first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds one message per line; the closing newline ends it, so results can simply be concatenated
// into one input. The params are spliced in as raw JSON and nothing is escaped; an empty string
// leaves the member out. request(2, "tools/list") gives
// {"jsonrpc":"2.0","id":2,"method":"tools/list"}.
std::string request(int id, const std::string& method, const std::string& params = "") {
  std::string line =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
  if (!params.empty()) line += R"(,"params":)" + params;
  return line + "}\n";
}

// The arguments are raw JSON, which lets a caller send a wrong type on purpose, such as null or
// [1]. They cannot be left out here: an empty string would produce broken JSON.
std::string call(int id, const std::string& name, const std::string& arguments) {
  return request(id, "tools/call", R"({"name":")" + name + R"(","arguments":)" + arguments + "}");
}

// A bare object member without braces or commas; each user has to supply the punctuation around
// it.
constexpr const char* kStatelessMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// Unlike call(), empty arguments drop the member altogether, which is how the execute_operation
// case without arguments is sent. The comma before the _meta member is always right because name
// comes first.
std::string stateless_call(int id, const std::string& name, const std::string& arguments) {
  std::string params = R"({"name":")" + name + "\"";
  if (!arguments.empty()) params += R"(,"arguments":)" + arguments;
  return request(id, "tools/call", params + "," + kStatelessMeta + "}");
}

std::string stateless_list(int id) {
  return request(id, "tools/list", std::string("{") + kStatelessMeta + "}");
}

// Both handshakes use id 1, so a scenario that sends both gets two replies with that id. Replies
// are compared by position in the output, not looked up by id.
const std::string kClaude =
    request(1, "initialize", R"({"clientInfo":{"name":"claude-code","version":"1"}})");
const std::string kChatGpt = request(1, "initialize", R"({"clientInfo":{"name":"ChatGPT"}})");

// Calls whose replies come from the help tool's declaration and handler.
std::string help_calls(int first) {
  // Takes the ids first to first + 8, so help_calls(3) ends at 11. Besides good calls it sends an
  // unknown action, no action, a number as action, and an array and a null in place of the
  // arguments object.
  return call(first, "help", R"({"action":"tools","format":"minimal"})") +
         call(first + 1, "help", R"({"action":"nope"})") +
         call(first + 2, "help", R"({"category":"memory"})") +
         call(first + 3, "help", R"({"action":5})") +
         call(first + 4, "help", R"(["tools","memory","grouped"])") +
         call(first + 5, "help", R"({"action":"workflow","client_name":"codex"})") +
         call(first + 6, "help", R"({"action":"editor_rules","workspace_id":"x"})") +
         call(first + 7, "help", R"({"action":"enable_bundle","bundle":"feeds"})") +
         call(first + 8, "help", "null");
}

// Meta tool calls on a surface that offers them.
std::string meta_calls(int first) {
  // Takes the ids first to first + 17: meta_calls(3) ends at 20 and meta_calls(22) at 39. A call
  // added here needs room before the next id its scenarios use, and changes the golden file of
  // each scenario that includes it.
  return call(first, "tool_search", R"({"query":"memory"})") +
         call(first + 1, "tool_search",
              R"({"query":"save lesson","category":"SESSION","limit":3})") +
         call(first + 2, "tool_search", R"({"query":"   "})") +
         call(first + 3, "tool_search", R"({"query":"graph","limit":-3})") +
         call(first + 4, "execute_operation", R"({"name":"help","arguments":{"action":"tools"}})") +
         call(first + 5, "execute_operation", R"({"name":"capture_plan"})") +
         call(first + 6, "execute_operation", R"({"name":"","arguments":null})") +
         call(first + 7, "execute_operation", R"({"name":5})") +
         call(first + 8, "execute_operation", R"([1])") +
         call(
             first + 9, "batch_operations",
             R"({"operations":[{"name":"help","arguments":{"action":"tools","format":"minimal"}},{"name":"graph_impact"}]})") +
         call(first + 10, "batch_operations", R"({"operations":[5,{"name":"context"}]})") +
         call(first + 11, "batch_operations", R"({"operations":[{"name":"memory_delete_doc"}]})") +
         call(first + 12, "batch_operations", R"({"operations":[{"name":"nothing"}]})") +
         call(first + 13, "batch_operations", R"({"operations":[{"arguments":{}}]})") +
         call(first + 14, "batch_operations", R"({"operations":[]})") +
         call(first + 15, "operations", R"({"format":"minimal"})") +
         call(first + 16, "operations", R"({"category":"GRAPH","format":"full"})") +
         call(first + 17, "operations", R"({"category":"utility"})");
}

// Domain tool calls of a full server.
std::string domain_calls(int first) {
  // Takes the ids first to first + 10, so domain_calls(20) ends at 30.
  return call(first, "context", R"({"user_message":"hi"})") +
         call(first + 1, "memory_create_doc", R"({"title":"T","content":"C"})") +
         call(first + 2, "memory_update_task", R"([1,2])") +
         call(first + 3, "memory_complete_todo", "null") +
         call(first + 4, "init", R"({"workspace_id":5})") +
         call(first + 5, "init", R"({"repository_url":" bad"})") +
         call(first + 6, "init", R"({"force":"yes"})") +
         call(first + 7, "graph_impact", R"({"anything":[1]})") +
         call(first + 8, "capture_plan", "{}") + call(first + 9, "search_semantic", "{}") +
         call(first + 10, "vexal_chart", "{}");
}

// The meta tools' argument checks on the stateless path.
std::string stateless_meta_calls(int first) {
  // Takes the ids first to first + 16. No initialize comes before these; each request carries its
  // own _meta instead.
  return stateless_call(first, "tool_search", R"({"query":"   "})") +
         stateless_call(first + 1, "tool_search", R"({"query":"x","category":null})") +
         stateless_call(first + 2, "tool_search", R"({"query":"x","limit":2.5})") +
         stateless_call(first + 3, "tool_search", R"({"query":"x","limit":-3})") +
         stateless_call(first + 4, "execute_operation", "") +
         stateless_call(first + 5, "execute_operation", R"({"name":"help","arguments":[]})") +
         stateless_call(first + 6, "execute_operation",
                        R"({"name":"help","arguments":{"action":"nope"}})") +
         stateless_call(first + 7, "batch_operations", R"({"operations":{}})") +
         stateless_call(first + 8, "batch_operations", R"({"operations":[{"name":""}]})") +
         stateless_call(first + 9, "batch_operations",
                        R"({"operations":[{"name":" ","arguments":[]}]})") +
         stateless_call(first + 10, "batch_operations", R"({"operations":[7]})") +
         stateless_call(first + 11, "batch_operations", R"({"operations":[]})") +
         stateless_call(first + 12, "operations", R"({"category":5})") +
         stateless_call(first + 13, "operations", R"([1])") +
         stateless_call(first + 14, "help", R"({"action":7})") +
         stateless_call(first + 15, "help", R"({"action":"tools","format":"minimal"})") +
         stateless_call(first + 16, "nothing", "{}");
}

// Filled by position in the tests, so the order of the members matters. The name is also the stem
// of the golden file and has to be unique, or two scenarios would share one file.
struct Scenario {
  std::string name;
  EnvChanges env;
  bool full = false;  // with credentials against the fake service
  std::string input;
};

class WireGolden : public ::testing::Test {
 protected:
  // The fixed workspace id keeps any reply that contains it the same from run to run.
  void SetUp() override {
    fake_.route(
        "POST", "/api/v1/session/init",
        qx::testing::replies::json(R"({"workspace_id":"11111111-1111-4111-8111-111111111111"})"));
  }

  // The bundle state of a home folder of its own, for progressive mode.
  std::string progressive_home() {
    std::string pattern = (fs::temp_directory_path() / "qx-golden-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so from here on pattern holds the real
    // folder name.
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    fs::create_directories(fs::path(pattern) / ".claude");
    // The stream is a temporary that closes at the end of this statement, so the state is on disk
    // before the executable starts.
    std::ofstream(fs::path(pattern) / ".claude" / "bundle_state.json")
        << R"({"enabled_bundles":["search","integrations","reminders","nonsense"]})";
    homes_.push_back(pattern);
    return pattern;
  }

  // Also runs after a failed assertion, so the temporary homes do not pile up.
  void TearDown() override {
    for (const auto& home : homes_) fs::remove_all(home);
  }

  // Runs the executable once on the whole input and compares its whole output with the golden
  // file. Each call is a process of its own, so scenarios within a test share only the fake
  // service.
  void check(const Scenario& s) {
    EnvChanges env = clean_env(s.env);
    if (s.full) {
      // Set after the scenario's own changes, so these two values win over any the scenario gives.
      env["QUORVELANTRIX_API_KEY"] = "test-key";
      env["QUORVELANTRIX_API_URL"] = fake_.base_url();
    }
    const Outcome o = run_executable({}, env, s.input);
    // A failed expectation here does not stop the check, so a bad exit status is reported together
    // with the difference in output.
    EXPECT_EQ(o.status, 0) << s.name << "\n" << o.err;
    const fs::path golden =
        fs::path(QX_SOURCE_DIR) / "tests/mcp-server/golden" / (s.name + ".jsonl");
    // Read from the test's own environment, and only the first character counts: unset, empty or 0
    // compares, 1 rewrites. Rewriting returns early, so such a run verifies no output.
    if (const char* update = std::getenv("QX_UPDATE_GOLDENS"); update && *update == '1') {
      std::ofstream(golden, std::ios::binary) << o.out;
      return;
    }
    // Leaves check() only, not the calling test, so later scenarios in the same test still run.
    ASSERT_TRUE(fs::exists(golden)) << golden;
    const std::string want = read_file(golden);
    if (o.out == want) return;
    // Name the first differing line rather than dumping 35 KB twice.
    std::istringstream got_lines(o.out), want_lines(want);
    std::string got_line, want_line;
    for (int n = 1;; ++n) {
      // Both reads are stored before either is tested, so the two streams advance together and n
      // is the line number in both.
      const bool more_got = static_cast<bool>(std::getline(got_lines, got_line));
      const bool more_want = static_cast<bool>(std::getline(want_lines, want_line));
      if (!more_got && !more_want) break;
      if (got_line != want_line || more_got != more_want) {
        ADD_FAILURE() << s.name << ": line " << n << " differs\n got: " << got_line
                      << "\nwant: " << want_line;
        return;
      }
    }
    // Reached when all lines match but the bytes do not, as with "a\n" against "a", where only the
    // final newline is missing.
    ADD_FAILURE() << s.name << ": output differs";
  }

  qx::testing::FakeService fake_;
  std::vector<std::string> homes_;
};

// The second handshake arrives in the same process, so the list with id 21 records what the tools
// look like after the client changes.
TEST_F(WireGolden, LimitedMode) {
  check({"limited",
         {},
         false,
         kClaude + request(2, "tools/list") + help_calls(3) +
             call(20, "tool_search", R"({"query":"x"})") + kChatGpt + request(21, "tools/list") +
             meta_calls(22)});
}

// Both scenarios send the same input, so any difference between their golden files comes from the
// profile variable.
TEST_F(WireGolden, LimitedModeStateless) {
  check({"limited_stateless", {}, false, stateless_list(1) + stateless_meta_calls(2)});
  check({"limited_stateless_adaptive",
         {{"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "openai"}},
         false,
         stateless_list(1) + stateless_meta_calls(2)});
}

TEST_F(WireGolden, FullModeDefaultSurface) {
  check({"full_default",
         {},
         true,
         kClaude + request(2, "tools/list") + help_calls(3) + domain_calls(20) +
             call(40, "tool_search", R"({"query":"x"})") + call(41, "operations", "{}")});
}

// The environment is that of full_default; the handshake names another client, and that alone
// selects this surface.
TEST_F(WireGolden, FullModeAdaptiveSurface) {
  check({"full_adaptive",
         {},
         true,
         kChatGpt + request(2, "tools/list") + meta_calls(3) + domain_calls(30) + help_calls(50)});
}

TEST_F(WireGolden, FullModeRouter) {
  check({"full_router",
         {{"QUORVELANTRIX_ROUTER_MODE", "1"}, {"QUORVELANTRIX_CONSOLIDATED", "0"}},
         true,
         kClaude + request(2, "tools/list") + meta_calls(3) + kChatGpt + request(30, "tools/list") +
             meta_calls(31)});
}

TEST_F(WireGolden, FullModeToolsets) {
  check({"full_toolset_full",
         {{"QUORVELANTRIX_TOOLSET", "full"}, {"QUORVELANTRIX_CONSOLIDATED", "0"}},
         true,
         kClaude + request(2, "tools/list") + domain_calls(3) + kChatGpt +
             call(20, "tool_search", R"({"query":"search code"})") + call(21, "operations", "{}")});
  check({"full_toolset_light",
         {{"QUORVELANTRIX_TOOLSET", "light"}, {"QUORVELANTRIX_CONSOLIDATED", "0"}},
         true,
         kClaude + request(2, "tools/list") + domain_calls(3)});
  // The temporary home is created while the scenario is being built, before check() starts the
  // executable with HOME pointing at it.
  check({"full_progressive",
         {{"QUORVELANTRIX_TOOLSET", "full"},
          {"QUORVELANTRIX_CONSOLIDATED", "0"},
          {"QUORVELANTRIX_PROGRESSIVE_MODE", "1"},
          {"HOME", progressive_home()}},
         true,
         kClaude + request(2, "tools/list") + domain_calls(3)});
  check({"full_capsule",
         {{"QUORVELANTRIX_CAPSULE_ENABLED", "1"}},
         true,
         kClaude + request(2, "tools/list") + call(3, "capsule", "{}")});
}

TEST_F(WireGolden, FullModeStateless) {
  check({"full_stateless_adaptive",
         {{"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "openai"}},
         true,
         stateless_list(1) + stateless_meta_calls(2)});
  check({"full_stateless_router",
         {{"QUORVELANTRIX_ROUTER_MODE", "1"}},
         true,
         stateless_list(1) + stateless_meta_calls(2)});
}

}  // namespace
}  // namespace qx::server::testing
