// The workflow record as the help tool's `workflow` action hands it on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/teaching/teaching.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;
using namespace qx::types;

TEST(HelpWorkflowRecord, EmptyPartsAreWrittenAsEmptyNotLeftOut) {
  // The harness id and the notice are left unset and must leave no key at all. Lists and nested
  // structures have no such unset state here, so they are written out with their empty or zero
  // contents.
  WorkflowTeaching record;
  record.teaching_version = "v";
  record.harness_name = "Generic";
  record.delivery = TeachingDelivery::help_workflow;
  Json j = teaching_to_json(record);
  EXPECT_FALSE(j.contains("harness_id"));
  EXPECT_FALSE(j.contains("delivery_notice"));
  EXPECT_EQ(j.at("steps"), Json::array());
  EXPECT_EQ(j.at("budget"), (Json{{"max_chars", 0},
                                  {"max_lines", 0},
                                  {"max_estimated_tokens", 0},
                                  {"chars", 0},
                                  {"lines", 0},
                                  {"estimated_tokens", 0},
                                  {"within_budget", false}}));
  // The comparison above treats signed and unsigned numbers of equal value as equal, so it would
  // pass for either. These two checks look at the stored number type itself.
  EXPECT_TRUE(j.at("budget").at("max_chars").is_number_unsigned());
  EXPECT_TRUE(j.at("schema_version").is_number_unsigned());

  // The last part, an empty list of calls, must come out as an empty array inside the step, by the
  // same rule as the empty steps list above.
  record.steps.push_back(TeachingStep{TeachingStepId::create_canonical_handoff, "t", "r", {}});
  // An empty text is a value, unlike an unset notice: the key must now appear and hold "".
  record.delivery_notice = "";
  j = teaching_to_json(record);
  EXPECT_EQ(j.at("steps"), (Json::array({Json{{"id", "create_canonical_handoff"},
                                              {"title", "t"},
                                              {"requirement", "r"},
                                              {"canonical_calls", Json::array()}}})));
  EXPECT_EQ(j.at("delivery_notice"), "");
}

TEST(HelpWorkflowRecord, EnumerationTexts) {
  WorkflowTeaching record;
  record.harness_id = ClientKind::Thimblewick;
  record.capabilities.rules_format = RulesFormat::aider_yaml;
  record.capabilities.mcp_transport = McpToolTransport::local_and_remote;
  record.capabilities.teaching_load_evidence = TeachingLoadEvidence::behavioral_inference;
  // One of the five hook flags is set, so a flag written under another flag's key would show in
  // the comparison of the whole hooks object below.
  record.capabilities.hooks.instructions_loaded = true;
  record.delivery = TeachingDelivery::stateless_discovery;
  const Json j = teaching_to_json(record);
  EXPECT_EQ(j.at("harness_id"), "thimblewick");
  EXPECT_EQ(j.at("delivery"), "stateless_discovery");
  const Json& c = j.at("capabilities");
  EXPECT_EQ(c.at("rules_format"), "aider_yaml");
  EXPECT_EQ(c.at("mcp_transport"), "local_and_remote");
  EXPECT_EQ(c.at("teaching_load_evidence"), "behavioral_inference");
  EXPECT_EQ(c.at("hooks"), (Json{{"session_start", false},
                                 {"user_prompt_submit", false},
                                 {"pre_tool_use", false},
                                 {"post_tool_use", false},
                                 {"instructions_loaded", true}}));
  // The object type sorts its keys, so the dump starts with dynamic_guidance. The 50 characters
  // are 26 up to and including the first comma, then 24 that end in the middle of the next key;
  // the cut is made by length, not at a member boundary.
  EXPECT_EQ(c.dump().substr(0, 50), R"({"dynamic_guidance":false,"hard_first_call_enforce)");

  // The text for this client has a hyphen, while the other enumeration texts in this test join
  // words with underscores. It can't be derived from one common spelling rule.
  record.harness_id = ClientKind::QuorvelantrixCli;
  EXPECT_EQ(teaching_to_json(record).at("harness_id"), "quorvelantrix-cli");

  // Calls to_string directly, so the texts of the step ids are checked without building a record
  // for each. The same texts end up as the "id" of a written step, as create_canonical_handoff
  // does in the test above, so changing one changes the output.
  const struct {
    TeachingStepId id;
    const char* text;
  } steps[] = {
      {TeachingStepId::initialize_once, "initialize_once"},
      {TeachingStepId::ground_every_turn, "ground_every_turn"},
      {TeachingStepId::search_before_local_discovery, "search_before_local_discovery"},
      {TeachingStepId::consult_durable_knowledge, "consult_durable_knowledge"},
      {TeachingStepId::persist_durable_work, "persist_durable_work"},
      {TeachingStepId::create_canonical_handoff, "create_canonical_handoff"},
  };
  for (const auto& s : steps) EXPECT_EQ(to_string(s.id), s.text);
  // These are further values of enumerations that the record above used with a different value, so
  // a table that is right for one entry and wrong for another is noticed.
  EXPECT_EQ(to_string(TeachingDelivery::lifecycle_instructions), "lifecycle_instructions");
  EXPECT_EQ(to_string(TeachingDelivery::hook_reminder), "hook_reminder");
  EXPECT_EQ(to_string(RulesFormat::cursor_mdc), "cursor_mdc");
  EXPECT_EQ(to_string(McpToolTransport::remote_only), "remote_only");
  EXPECT_EQ(to_string(TeachingLoadEvidence::direct_hook), "direct_hook");
}

}  // namespace
}  // namespace qx::tools
