/*
 * Table rows feed JSON text to the readers of three record types and compare the outcome, written
 * as one string: "ok" with the record written back, or the error message. Each row carries its own
 * record type through QX_FORMS, so a single parameterized test body serves them all. The plain
 * tests below the table call the identify functions directly, covering how words map to enum
 * values and how member names are matched. The string constants feed the table and are initialized
 * in order of definition, so they must stay above it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/context_response.hpp"
#include "mcp-client/records/context_side.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

// Used where a row needs a workspace id. It differs from kSideP so that a positional row can show
// which slot each id lands in: in "cue: array of 7" this one is fifth and comes out as
// workspace_id, while kSideP is seventh and comes out as owner_user_id.
const std::string kSideW = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";
const std::string kSideP = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Holds the members without the outer braces, so a row can wrap them as they are or append another
// member first, as the "extra" row does. The same text serves as input and expected output, so its
// member order must match the order in which the record is written. The confidence of 0.5 is exact
// in binary floating point, so it comes back as the same digits after passing through an f32.
const std::string kSurface = R"("mode":"team","workspace_id":")" + kSideW +
                             R"(","workspace_name":"W","confidence":0.5,"reason":"r")";

class ContextSideTable : public ::testing::TestWithParam<Case> {};
// Runs once per row. The parameter holds the input, the readers and the expected text, so a new
// case needs a new row and no new code here.
TEST_P(ContextSideTable, BothForms) { testing::check(GetParam()); }

// The three records follow different rules. A manifest fills absent counts with 0, keeps unknown
// members and writes them after its own, and refuses an array. The surface and the cue skip
// unknown members, require some fields, and accept an array only at full length, with null holding
// the place of an absent optional. A bad value is reported ahead of missing fields:
// {"workspace_id":"team"} also lacks mode, yet the UUID error is expected. When several required
// fields are absent, the first in field order is named. The used value 18446744073709551615 is the
// largest 64-bit unsigned number and must survive exactly, which a double could not manage.
const Case kContextSideCases[] = {
    // ContextManifest
    {"manifest: empty object", QX_FORMS(ContextManifest), "{}",
     R"(ok {"budget":0,"used":0,"included_count":0,"dropped_count":0})"},
    {"manifest: unknown members kept", QX_FORMS(ContextManifest),
     R"({"budget":4000,"used":18446744073709551615,"degraded_subsystems":["graph"],"note":{"x":1}})",
     R"(ok {"budget":4000,"used":18446744073709551615,"included_count":0,"dropped_count":0,)"
     R"("degraded_subsystems":["graph"],"note":{"x":1}})"},
    {"manifest: budget -1", QX_FORMS(ContextManifest), R"({"budget":-1})",
     "invalid value: integer `-1`, expected usize"},
    {"manifest: budget 2.5", QX_FORMS(ContextManifest), R"({"budget":2.5})",
     "invalid type: floating point `2.5`, expected usize"},
    {"manifest: budget null", QX_FORMS(ContextManifest), R"({"budget":null})",
     "invalid type: null, expected usize"},
    {"manifest: subsystems null", QX_FORMS(ContextManifest), R"({"degraded_subsystems":null})",
     "invalid type: null, expected a sequence"},
    {"manifest: an array", QX_FORMS(ContextManifest), "[1,2,3,4,[]]",
     "invalid type: sequence, expected struct ContextManifest"},
    {"manifest: null", QX_FORMS(ContextManifest), "null",
     "invalid type: null, expected struct ContextManifest"},
    {"manifest: optional null is absent", QX_FORMS(std::optional<ContextManifest>), "null",
     "ok null"},

    // TeamContextSurface
    {"surface: without project", QX_FORMS(TeamContextSurface), "{" + kSurface + "}",
     "ok {" + kSurface + "}"},
    {"surface: without workspace_name", QX_FORMS(TeamContextSurface),
     R"({"mode":"m","workspace_id":")" + kSideW + R"(","confidence":1,"reason":"r"})",
     "missing field `workspace_name`"},
    {"surface: without confidence and reason", QX_FORMS(TeamContextSurface),
     R"({"mode":"m","workspace_id":")" + kSideW + R"(","workspace_name":"W"})",
     "missing field `confidence`"},
    {"surface: workspace not a uuid", QX_FORMS(TeamContextSurface), R"({"workspace_id":"team"})",
     "UUID parsing failed: invalid character: found `t` at 1"},
    {"surface: confidence as a string", QX_FORMS(TeamContextSurface), R"({"confidence":"high"})",
     "invalid type: string \"high\", expected f32"},
    {"surface: unknown member skipped", QX_FORMS(TeamContextSurface),
     "{" + kSurface + R"(,"extra":[1]})", "ok {" + kSurface + "}"},
    {"surface: array of 6", QX_FORMS(TeamContextSurface),
     R"(["team",")" + kSideW + R"(","W",")" + kSideP + R"(",1,"r"])", "ok"},
    {"surface: array of 5", QX_FORMS(TeamContextSurface),
     R"(["team",")" + kSideW + R"(","W",null,1])",
     "invalid length 5, expected struct TeamContextSurface with 6 elements"},
    {"surface: a number", QX_FORMS(TeamContextSurface), "1",
     "invalid type: integer `1`, expected struct TeamContextSurface"},

    // TeamGovernanceCue
    {"cue: id any text", QX_FORMS(TeamGovernanceCue),
     R"({"kind":"policy","id":"cue-7","owner_user_id":null})",
     R"(ok {"kind":"policy","id":"cue-7"})"},
    {"cue: unknown member skipped", QX_FORMS(TeamGovernanceCue),
     R"({"kind":"k","id":"i","severity":"high","scope":"s","visibility":"team"})",
     R"(ok {"kind":"k","id":"i","scope":"s","visibility":"team"})"},
    {"cue: without kind and id", QX_FORMS(TeamGovernanceCue), R"({"scope":"s"})",
     "missing field `kind`"},
    {"cue: without id", QX_FORMS(TeamGovernanceCue), R"({"kind":"k"})", "missing field `id`"},
    {"cue: owner not a uuid", QX_FORMS(TeamGovernanceCue),
     R"({"kind":"k","id":"i","owner_user_id":"me"})",
     "UUID parsing failed: invalid character: found `m` at 1"},
    {"cue: array of 7", QX_FORMS(TeamGovernanceCue),
     R"(["k","i",null,null,")" + kSideW + R"(",null,")" + kSideP + R"("])",
     R"(ok {"kind":"k","id":"i","workspace_id":")" + kSideW + R"(","owner_user_id":")" + kSideP +
         R"("})"},
    {"cue: array of 6", QX_FORMS(TeamGovernanceCue), R"(["k","i",null,null,null,null])",
     "invalid length 6, expected struct TeamGovernanceCue with 7 elements"},
};
// No name generator is passed, so GoogleTest numbers the tests by row index. Inserting or moving a
// row therefore changes the numbers of those after it, which matters to filters that select a test
// by number.
INSTANTIATE_TEST_SUITE_P(Records, ContextSideTable, ::testing::ValuesIn(kContextSideCases));

// The error messages list the accepted words in a fixed order, so adding, renaming or reordering a
// word in those enums means updating the expected text here as well.
TEST(Enumerations, WordsInOrderAndUnknownVariants) {
  EXPECT_EQ(identify_client_kind("claude").value(), ClientKind::Claude);
  EXPECT_EQ(identify_client_kind("chatgpt-gateway").value(), ClientKind::ChatgptGateway);
  EXPECT_EQ(identify_client_kind("quorvelantrix-cli").value(), ClientKind::QuorvelantrixCli);
  EXPECT_EQ(identify_client_kind("thimblewick").value(), ClientKind::Thimblewick);
  // A known word followed by more text is still unknown: the whole word has to match, not a
  // prefix.
  EXPECT_EQ(identify_client_kind("claude-code").error().to_string(),
            "unknown variant `claude-code`, expected one of `claude`, `cursor`, `windsurf`, "
            "`copilot`, `cline`, `kilo`, `roo`, `codex`, `aider`, `antigravity`, `opencode`, "
            "`chatgpt-gateway`, `openai-responses`, `quorvelantrix-cli`, `thimblewick`");
  EXPECT_EQ(identify_readiness_stage("practicing").value(), ReadinessStage::Practicing);
  // Differs from the accepted `taught` only in its capital letter, which is enough to be refused.
  EXPECT_EQ(identify_readiness_stage("Taught").error().to_string(),
            "unknown variant `Taught`, expected one of `configured`, `taught`, `loaded`, "
            "`connected`, `grounded`, `practicing`");
  EXPECT_EQ(identify_readiness_source("runtime_behavior").value(),
            ReadinessSource::RuntimeBehavior);
  // The input is the tail of the accepted word `instructions_loaded_hook`, so this shows that a
  // partial match at the end does not count either.
  EXPECT_EQ(identify_readiness_source("hook").error().to_string(),
            "unknown variant `hook`, expected one of `managed_mcp_config`, `managed_rules`, "
            "`instructions_loaded_hook`, `mcp_protocol_request`, `init_tool`, `context_tool`, "
            "`compliance_check`, `runtime_behavior`");
  EXPECT_EQ(identify_readiness_status("verified").value(), ReadinessStatus::Verified);
  EXPECT_EQ(identify_readiness_status("not_observable").value(), ReadinessStatus::NotObservable);
  // Checks only that the capitalized form fails; the message is not compared, so this enum's word
  // list is not fixed by the test.
  EXPECT_FALSE(identify_readiness_status("Verified").ok());
  EXPECT_EQ(identify_account_context_source("heuristic").value(), AccountContextSource::Heuristic);
  EXPECT_EQ(identify_account_context_source("").error().to_string(),
            "unknown variant ``, expected one of `unknown`, `api`, `auth_me`, `heuristic`");
}

TEST(ContextResponseMembers, MatchedExactlyOrLeftForExtra) {
  const auto names = context_response_member_names();
  // Stops the test on a wrong count, because the lines below index into the list and read its last
  // element.
  ASSERT_EQ(names.size(), 27u);
  EXPECT_EQ(names.front(), "context");
  // Together with the first and last names, this pins the order at three points. A name moved from
  // after index 16 to before it would keep the count at 27 but shift this entry.
  EXPECT_EQ(names[16], "checkout_scope");
  EXPECT_EQ(names.back(), "action_required");
  // Walks the whole list, so a name that is added to it but not recognized by the identifier fails
  // here.
  for (std::string_view name : names) EXPECT_EQ(identify_context_response_field(name), name);
  EXPECT_EQ(identify_context_response_field("Context"), std::nullopt);
  EXPECT_EQ(identify_context_response_field("region"), std::nullopt);
}

// The rejected names are near misses: "Budget" differs from a manifest member only in case, while
// "kind" and "mode" are real members of the other record, so a lookup shared between the cue and
// the surface would be caught.
TEST(SideRecordMembers, MatchedExactly) {
  EXPECT_EQ(identify_context_manifest_field("dropped_count"), "dropped_count");
  EXPECT_EQ(identify_context_manifest_field("Budget"), std::nullopt);
  EXPECT_EQ(identify_team_context_surface_field("confidence"), "confidence");
  EXPECT_EQ(identify_team_context_surface_field("kind"), std::nullopt);
  EXPECT_EQ(identify_team_governance_cue_field("owner_user_id"), "owner_user_id");
  EXPECT_EQ(identify_team_governance_cue_field("mode"), std::nullopt);
}

}  // namespace
}  // namespace qx::client
