// The fixed replies of instruct get and stats: their texts in full, the
// structured content beside them, and text alone with the switch off.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/instruct/results.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Calls the four builders for an empty or unreachable session and compares what they return with
// texts and JSON objects spelled out here. The first helper pulls the single text item out of a
// ToolResult, the second pulls out the JSON beside it, and two more build the object that JSON
// must equal. The tests go from empty entries by scope, through access drift and stats, to the
// setting that drops the JSON. The expected objects have "s-1" written into them, so the calls
// compared with them must pass that session id.
const types::Uuid kResultsWs = *types::Uuid::parse("AAAAAAAA-0000-4000-8000-00000000000A");
const types::Uuid kResultsPj = *types::Uuid::parse("bbbbbbbb-0000-4000-8000-00000000000b");
// Lower case, although kResultsWs is parsed from upper-case letters: replies must print the id in
// this form and not as it was typed.
constexpr const char* kResultsWsText = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kResultsPjText = "bbbbbbbb-0000-4000-8000-00000000000b";

// Entries and stats share this sentence when no workspace is given, so a change of wording in one
// reply alone breaks a test.
constexpr const char* kInstructMissingHintText =
    "No workspace scope is initialized. Run init(folder_path=\"...\") to enable instruction "
    "delivery for this session.";
constexpr const char* kInstructWorkspaceOnlyHintText =
    "No workspace/global instruction entries are available. Project-scoped entries were "
    "intentionally withheld because project_id was omitted. Pass the project_id returned by "
    "init/context; reconnect if the current client schema does not expose it.";

// The size check does not stop the test; with no items at all, at(0) throws and the test fails
// there. An item of another kind yields "(no text)", so a comparison with an expected sentence
// fails with something readable instead of dereferencing null.
std::string instruct_result_text(const types::ToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  const auto* text = std::get_if<types::ContentItem::Text>(&result.content.at(0).item);
  return text != nullptr ? text->text : std::string("(no text)");
}

// Absent content becomes JSON null, so a reply that lost its object shows up as an ordinary
// mismatch instead of a read through an empty optional.
json instruct_result_content(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : json(nullptr);
}

// The ids are taken as json so that a missing one can be passed as nullptr and must then appear as
// an explicit null; a reply that leaves the key out is not equal. Key order plays no part in the
// comparison.
json instruct_entries_object(json workspace, json project, const char* status, const std::string& hint) {
  return {{"entries", json::array()}, {"session_id", "s-1"},     {"workspace_id", workspace},
          {"project_id", project},    {"scope_status", status}, {"bootstrapped", false},
          {"hint", hint}};
}

// Has no project_id, unlike the entries object. As whole objects are compared, a stats reply that
// gained that key would fail.
json instruct_stats_object(json workspace, const char* status, const std::string& hint) {
  return {{"version", 0},        {"instruction_count", 0}, {"session_id", "s-1"},
          {"workspace_id", workspace}, {"scope_status", status}, {"bootstrapped", false},
          {"hint", hint}};
}

TEST(InstructResults, EmptyEntriesByScope) {
  struct Case {
    std::optional<types::Uuid> workspace;
    std::optional<types::Uuid> project;
    json workspace_json;
    json project_json;
    const char* status;
    std::string hint;
  };
  // The workspace is decisive: without it the status is "missing" whether or not a project is
  // given. With a workspace, the project decides between "workspace_only" and "empty".
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr, nullptr, "missing", kInstructMissingHintText},
      // A project without a workspace is still no scope.
      {std::nullopt, kResultsPj, nullptr, kResultsPjText, "missing", kInstructMissingHintText},
      {kResultsWs, std::nullopt, kResultsWsText, nullptr, "workspace_only", kInstructWorkspaceOnlyHintText},
      {kResultsWs, kResultsPj, kResultsWsText, kResultsPjText, "empty",
       "Session has no instruction entries yet. They appear here after init/context populates "
       "the cache."},
  };
  for (const Case& c : cases) {
    const types::ToolResult result = instruct_empty_entries_result("s-1", c.workspace, c.project);
    EXPECT_FALSE(result.is_error);
    // The text is a fixed opening plus the same hint that the JSON carries, so one string in the
    // table checks both places.
    EXPECT_EQ(instruct_result_text(result), "Loaded 0 instruction entries. " + c.hint) << c.status;
    EXPECT_EQ(instruct_result_content(result),
              instruct_entries_object(c.workspace_json, c.project_json, c.status, c.hint))
        << c.status;
  }
  // Pins the length in bytes, which catches a slip at the joins of the split literal.
  EXPECT_EQ(std::string(kInstructWorkspaceOnlyHintText).size(), 242u);
}

TEST(InstructResults, DriftEntriesNamesTheWorkspace) {
  const std::string known_hint = std::string("Session is bound to workspace ") + kResultsWsText +
                                 " which the current credentials can't access. Re-run "
                                 "init(folder_path=\"...\") to rebind this session \u2014 "
                                 "instruct stays inert until then.";
  const types::ToolResult known = instruct_drift_entries_result("s-1", kResultsWs, std::nullopt);
  EXPECT_EQ(instruct_result_text(known), "Loaded 0 instruction entries (workspace access drift). " + known_hint);
  EXPECT_EQ(instruct_result_content(known), instruct_entries_object(kResultsWsText, nullptr, "drift", known_hint));

  // Without a workspace id the sentence puts "the bound workspace" where "workspace" and the id
  // would stand. The project id must still reach the JSON.
  const types::ToolResult unknown = instruct_drift_entries_result("s-1", std::nullopt, kResultsPj);
  EXPECT_EQ(instruct_result_text(unknown),
            "Loaded 0 instruction entries (workspace access drift). Session is bound to the bound "
            "workspace which the current credentials can't access. Re-run "
            "init(folder_path=\"...\") to rebind this session \u2014 instruct stays inert until "
            "then.");
  EXPECT_EQ(instruct_result_content(unknown)["project_id"], kResultsPjText);
}

TEST(InstructResults, StatsRepliesEmptyAndDrift) {
  // A workspace alone is enough for "empty" here; the call takes no project, so stats have no
  // "workspace_only" case.
  const types::ToolResult empty = instruct_empty_stats_result("s-1", kResultsWs);
  EXPECT_EQ(instruct_result_text(empty),
            "Session stats loaded (version 0, instructions 0). Session has no instruction state "
            "yet.");
  EXPECT_EQ(instruct_result_content(empty),
            instruct_stats_object(kResultsWsText, "empty", "Session has no instruction state yet."));

  const types::ToolResult missing = instruct_empty_stats_result("s-1", std::nullopt);
  EXPECT_EQ(instruct_result_text(missing),
            std::string("Session stats loaded (version 0, instructions 0). ") + kInstructMissingHintText);
  EXPECT_EQ(instruct_result_content(missing), instruct_stats_object(nullptr, "missing", kInstructMissingHintText));

  // Shorter than the hint for entries: it ends at "rebind this session", without the clause about
  // staying inert.
  const std::string unbound_hint =
      "Session is bound to the bound workspace which the current credentials can't access. "
      "Re-run init(folder_path=\"...\") to rebind this session.";
  const types::ToolResult drift = instruct_drift_stats_result("s-1", std::nullopt);
  // The drift text gives no version or count, yet the JSON checked next still holds both as 0.
  EXPECT_EQ(instruct_result_text(drift), "Session stats unavailable (workspace access drift). " + unbound_hint);
  EXPECT_EQ(instruct_result_content(drift), instruct_stats_object(nullptr, "drift", unbound_hint));

  const types::ToolResult named = instruct_drift_stats_result("s-1", kResultsWs);
  EXPECT_NE(instruct_result_text(named).find(std::string("workspace ") + kResultsWsText +
                                " which the current credentials"),
            std::string::npos);
}

TEST(InstructResults, TextAloneWithStructuredContentOff) {
  qx::testing::ScopedSettings settings;
  // Must come before the array below, whose initialisers build the replies; the structured content
  // is already present or absent in a ToolResult by the time it is returned.
  settings.set("QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", "off");
  const types::ToolResult replies[] = {
      instruct_empty_entries_result("s-1", kResultsWs, kResultsPj),
      instruct_drift_entries_result("s-1", kResultsWs, kResultsPj),
      instruct_empty_stats_result("s-1", kResultsWs),
      instruct_drift_stats_result("s-1", kResultsWs),
  };
  for (const types::ToolResult& reply : replies) {
    EXPECT_FALSE(reply.structured_content.has_value()) << instruct_result_text(reply);
    EXPECT_FALSE(instruct_result_text(reply).empty());
    EXPECT_FALSE(reply.is_error);
  }
}

}  // namespace
}  // namespace qx::tools
