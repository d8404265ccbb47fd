/*
 * Builds workflow guidance for a client and a way of delivery, then checks the result from several
 * sides: size budget, steps and their calls, the rendered text, the capability profile and the
 * JSON form. The delivery picks the limits and the long or compact layout, while the client picks
 * the call prefix, the capabilities and whether a notice is added. The exact figures are tied to
 * the wording, so editing any guidance text means updating them too.
 */
#include "mcp-types/teaching/teaching.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qx::types {
namespace {

using CK = ClientKind;
using TD = TeachingDelivery;

// Gives one more piece than there are line feeds, so "a\n" yields "a" and an empty line. A
// trailing line feed in the guidance would therefore show up as a line too many.
std::vector<std::string> delivered_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  out.push_back(text.substr(start));
  return out;
}

struct Figures {
  std::optional<ClientKind> client;
  TeachingDelivery delivery;
  std::uint64_t chars;
  std::uint64_t lines;
  std::uint64_t tokens;
};

TEST(Teaching, SizesMatchTheDocumentedFigures) {
  // Tokens are a quarter of the characters, rounded up: 2989 / 4 = 747.25 gives 748. Claude's
  // texts are 240 longer than Cursor's because twelve calls each gain a 20-character prefix, and
  // the unknown client's are 175 longer for the notice and its line feed. The first row is 2
  // characters short of the 3000 limit and exactly at 750 tokens, which still counts as within
  // budget.
  const Figures cases[] = {
      {CK::Claude, TD::stateless_discovery, 2998, 8, 750},
      {CK::Claude, TD::static_rules, 2989, 8, 748},
      {CK::Claude, TD::lifecycle_instructions, 2988, 8, 747},
      {CK::Claude, TD::help_workflow, 2984, 8, 746},
      {CK::Cursor, TD::help_workflow, 2744, 8, 686},
      {CK::Claude, TD::hook_reminder, 1369, 7, 343},
      {CK::Cursor, TD::hook_reminder, 1129, 7, 283},
      {std::nullopt, TD::help_workflow, 2919, 9, 730},
      {std::nullopt, TD::hook_reminder, 1304, 8, 326},
      {CK::Aider, TD::static_rules, 2933, 9, 734},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.client ? client_kind_id(*c.client) : "unknown") + " / " +
                 std::string(to_string(c.delivery)));
    const auto t = workflow_teaching_text(c.client, c.delivery);
    EXPECT_EQ(t.budget.chars, c.chars);
    EXPECT_EQ(t.budget.lines, c.lines);
    EXPECT_EQ(t.budget.estimated_tokens, c.tokens);
    EXPECT_TRUE(t.budget.within_budget);
    // Independent measures of the same text: lines by splitting, never a
    // trailing line feed.
    EXPECT_EQ(delivered_lines(t.rendered_guidance).size(), c.lines);
    EXPECT_NE(t.rendered_guidance.back(), '\n');
  }
}

TEST(Teaching, EmDashCountsAsOneCharacter) {
  const auto t = workflow_teaching_text(CK::Cursor, TD::hook_reminder);
  const std::string dash = "\u2014";
  std::size_t dashes = 0;
  for (auto p = t.rendered_guidance.find(dash); p != std::string::npos;
       p = t.rendered_guidance.find(dash, p + 1)) {
    ++dashes;
  }
  EXPECT_EQ(dashes, 6u);
  // The dash takes three bytes in UTF-8 but counts as one character, so two bytes come off for
  // each: 1141 bytes less 6 * 2 gives the 1129 listed for this text above.
  EXPECT_EQ(t.budget.chars, t.rendered_guidance.size() - dashes * (dash.size() - 1));
}

TEST(Teaching, LimitsComeFromTheDelivery) {
  struct Limits {
    TeachingDelivery delivery;
    std::uint64_t chars, lines, tokens;
  };
  const Limits cases[] = {
      {TD::static_rules, 3000, 16, 750},        {TD::lifecycle_instructions, 3000, 12, 750},
      {TD::help_workflow, 3000, 16, 750},       {TD::hook_reminder, 1600, 10, 400},
      {TD::stateless_discovery, 3000, 12, 750},
  };
  for (const auto& c : cases) {
    // The client is held fixed so that the delivery alone can account for the different limits.
    const auto b = workflow_teaching_text(CK::Codex, c.delivery).budget;
    EXPECT_EQ(b.max_chars, c.chars);
    EXPECT_EQ(b.max_lines, c.lines);
    EXPECT_EQ(b.max_estimated_tokens, c.tokens);
  }
}

TEST(Teaching, StepsAndCallsOnlyPrefixedForClaude) {
  for (const auto kind : all_client_kinds()) {
    const auto t = workflow_teaching_text(kind, TD::static_rules);
    // The loop below indexes six steps, so a wrong size must end the test here and not merely be
    // noted.
    ASSERT_EQ(t.steps.size(), 6u);
    // Calls per step, twelve in total; adding or removing one also shifts the character figures
    // above.
    const std::size_t counts[] = {1, 2, 1, 3, 3, 2};
    for (std::size_t i = 0; i < 6; ++i) {
      // The step ids must number from 0 in the order in which the steps are delivered.
      EXPECT_EQ(static_cast<std::size_t>(t.steps[i].id), i);
      ASSERT_EQ(t.steps[i].canonical_calls.size(), counts[i]);
      for (const auto& call : t.steps[i].canonical_calls) {
        // Comparing the two truth values checks both directions: Claude's calls must have the
        // prefix, and other clients' calls must not.
        EXPECT_EQ(call.starts_with("mcp__quorvelantrix__"), kind == CK::Claude) << call;
      }
    }
  }
  const auto unknown = workflow_teaching_text(std::nullopt, TD::help_workflow);
  EXPECT_EQ(unknown.steps[2].canonical_calls[0], R"(search(mode="auto", query="..."))");
  const auto claude = workflow_teaching_text(CK::Claude, TD::help_workflow);
  EXPECT_EQ(claude.steps[2].canonical_calls[0],
            R"(mcp__quorvelantrix__search(mode="auto", query="..."))");
}

TEST(Teaching, MarkdownLines) {
  const auto t = workflow_teaching_text(CK::Cursor, TD::help_workflow);
  const auto lines = delivered_lines(t.rendered_guidance);
  // A version marker, a heading and six steps. With no notice, step n is at index n + 1, so
  // lines[3] is step 2.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "<!-- quorvelantrix-teaching-version: harness_teaching_v4 -->");
  EXPECT_EQ(lines[1], "## Quorvelantrix Workflow (harness_teaching_v4)");
  EXPECT_EQ(lines[3],
            "2. **Ground every turn:** Ground the current user message before acting. Prefer "
            "context; use session ground only when context is not exposed on the current MCP "
            "surface. Calls: `context(user_message=\"...\", session_id=\"<id>\", "
            "workspace_id=\"<current_workspace_id>\")`; fallback/related: "
            "`session(action=\"ground\", user_message=\"...\", session_id=\"<id>\", "
            "workspace_id=\"<current_workspace_id>\")`.");
  // A single call shows no separator.
  EXPECT_EQ(lines[4].find("fallback/related"), std::string::npos);
  EXPECT_TRUE(lines[4].ends_with("Calls: `search(mode=\"auto\", query=\"...\")`."));
}

TEST(Teaching, CompactLines) {
  const auto t = workflow_teaching_text(CK::Claude, TD::hook_reminder);
  const auto lines = delivered_lines(t.rendered_guidance);
  // The compact form has one header line in place of two, so here step n is at index n.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "[QUORVELANTRIX WORKFLOW harness_teaching_v4]");
  EXPECT_EQ(lines[3],
            "3) Search before local discovery \u2014 "
            "`mcp__quorvelantrix__search(mode=\"auto\", query=\"...\")`");
  EXPECT_TRUE(lines[2].starts_with("2) Ground every turn \u2014 `mcp__quorvelantrix__context("));
  EXPECT_NE(lines[2].find("` / `mcp__quorvelantrix__session(action=\"ground\""), std::string::npos);
  // No requirements and no version marker in the compact form.
  EXPECT_EQ(t.rendered_guidance.find("Prefer context"), std::string::npos);
  EXPECT_EQ(t.rendered_guidance.find("<!--"), std::string::npos);
}

TEST(Teaching, NoticesForAiderAndUnknownOnly) {
  const auto aider = workflow_teaching_text(CK::Aider, TD::static_rules);
  ASSERT_TRUE(aider.delivery_notice);
  // The notice follows the marker and the heading, pushing the steps down by one. In the compact
  // form it follows the single header, hence index 1 for the unknown client below.
  EXPECT_EQ(delivered_lines(aider.rendered_guidance)[2],
            "Delivery limitation: Aider has no native Quorvelantrix MCP tool transport. Treat "
            "these calls as reference guidance for a configured bridge; do not claim they "
            "executed in this harness.");
  EXPECT_FALSE(aider.capabilities.mcp_tools);
  EXPECT_EQ(aider.capabilities.mcp_transport, McpToolTransport::none);

  const auto unknown = workflow_teaching_text(std::nullopt, TD::hook_reminder);
  EXPECT_EQ(delivered_lines(unknown.rendered_guidance)[1],
            "Delivery limitation: client identity is unknown. Use only Quorvelantrix tools "
            "actually exposed by this MCP surface; no hook, rules-load, or enforcement "
            "capability is assumed.");

  for (const auto kind : all_client_kinds()) {
    if (kind == CK::Aider) continue;
    EXPECT_FALSE(workflow_teaching_text(kind, TD::static_rules).delivery_notice)
        << client_kind_id(kind);
  }
}

TEST(Teaching, CapabilityProfiles) {
  // The delivery is fixed because these checks are about what the client alone decides.
  const auto caps = [](std::optional<ClientKind> k) {
    return workflow_teaching_text(k, TD::help_workflow).capabilities;
  };
  const auto claude = caps(CK::Claude);
  EXPECT_TRUE(claude.hooks.instructions_loaded && claude.hooks.session_start);
  EXPECT_EQ(claude.teaching_load_evidence, TeachingLoadEvidence::direct_hook);

  const auto cursor = caps(CK::Cursor);
  EXPECT_EQ(cursor.rules_format, RulesFormat::cursor_mdc);
  EXPECT_TRUE(cursor.hooks.session_start);
  EXPECT_FALSE(cursor.hooks.instructions_loaded);

  // Roo shows that having lifecycle hooks does not imply hard enforcement of the first call, and
  // Kilo below that dynamic guidance does not require hooks.
  const auto roo = caps(CK::Roo);
  EXPECT_TRUE(roo.lifecycle_hooks);
  EXPECT_FALSE(roo.hard_first_call_enforcement);
  EXPECT_TRUE(roo.dynamic_guidance);

  const auto kilo = caps(CK::Kilo);
  EXPECT_FALSE(kilo.lifecycle_hooks);
  EXPECT_TRUE(kilo.dynamic_guidance);

  const auto gateway = caps(CK::ChatgptGateway);
  EXPECT_FALSE(gateway.installable || gateway.static_rules || gateway.rules_auto_loaded);
  EXPECT_EQ(gateway.mcp_transport, McpToolTransport::remote_only);
  EXPECT_EQ(caps(CK::Thimblewick).mcp_transport, McpToolTransport::local_and_remote);

  const auto unknown = caps(std::nullopt);
  EXPECT_FALSE(unknown.mcp_tools);
  EXPECT_EQ(unknown.teaching_load_evidence, TeachingLoadEvidence::not_observable);

  // lifecycle_hooks follows the hook members for every kind, and nothing is
  // ever local-only.
  for (const auto kind : all_client_kinds()) {
    const auto c = caps(kind);
    // Works out the summary flag again from the five hook members, so a profile whose flag
    // disagrees with its own hooks fails. A new hook member has to be added here too.
    const bool any = c.hooks.session_start || c.hooks.user_prompt_submit || c.hooks.pre_tool_use ||
                     c.hooks.post_tool_use || c.hooks.instructions_loaded;
    EXPECT_EQ(c.lifecycle_hooks, any) << client_kind_id(kind);
    EXPECT_NE(c.mcp_transport, McpToolTransport::local_only);
  }
}

TEST(Teaching, JsonForm) {
  const auto unknown = teaching_to_json(workflow_teaching_text(std::nullopt, TD::help_workflow));
  // A value that doesn't apply is left out and not written as null, so its presence is tested with
  // contains(); operator[] on a const object needs the key to exist.
  EXPECT_FALSE(unknown.contains("harness_id"));
  EXPECT_EQ(unknown["harness_name"], "Unknown MCP client");
  EXPECT_EQ(unknown["recognized_harness"], false);
  EXPECT_TRUE(unknown.contains("delivery_notice"));
  EXPECT_EQ(unknown["schema_version"], 3);
  EXPECT_EQ(unknown["teaching_version"], "harness_teaching_v4");
  EXPECT_EQ(unknown["delivery"], "help_workflow");
  EXPECT_EQ(unknown["budget"]["chars"], 2919);

  const auto j = teaching_to_json(workflow_teaching_text(CK::Copilot, TD::stateless_discovery));
  EXPECT_EQ(j["harness_id"], "copilot");
  EXPECT_EQ(j["harness_name"], "GitHub Copilot (VS Code)");
  EXPECT_FALSE(j.contains("delivery_notice"));
  EXPECT_EQ(j["capabilities"]["rules_format"], "markdown");
  EXPECT_EQ(j["capabilities"]["mcp_transport"], "local_and_remote");
  EXPECT_EQ(j["capabilities"]["teaching_load_evidence"], "behavioral_inference");
  // Hooks that a client lacks are still listed, so the object has five members whatever their
  // values.
  EXPECT_EQ(j["capabilities"]["hooks"].size(), 5u);
  ASSERT_EQ(j["steps"].size(), 6u);
  EXPECT_EQ(j["steps"][5]["id"], "create_canonical_handoff");
  EXPECT_EQ(j["steps"][3]["canonical_calls"].size(), 3u);
  EXPECT_EQ(j["budget"]["within_budget"], true);
  EXPECT_EQ(j.size(), 10u);        // eleven members, the notice left out
  EXPECT_EQ(unknown.size(), 10u);  // eleven members, the id left out
}

}  // namespace
}  // namespace qx::types
