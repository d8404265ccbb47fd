// The context budgets against the bytes the stdio server writes for a
// tools/call: what the budgets estimate is what goes out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/server/handler.hpp"
#include "mcp-server/server/server.hpp"
#include "mcp-tools/domains/context/context_wire_budget.hpp"
#include "mcp-tools/domains/context/context_wire_fit.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-tools/wire_tokens.hpp"

namespace qx::server {
namespace {

using nlohmann::json;

std::string pack_text(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    static const char* tags[] = {"[SEARCH]", "[CTX]", "[CRIT]", "plain", "[SKILLS]"};
    out += std::string(tags[i % 5]) + " entry " + std::to_string(i) + " \"q\" \u00e9 " +
           std::string(static_cast<std::size_t>(i * 13 % 120), 'w') + "\n";
  }
  return out;
}

// Holds a server with one tool, "context", whose handler each test replaces. Calls go through
// handle_request, so the measured line includes the JSON-RPC envelope and not just the tool's
// text.
class ContextBudgetOnStdio : public ::testing::Test {
 protected:
  ContextBudgetOnStdio() {
    types::ClientConfig config;
    config.toolset = types::Toolset::Full;
    auto registry = std::make_shared<tools::ToolRegistry>(config);
    tool = std::make_shared<tools::testing::FakeTool>(tools::testing::definition_of("context"));
    registry->register_tool("context", tool);
    server = McpServer{registry, nullptr, nullptr};
  }

  // The line the transport writes for one call, newline included.
  std::string call(int id) const {
    const json message = {{"jsonrpc", "2.0"},
                          {"id", id},
                          {"method", "tools/call"},
                          {"params", {{"name", "context"}, {"arguments", json::object()}}}};
    return handle_request(message, server, false).value_or("") + "\n";
  }

  // Shared with the registry, so a handler set here takes effect on the next call without
  // registering again.
  std::shared_ptr<tools::testing::FakeTool> tool;
  McpServer server;
};

TEST_F(ContextBudgetOnStdio, CompactedRepliesFitAsWritten) {
  const json structured = {{"items", std::string(900, 'i')}, {"summary", "s"}};
  int within = 0;
  for (const int lines : {0, 3, 40, 200}) {
    const std::string text = pack_text(lines);
    for (const std::uint64_t requested : {0, 50, 180, 600, 2000}) {
      // Filled by the handler through a reference and read after the call, which is how the
      // estimate and the written line of the same reply can be compared.
      tools::ContextWireBudgetRun run;
      tool->handler = [&](json) -> tools::ToolOutcome {
        run = tools::run_context_wire_budget(text, structured, requested,
                                             tools::current_wire_context());
        return run.reply;
      };
      // Gives each combination its own id, such as 400180 for 40 lines and a budget of 180. The id
      // is part of the reply, so its digits count towards the size.
      const std::string line = call(lines * 10000 + static_cast<int>(requested));
      ASSERT_TRUE(line.starts_with(R"({"id":)")) << line;
      // Four bytes count as one token, rounded up: 401 bytes give 101.
      const std::uint64_t written = (line.size() + 3) / 4;
      // A reply at the hard floor is not held to the requested budget, so neither bound below
      // applies to it.
      if (run.outcome == "hard_floor") continue;
      EXPECT_LE(written, requested + 128) << "lines " << lines << " R " << requested;
      if (run.outcome == "within_budget") {
        ++within;
        // Inside the budget the estimate must match the written line exactly, without the
        // allowance of 128 used above.
        EXPECT_EQ(written, run.estimated_after) << "lines " << lines << " R " << requested;
      }
    }
  }
  // Keeps the equality check from passing unnoticed because it hardly ran: of the 20 combinations
  // at least six must end within budget.
  EXPECT_GT(within, 5);
}

TEST_F(ContextBudgetOnStdio, ExactArmCountsTheWrittenLine) {
  tools::warm_wire_tokenizer();
  for (const std::uint64_t budget : {1000, 2500}) {
    tool->handler = [&](json) -> tools::ToolOutcome {
      const tools::WireContext context = tools::current_wire_context();
      const auto plan = tools::decide_wire_tokenizer_with(
          {10000, tools::WireTokenizerMode::kEnforce}, "o200k_base", "caller", context);
      return tools::fit_context_reply_to_wire_budget(pack_text(300), json::object(), budget, false,
                                                     context, plan);
    };
    // Counts the tokens of the finished line, envelope and newline included. With a budget of 1000
    // the count must be above 500 and at most 1128.
    const auto counted = tools::measure_wire_text(call(static_cast<int>(budget)));
    ASSERT_TRUE(counted);
    EXPECT_LE(counted->exact_tokens, budget + 128);
    EXPECT_GT(counted->exact_tokens, budget / 2);  // cut to the budget, not to nothing
  }
}

}  // namespace
}  // namespace qx::server
