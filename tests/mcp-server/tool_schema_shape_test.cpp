// The input schema of every tool the built executable lists, in every
// registry mode and surface, is an object schema with no combinator at its
// top (oneOf, allOf, anyOf, not): the model API behind some agents refuses
// a tool whose schema has one there, and the agent then leaves the tool out
// without a word. Over stdio each mode is the process's configuration; over
// HTTP one gateway serves each surface its request headers choose.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "mcp-types/process/process.hpp"
#include "transport/http/raw_http.hpp"

namespace qx::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string rpc(int id, const std::string& method, const json& params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

// Each client picks its surface at initialize; the last list is the
// stateless road's, which takes the configured surface.
std::string listings_input() {
  const json stateless_meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                               {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  return rpc(1, "initialize", {{"clientInfo", {{"name", "claude-code"}, {"version", "1"}}}}) +
         rpc(2, "tools/list", json::object()) +
         rpc(3, "initialize", {{"clientInfo", {{"name", "ChatGPT"}}}}) +
         rpc(4, "tools/list", json::object()) + rpc(5, "tools/list", {{"_meta", stateless_meta}});
}

// Every combination of the settings that choose a surface: toolset,
// consolidated, router, progressive and profile, with its label.
struct Surface {
  std::string label;
  std::vector<std::string> values;  // in the order of the names below
};
// Each setting as a variable of the process and as a gateway request header.
constexpr std::pair<const char*, const char*> kSurfaceSettings[] = {
    {"QUORVELANTRIX_TOOLSET", "X-Quorvelantrix-Toolset"},
    {"QUORVELANTRIX_CONSOLIDATED", "X-Quorvelantrix-Consolidated"},
    {"QUORVELANTRIX_ROUTER_MODE", "X-Quorvelantrix-Router-Mode"},
    {"QUORVELANTRIX_PROGRESSIVE_MODE", "X-Quorvelantrix-Progressive-Mode"},
    {"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "X-Quorvelantrix-Tool-Surface-Profile"}};

std::vector<Surface> every_surface() {
  std::vector<Surface> all;
  for (const char* toolset : {"light", "standard", "full"}) {
    for (const char* consolidated : {"0", "1"}) {
      for (const char* router : {"0", "1"}) {
        for (const char* progressive : {"0", "1"}) {
          for (const char* profile : {"full", "openai"}) {
            all.push_back({std::string("toolset ") + toolset + ", consolidated " + consolidated +
                               ", router " + router + ", progressive " + progressive +
                               ", profile " + profile,
                           {toolset, consolidated, router, progressive, profile}});
          }
        }
      }
    }
  }
  return all;
}

// What is wrong with one listed tool's schema; empty when nothing is.
std::string schema_fault(const json& tool) {
  const auto schema = tool.find("inputSchema");
  if (schema == tool.end() || !schema->is_object()) return "no object inputSchema";
  if (schema->value("type", json()) != "object") return "type is not \"object\"";
  for (const char* combinator : {"oneOf", "allOf", "anyOf", "not"}) {
    if (schema->contains(combinator)) return std::string("a top-level ") + combinator;
  }
  return {};
}

// The faults of one tools/list reply's tools, each named with `label`; the
// names of the tools it listed.
std::set<std::string> check_listing(const std::string& label, const json& reply) {
  std::set<std::string> seen;
  const json* tools = nullptr;
  if (reply.is_object() && reply.contains("result") && reply["result"].contains("tools")) {
    tools = &reply["result"]["tools"];
  }
  if (tools == nullptr || !tools->is_array()) {
    ADD_FAILURE() << label << ": no tools in " << reply.dump().substr(0, 300);
    return seen;
  }
  EXPECT_FALSE(tools->empty()) << label;
  for (const json& tool : *tools) {
    const std::string name = tool.value("name", "?");
    seen.insert(name);
    const std::string fault = schema_fault(tool);
    EXPECT_TRUE(fault.empty()) << label << ": tool " << name << " has " << fault;
  }
  return seen;
}

class ToolSchemaShape : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.route(
        "POST", "/api/v1/session/init",
        qx::testing::replies::json(R"({"workspace_id":"11111111-1111-4111-8111-111111111111"})"));
    std::string pattern = (fs::temp_directory_path() / "qx-schema-shape-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    // Every bundle a progressive surface can open, so it lists all it can.
    fs::create_directories(home_ / ".claude");
    std::ofstream(home_ / ".claude" / "bundle_state.json")
        << R"({"enabled_bundles":["core","session","search","memory","graph","workspace",)"
           R"("project","ai","reminders","integrations","utility","router","feeds","media"]})";
  }
  void TearDown() override { fs::remove_all(home_); }

  // Runs the executable with `env` and checks every tools/list reply; the
  // names of the tools it saw.
  std::set<std::string> check(const std::string& label, EnvChanges env, bool full) {
    env["HOME"] = home_.string();
    if (full) {
      env["QUORVELANTRIX_API_KEY"] = "test-key";
      env["QUORVELANTRIX_API_URL"] = fake_.base_url();
    }
    const Outcome o = run_executable({}, clean_env(env), listings_input());
    EXPECT_EQ(o.status, 0) << label << "\n" << o.err;
    std::set<std::string> seen;
    std::size_t listings = 0;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
      const json reply = json::parse(line, nullptr, false);
      const int id = reply.is_object() ? reply.value("id", 0) : 0;
      if (id != 2 && id != 4 && id != 5) continue;
      ++listings;
      const auto names = check_listing(label + ", reply " + std::to_string(id), reply);
      seen.insert(names.begin(), names.end());
    }
    EXPECT_EQ(listings, 3u) << label << "\n" << o.out.substr(0, 400) << o.err;
    return seen;
  }

  qx::testing::FakeService fake_;
  fs::path home_;
};

TEST_F(ToolSchemaShape, EveryListedToolHasAPlainObjectSchemaInEveryMode) {
  std::set<std::string> seen;
  for (const char* profile : {"full", "openai"}) {
    const std::string label = std::string("limited, profile ") + profile;
    const auto names = check(label, {{"QUORVELANTRIX_TOOL_SURFACE_PROFILE", profile}}, false);
    seen.insert(names.begin(), names.end());
  }
  for (const Surface& surface : every_surface()) {
    EnvChanges env;
    for (std::size_t i = 0; i < surface.values.size(); ++i) {
      env[kSurfaceSettings[i].first] = surface.values[i];
    }
    const auto names = check(surface.label, env, true);
    seen.insert(names.begin(), names.end());
  }
  const auto capsule = check("capsule", {{"QUORVELANTRIX_CAPSULE_ENABLED", "1"}}, true);
  seen.insert(capsule.begin(), capsule.end());
  // The tool whose two action rules once sat in a top-level allOf was looked at.
  EXPECT_TRUE(seen.contains("answer"));
}

// The gateway builds a server for a request whose headers choose another
// surface; each of them lists plain object schemas too.
TEST_F(ToolSchemaShape, EverySurfaceTheGatewayServesHasPlainObjectSchemas) {
  using namespace std::chrono_literals;
  const std::uint16_t port = http::wire::free_loopback_port();
  types::Command cmd(QX_EXECUTABLE);
  cmd.args(std::vector<std::string>{"http", "--host", "127.0.0.1", "--port", std::to_string(port)});
  apply_env(cmd, clean_env({{"HOME", home_.string()},
                            {"QUORVELANTRIX_API_URL", fake_.base_url()},
                            {"QUORVELANTRIX_API_KEY", "test-key"},
                            {"QUORVELANTRIX_JWT_SECRET", std::nullopt},
                            {"MCP_HTTP_REQUIRE_AUTH", std::nullopt}}));
  std::jthread gateway([cmd](std::stop_token stop) {
    (void)types::run_process(cmd, types::Deadline::after(300s), stop);
  });
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto list = [&](const std::vector<std::pair<std::string, std::string>>& surface)
      -> std::optional<http::wire::RawResponse> {
    const std::string body =
        rpc(1, "tools/list",
            {{"_meta",
              {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
               {"io.modelcontextprotocol/clientCapabilities", json::object()}}}});
    std::string request = "POST /mcp HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: application/json\r\nAccept: application/json, "
                          "text/event-stream\r\nMCP-Protocol-Version: 2026-07-28\r\n"
                          "Mcp-Method: tools/list\r\n";
    for (const auto& [name, value] : surface) request += name + ": " + value + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    http::wire::RawConnection connection(port);
    if (!connection.connected() || !connection.send(request + body)) return std::nullopt;
    return connection.read_response(false, 30s);
  };
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!list({}) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);

  std::set<std::string> seen;
  std::set<std::size_t> sizes;  // the headers did choose other surfaces
  for (const Surface& surface : every_surface()) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (std::size_t i = 0; i < surface.values.size(); ++i) {
      headers.emplace_back(kSurfaceSettings[i].second, surface.values[i]);
    }
    const std::string& label = surface.label;
    const auto r = list(headers);
    ASSERT_TRUE(r) << label;
    EXPECT_EQ(r->status, 200) << label << ": " << r->body.substr(0, 300);
    std::string text = r->body;
    // An event stream carries the reply on its data line.
    if (const auto data = text.find("data:"); data != std::string::npos) {
      text = text.substr(data + 5, text.find('\n', data) - data - 5);
    }
    const auto names = check_listing(label, json::parse(text, nullptr, false));
    seen.insert(names.begin(), names.end());
    sizes.insert(names.size());
  }
  EXPECT_TRUE(seen.contains("answer"));
  EXPECT_GT(sizes.size(), 3u);
  gateway.request_stop();
}

}  // namespace
}  // namespace qx::server::testing
