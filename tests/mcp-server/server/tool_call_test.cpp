// A tools/call on the stdio server whose tool runs out of memory: the call
// answers with a tool error and the server goes on answering.
#include "mcp-server/server/tool_call.hpp"

#include <gtest/gtest.h>

#include <new>
#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-tools/registry.hpp"

namespace qx::server {
namespace {

using nlohmann::json;

json oom_tools_call(int id, const std::string& name, json arguments) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "tools/call"},
          {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
}

// Runs the message through the same handler a request would take, under the local process
// credential. A message without a reply becomes JSON null; indexing that const value then throws,
// so a lost reply fails the test and does not pass unnoticed.
json oom_handled(const json& message, const McpServer& server) {
  return json::parse(client::with_request_credential(client::RequestAuth::local_process(), [&] {
    return handle_request(message, server, false).value_or("null");
  }));
}

TEST(ToolCallMemory, AnAllocationFailureIsThatCallsError) {
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  config.consolidated = false;
  auto registry = std::make_shared<tools::ToolRegistry>(config);
  auto tool = tools::testing::fake_tool("memory_search", tools::ToolCategory::Memory);
  // The failure is simulated: the query "huge" throws bad_alloc at once, with no real memory
  // pressure. A missing query falls back to the empty string and succeeds.
  tool->handler = [](json arguments) -> tools::ToolOutcome {
    if (arguments.value("query", "") == "huge") throw std::bad_alloc();
    return tools::testing::text_result("found it");
  };
  registry->register_tool("memory_search", tool);
  const McpServer server{registry, nullptr, nullptr, nullptr};

  // The exception must not escape handle_request. It has to come back as a tool result with
  // `isError` set and the caller's id kept, not as a protocol error.
  const json failed = oom_handled(oom_tools_call(1, "memory_search", {{"query", "huge"}}), server);
  EXPECT_EQ(failed["id"], 1);
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"],
            "[ERROR] Tool error: " + std::string(tools::OUT_OF_MEMORY_TEXT));

  // Uses the same server and registry as the failed call, so state damaged by the first call would
  // show here.
  const json next = oom_handled(oom_tools_call(2, "memory_search", {{"query", "auth"}}), server);
  EXPECT_EQ(next["result"]["isError"], false);
  EXPECT_EQ(next["result"]["content"][0]["text"], "found it");
}

}  // namespace
}  // namespace qx::server
