/*
 * Checks the context reply in both directions, from JSON text or a parsed value into the record
 * and back again. A large table decodes whole replies, so nested records are tested through the
 * member that holds them, while failures only text can have, such as broken syntax, get a test of
 * their own. The later tests use one reply with its members filled in for round trips and copies,
 * and records built by hand for the writing rules. Keys the reply doesn't know are kept in an
 * extra map and written after the known members, which several tests rely on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/records/context_response.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

// The table and the full reply below are put together from these strings during static
// initialisation. Objects in one source file are initialised in the order they are defined, so
// both ids have to stay above their users.
const std::string kCrA = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// A second id that differs from the first, so that a project id and a workspace id placed side by
// side can't be swapped unnoticed.
const std::string kCrB = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";

// Takes the reason from the UUID parser itself, so the rows pin the prefix and the fact that the
// parser's reason is passed on, without repeating its wording. The text must not be a valid UUID,
// since the error is read without a check.
std::string uuid_failure(std::string_view text) {
  return "UUID parsing failed: " + types::Uuid::parse(text).error();
}

// Every row decodes a whole reply; "ok {...}" is the reply written back.
class ContextResponseTable : public ::testing::TestWithParam<Case> {};
// Rows that behave differently by form carry a second expectation. A repeated key is the plainest
// case: parsing to a value keeps the last one and succeeds, while the text form reports the
// duplicate.
TEST_P(ContextResponseTable, BothForms) { testing::check(GetParam()); }

// Short arrays report the index of the first position without a default, not their size.
// ["q","low"] as a semantic intent gives length 5, because positions 2 to 4 (confidence and two
// flags) have defaults and position 5 doesn't. An empty version notice gives 1, since position 0,
// behind, has one. Trailing defaults may be dropped, so a suggested rule passes with four of its
// six elements. Records that keep unknown keys, namely the reply, the manifest and the checkout
// scope, have no array form and refuse a sequence outright.
const Case kContextResponseCases[] = {
    // The reply object
    {"empty object", QX_FORMS(ContextResponse), "{}", "ok {}"},
    {"white space around", QX_FORMS(ContextResponse), " \r\n\t{ }\n ", "ok {}"},
    {"an array", QX_FORMS(ContextResponse), "[]",
     "invalid type: sequence, expected struct ContextResponse"},
    {"null", QX_FORMS(ContextResponse), "null",
     "invalid type: null, expected struct ContextResponse"},
    {"a string", QX_FORMS(ContextResponse), R"("ctx")",
     "invalid type: string \"ctx\", expected struct ContextResponse"},
    {"context twice", QX_FORMS(ContextResponse), R"({"context":null,"context":"b"})",
     R"(ok {"context":"b"})", "duplicate field `context` at line 1 column 25"},
    {"escaped key matched after unescaping", QX_FORMS(ContextResponse),
     R"({"cont\u0065xt":"x"})", R"(ok {"context":"x"})"},
    {"key case matters", QX_FORMS(ContextResponse), R"({"Context":"x"})",
     R"(ok {"Context":"x"})"},
    {"unknown keys kept, null too, later wins", QX_FORMS(ContextResponse),
     R"({"b":1,"a":{"deep":[true]},"zz":null,"b":[2]})",
     R"(ok {"a":{"deep":[true]},"b":[2],"zz":null})"},
    {"empty key kept", QX_FORMS(ContextResponse), R"({"":1})", R"(ok {"":1})"},

    // Optional members: null is none, an empty value is present
    {"lessons null", QX_FORMS(ContextResponse), R"({"lessons":null})", "ok {}"},
    {"lessons empty", QX_FORMS(ContextResponse), R"({"lessons":[]})", R"(ok {"lessons":[]})"},
    {"remember items empty", QX_FORMS(ContextResponse), R"({"remember_items":[]})",
     R"(ok {"remember_items":[]})"},
    {"context empty text", QX_FORMS(ContextResponse), R"({"context":""})",
     R"(ok {"context":""})"},
    {"action required false", QX_FORMS(ContextResponse), R"({"action_required":false})",
     R"(ok {"action_required":false})"},
    {"action required empty object", QX_FORMS(ContextResponse), R"({"action_required":{}})",
     R"(ok {"action_required":{}})"},
    {"action required null", QX_FORMS(ContextResponse), R"({"action_required":null})", "ok {}"},
    {"optional records null", QX_FORMS(ContextResponse),
     R"({"rules_notice":null,"version_notice":null,"semantic_intent":null,"pressure":null,)"
     R"("vcs_context":null,"project_routing":null,"checkout_scope":null,"manifest":null,)"
     R"("team_context":null,"summary":null,"instructions":null})",
     "ok {}"},

    // Defaulted lists refuse null and non-arrays
    {"items null", QX_FORMS(ContextResponse), R"({"items":null})",
     "invalid type: null, expected a sequence"},
    {"matched skills a string", QX_FORMS(ContextResponse), R"({"matched_skills":"s"})",
     "invalid type: string \"s\", expected a sequence"},
    {"snapshot insights an object", QX_FORMS(ContextResponse), R"({"snapshot_insights":{}})",
     "invalid type: map, expected a sequence"},
    {"suggested rules null", QX_FORMS(ContextResponse), R"({"suggested_rules":null})",
     "invalid type: null, expected a sequence"},
    {"team governance null", QX_FORMS(ContextResponse), R"({"team_governance":null})",
     "invalid type: null, expected a sequence"},
    {"free values kept whole, empty lists left out", QX_FORMS(ContextResponse),
     R"({"memory_nodes":[1,"two",null,{"b":[],"a":-1.5}],"recent_decisions":[],)"
     R"("conversation_audit":[[]],"flash_suggestions":[],"matched_skills":[{"name":"s"}]})",
     R"(ok {"matched_skills":[{"name":"s"}],"memory_nodes":[1,"two",null,{"a":-1.5,"b":[]}],)"
     R"("conversation_audit":[[]]})"},
    // The value form meets members in key order, the text form in text order.
    {"first failure by form", QX_FORMS(ContextResponse), R"({"items":null,"context":5})",
     "invalid type: integer `5`, expected a string",
     "invalid type: null, expected a sequence at line 1 column 13"},

    // Lessons and remember items
    {"lesson of four nulls", QX_FORMS(ContextResponse), R"({"lessons":[[null,null,null,null]]})",
     R"(ok {"lessons":[{}]})"},
    {"lesson of five", QX_FORMS(ContextResponse), R"({"lessons":[[null,null,null,null,null]]})",
     "invalid length 5, expected fewer elements in array",
     "trailing characters at line 1 column 34"},
    {"lesson of three", QX_FORMS(ContextResponse), R"({"lessons":[["t","x","p"]]})",
     "invalid length 3, expected struct Lesson with 4 elements"},
    {"lesson null element", QX_FORMS(ContextResponse), R"({"lessons":[null]})",
     "invalid type: null, expected struct Lesson"},
    {"lesson unknown key skipped", QX_FORMS(ContextResponse),
     R"({"lessons":[{"severity":"high","title":"T","extra":{"x":[1]}}]})",
     R"(ok {"lessons":[{"title":"T","severity":"high"}]})"},
    {"remember item of one", QX_FORMS(ContextResponse), R"({"remember_items":[["c"]]})",
     "invalid length 1, expected struct RememberItem with 2 elements"},
    {"remember item null element", QX_FORMS(ContextResponse), R"({"remember_items":[null]})",
     "invalid type: null, expected struct RememberItem"},

    // Rules notice
    {"rules notice empty", QX_FORMS(ContextResponse), R"({"rules_notice":{}})",
     "missing field `status`"},
    {"rules notice without latest", QX_FORMS(ContextResponse),
     R"({"rules_notice":{"status":"stale"}})", "missing field `latest`"},
    {"rules notice status and latest", QX_FORMS(ContextResponse),
     R"({"rules_notice":{"latest":"2","status":"stale","files_checked":null}})",
     R"(ok {"rules_notice":{"status":"stale","latest":"2"}})"},
    {"rules notice files checked empty", QX_FORMS(ContextResponse),
     R"({"rules_notice":{"status":"s","latest":"2","files_checked":[]}})",
     R"(ok {"rules_notice":{"status":"s","latest":"2","files_checked":[]}})"},
    {"rules notice array of five", QX_FORMS(ContextResponse),
     R"({"rules_notice":["ok","1","2",null,null]})",
     R"(ok {"rules_notice":{"status":"ok","current":"1","latest":"2"}})"},
    {"rules notice array of four", QX_FORMS(ContextResponse),
     R"({"rules_notice":["ok",null,"2",[]]})",
     "invalid length 4, expected struct RulesNotice with 5 elements"},
    {"rules notice file a number", QX_FORMS(ContextResponse),
     R"({"rules_notice":{"status":"s","latest":"l","files_checked":["a",1]}})",
     "invalid type: integer `1`, expected a string"},
    {"rules notice a number", QX_FORMS(ContextResponse), R"({"rules_notice":3})",
     "invalid type: integer `3`, expected struct RulesNotice"},

    // Version notice
    {"version notice behind false written", QX_FORMS(ContextResponse),
     R"({"version_notice":{"latest":"9","unknown":{"latest":1}}})",
     R"(ok {"version_notice":{"behind":false,"latest":"9"}})"},
    {"version notice empty array", QX_FORMS(ContextResponse), R"({"version_notice":[]})",
     "invalid length 1, expected struct VersionNotice with 4 elements"},
    {"version notice behind null", QX_FORMS(ContextResponse),
     R"({"version_notice":{"behind":null}})", "invalid type: null, expected a boolean"},
    {"version notice behind as text", QX_FORMS(ContextResponse),
     R"({"version_notice":{"behind":"yes"}})",
     "invalid type: string \"yes\", expected a boolean"},

    // Semantic intent
    {"intent with its two required", QX_FORMS(ContextResponse),
     R"({"semantic_intent":{"risk_level":"low","intent_type":"question"}})",
     R"(ok {"semantic_intent":{"intent_type":"question","risk_level":"low","confidence":0.0,)"
     R"("decision_detected":false,"capture_worthy":false}})"},
    {"intent without risk level", QX_FORMS(ContextResponse),
     R"({"semantic_intent":{"intent_type":"q"}})", "missing field `risk_level`"},
    {"intent empty object", QX_FORMS(ContextResponse), R"({"semantic_intent":{}})",
     "missing field `intent_type`"},
    {"intent array of two", QX_FORMS(ContextResponse),
     R"({"semantic_intent":["q","low"]})",
     "invalid length 5, expected struct SemanticIntent with 9 elements"},
    {"intent entities empty and confidence integer", QX_FORMS(ContextResponse),
     R"({"semantic_intent":{"intent_type":"q","risk_level":"r","confidence":1,)"
     R"("extracted_entities":[]}})",
     R"(ok {"semantic_intent":{"intent_type":"q","risk_level":"r","confidence":1.0,)"
     R"("decision_detected":false,"capture_worthy":false,"extracted_entities":[]}})"},
    {"intent confidence null", QX_FORMS(ContextResponse),
     R"({"semantic_intent":{"intent_type":"q","risk_level":"r","confidence":null}})",
     "invalid type: null, expected f64"},

    // Pressure
    {"pressure tokens null", QX_FORMS(ContextResponse),
     R"({"pressure":{"level":"high","tokens":null}})", R"(ok {"pressure":{"level":"high"}})"},
    {"pressure array of two", QX_FORMS(ContextResponse), R"({"pressure":["high",5]})",
     "invalid length 2, expected struct ContextPressure with 3 elements"},
    {"pressure tokens beyond i64", QX_FORMS(ContextResponse),
     R"({"pressure":{"level":"l","tokens":9223372036854775808}})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"pressure negative tokens", QX_FORMS(ContextResponse),
     R"({"pressure":{"level":"l","tokens":-9223372036854775808,"threshold":0}})",
     R"(ok {"pressure":{"level":"l","tokens":-9223372036854775808,"threshold":0}})"},

    // Suggested rules
    {"rule keywords empty still written", QX_FORMS(ContextResponse),
     R"({"suggested_rules":[{"instruction":"i","id":")" + kCrA + R"("}]})",
     R"(ok {"suggested_rules":[{"id":")" + kCrA +
         R"(","keywords":[],"instruction":"i","confidence":0.0,"occurrence_count":0}]})"},
    {"rule without instruction", QX_FORMS(ContextResponse),
     R"({"suggested_rules":[{"id":")" + kCrA + R"("}]})", "missing field `instruction`"},
    {"rule without both", QX_FORMS(ContextResponse), R"({"suggested_rules":[{}]})",
     "missing field `id`"},
    {"rule id not a uuid", QX_FORMS(ContextResponse),
     R"({"suggested_rules":[{"id":"rule-1","instruction":"i"}]})", uuid_failure("rule-1")},
    {"rule id a number", QX_FORMS(ContextResponse),
     R"({"suggested_rules":[{"id":7,"instruction":"i"}]})",
     "invalid type: integer `7`, expected a formatted UUID string"},
    {"rule count beyond i32", QX_FORMS(ContextResponse),
     R"({"suggested_rules":[{"id":")" + kCrA +
         R"(","instruction":"i","occurrence_count":3000000000}]})",
     "invalid value: integer `3000000000`, expected i32"},
    {"rule array of four", QX_FORMS(ContextResponse),
     R"({"suggested_rules":[[")" + kCrA + R"(",["k"],"i",null]]})",
     R"(ok {"suggested_rules":[{"id":")" + kCrA +
         R"(","keywords":["k"],"instruction":"i","confidence":0.0,"occurrence_count":0}]})"},
    {"rule array of one", QX_FORMS(ContextResponse), R"({"suggested_rules":[[")" + kCrA + R"("]]})",
     "invalid length 2, expected struct SuggestedRule with 6 elements"},
    {"rule array of three", QX_FORMS(ContextResponse),
     R"({"suggested_rules":[[")" + kCrA + R"(",[],"i"]]})",
     "invalid length 3, expected struct SuggestedRule with 6 elements"},
    {"rule null element", QX_FORMS(ContextResponse), R"({"suggested_rules":[null]})",
     "invalid type: null, expected struct SuggestedRule"},

    // Items
    {"item empty object, type is not typ", QX_FORMS(ContextResponse),
     R"({"items":[{"type":"VC"}]})", R"(ok {"items":[{"typ":"","value":"","score":0.0}]})"},
    {"item score in its own short form", QX_FORMS(ContextResponse),
     R"({"items":[{"typ":"VC","value":"v","score":0.1,"item_id":")" + kCrA +
         R"(","item_type":"note"}]})",
     R"(ok {"items":[{"typ":"VC","value":"v","score":0.1,"item_id":")" + kCrA +
         R"(","item_type":"note"}]})"},
    {"item array of three", QX_FORMS(ContextResponse), R"({"items":[["TN","v",1]]})",
     "invalid length 3, expected struct SmartContextItem with 5 elements"},
    {"item array of four", QX_FORMS(ContextResponse), R"({"items":[["TN","v",1,null]]})",
     "invalid length 4, expected struct SmartContextItem with 5 elements"},
    {"item array of five", QX_FORMS(ContextResponse), R"({"items":[["TN","v",1,null,null]]})",
     R"(ok {"items":[{"typ":"TN","value":"v","score":1.0}]})"},
    {"item null element", QX_FORMS(ContextResponse), R"({"items":[null]})",
     "invalid type: null, expected struct SmartContextItem"},
    {"item score a string", QX_FORMS(ContextResponse), R"({"items":[{"score":"1"}]})",
     "invalid type: string \"1\", expected f32"},

    // Manifest and checkout scope through the reply
    {"manifest kept key after counts", QX_FORMS(ContextResponse),
     R"({"manifest":{"sections":3,"degraded_subsystems":[]}})",
     R"(ok {"manifest":{"budget":0,"used":0,"included_count":0,"dropped_count":0,"sections":3}})"},
    {"manifest an empty array", QX_FORMS(ContextResponse), R"({"manifest":[]})",
     "invalid type: sequence, expected struct ContextManifest"},
    {"checkout scope an array", QX_FORMS(ContextResponse), R"({"checkout_scope":[]})",
     "invalid type: sequence, expected struct CheckoutScopeStatus"},
    {"checkout scope status twice", QX_FORMS(ContextResponse),
     R"({"checkout_scope":{"status":"a","status":"b"}})",
     R"(ok {"checkout_scope":{"matched":false,"status":"b"}})",
     "duplicate field `status` at line 1 column 40"},
    {"checkout scope repeated unknown and null", QX_FORMS(ContextResponse),
     R"({"checkout_scope":{"matched":true,"z":1,"a":null,"z":2}})",
     R"(ok {"checkout_scope":{"matched":true,"a":null,"z":2}})"},

    // Skills, routing, team and version control
    {"none of the ten keys", QX_FORMS(ContextResponse), R"({"summary":"s"})",
     R"(ok {"summary":"s"})"},
    {"skill without priority and actions", QX_FORMS(ContextResponse),
     R"({"matched_skills_typed":[{"id":")" + kCrA + R"(","name":"n","title":"t"}]})",
     R"(ok {"matched_skills_typed":[{"id":")" + kCrA +
         R"(","name":"n","title":"t","has_actions":false,"priority":0}]})"},
    {"skill id not a uuid", QX_FORMS(ContextResponse),
     R"({"matched_skills_typed":[{"id":"s1","name":"n","title":"t"}]})", uuid_failure("s1")},
    {"skill without title", QX_FORMS(ContextResponse),
     R"({"matched_skills_typed":[{"id":")" + kCrA + R"(","name":"n"}]})",
     "missing field `title`"},
    {"skill array of three", QX_FORMS(ContextResponse),
     R"({"matched_skills_typed":[[")" + kCrA + R"(","n","t"]]})",
     "invalid length 5, expected struct MatchedSkillSummary with 9 elements"},
    {"skill array of eight", QX_FORMS(ContextResponse),
     R"({"matched_skills_typed":[[")" + kCrA + R"(","n","t",true,2,null,null,")" + kCrB +
         R"("]]})",
     "invalid length 8, expected struct MatchedSkillSummary with 9 elements"},
    {"skill array of nine", QX_FORMS(ContextResponse),
     R"({"matched_skills_typed":[[")" + kCrA + R"(","n","t",true,2,"team",null,null,")" + kCrB +
         R"("]]})",
     R"(ok {"matched_skills_typed":[{"id":")" + kCrA +
         R"(","name":"n","title":"t","has_actions":true,"priority":2,"scope":"team",)"
         R"("project_id":")" +
         kCrB + R"("}]})"},
    {"skill null element", QX_FORMS(ContextResponse), R"({"matched_skills_typed":[null]})",
     "invalid type: null, expected struct MatchedSkillSummary"},
    {"routing empty object", QX_FORMS(ContextResponse), R"({"project_routing":{}})",
     R"(ok {"project_routing":{"project_switch_signal":false}})"},
    {"routing candidates null", QX_FORMS(ContextResponse),
     R"({"project_routing":{"candidates":null}})", "invalid type: null, expected a sequence"},
    {"routing switch signal null", QX_FORMS(ContextResponse),
     R"({"project_routing":{"project_switch_signal":null}})",
     "invalid type: null, expected a boolean"},
    {"routing array of seven", QX_FORMS(ContextResponse),
     R"({"project_routing":[null,null,null,null,null,null,true]})",
     "invalid length 7, expected struct ProjectRoutingContext with 9 elements"},
    {"routing array of eight", QX_FORMS(ContextResponse),
     R"({"project_routing":["ambiguous",null,null,null,null,"/w",true,"pick"]})",
     R"(ok {"project_routing":{"status":"ambiguous","folder_path":"/w",)"
     R"("project_switch_signal":true,"suggested_action":"pick"}})"},
    {"routing candidate of six", QX_FORMS(ContextResponse),
     R"({"project_routing":{"candidates":[[")" + kCrA + R"(",null,"W","P","/p","u"]]}})",
     R"(ok {"project_routing":{"project_switch_signal":false,"candidates":[{"project_id":")" +
         kCrA + R"(","workspace_name":"W","project_name":"P","path":"/p","repository_url":"u",)"
                R"("score":0.0}]}})"},
    {"routing candidate of five", QX_FORMS(ContextResponse),
     R"({"project_routing":{"candidates":[[null,null,null,null,null]]}})",
     "invalid length 5, expected struct ProjectRoutingCandidate with 8 elements"},
    {"routing candidate of three nulls", QX_FORMS(ContextResponse),
     R"({"project_routing":{"candidates":[[null,null,null]]}})",
     "invalid length 3, expected struct ProjectRoutingCandidate with 8 elements"},
    {"routing candidate of nine", QX_FORMS(ContextResponse),
     R"({"project_routing":{"candidates":[[null,null,null,null,null,null,0.5,["r"],1]]}})",
     "invalid length 9, expected fewer elements in array",
     "trailing characters at line 1 column 76"},
    {"routing candidate score as text", QX_FORMS(ContextResponse),
     R"({"project_routing":{"candidates":[{"score":"0.9"}]}})",
     "invalid type: string \"0.9\", expected f32"},
    {"routing candidate null element", QX_FORMS(ContextResponse),
     R"({"project_routing":{"candidates":[null]}})",
     "invalid type: null, expected struct ProjectRoutingCandidate"},
    {"team context empty", QX_FORMS(ContextResponse), R"({"team_context":{}})",
     "missing field `mode`"},
    {"team context confidence integer", QX_FORMS(ContextResponse),
     R"({"team_context":{"mode":"team","workspace_id":")" + kCrB +
         R"(","workspace_name":"W","confidence":1,"reason":"r"}})",
     R"(ok {"team_context":{"mode":"team","workspace_id":")" + kCrB +
         R"(","workspace_name":"W","confidence":1.0,"reason":"r"}})"},
    {"recommendation priority fraction", QX_FORMS(ContextResponse),
     R"({"team_recommendations":[{"title":"t","action":"a","rationale":"r","priority":1.5}]})",
     "invalid type: floating point `1.5`, expected i32"},
    {"recommendation priority beyond i32", QX_FORMS(ContextResponse),
     R"({"team_recommendations":[{"title":"t","action":"a","rationale":"r",)"
     R"("priority":2147483648}]})",
     "invalid value: integer `2147483648`, expected i32"},
    {"recommendation lowest priority", QX_FORMS(ContextResponse),
     R"({"team_recommendations":[["t","a","r",-2147483648]]})",
     R"(ok {"team_recommendations":[{"title":"t","action":"a","rationale":"r",)"
     R"("priority":-2147483648}]})"},
    {"recommendation without priority", QX_FORMS(ContextResponse),
     R"({"team_recommendations":[{"title":"t","action":"a","rationale":"r"}]})",
     "missing field `priority`"},
    {"governance id any text, kind twice", QX_FORMS(ContextResponse),
     R"({"team_governance":[{"kind":"a","id":"abc","kind":"b"}]})",
     R"(ok {"team_governance":[{"kind":"b","id":"abc"}]})",
     "duplicate field `kind` at line 1 column 49"},
    {"priority signal id any text", QX_FORMS(ContextResponse),
     R"({"team_priority_signals":[{"kind":"k","id":"abc","signal":"s","score":7,"x":[]}]})",
     R"(ok {"team_priority_signals":[{"kind":"k","id":"abc","signal":"s","score":7.0}]})"},
    {"priority signal without score", QX_FORMS(ContextResponse),
     R"({"team_priority_signals":[["k","abc","s"]]})",
     "invalid length 3, expected struct TeamPrioritySignal with 4 elements"},
    {"vcs empty array", QX_FORMS(ContextResponse), R"({"vcs_context":[]})",
     R"(ok {"vcs_context":{}})"},
    {"vcs array of two", QX_FORMS(ContextResponse), R"({"vcs_context":[[1],[{"n":2}]]})",
     R"(ok {"vcs_context":{"repos":[1],"open_pulls":[{"n":2}]}})"},
    {"vcs array of six", QX_FORMS(ContextResponse), R"({"vcs_context":[[],[],[],[],[],[]]})",
     "invalid length 6, expected fewer elements in array",
     "trailing characters at line 1 column 32"},
    {"vcs repos null", QX_FORMS(ContextResponse), R"({"vcs_context":{"repos":null}})",
     "invalid type: null, expected a sequence"},
    {"vcs repos mixed, unknown key skipped", QX_FORMS(ContextResponse),
     R"({"vcs_context":{"repos":[3,"r",{}],"other":1}})",
     R"(ok {"vcs_context":{"repos":[3,"r",{}]}})"},
};
// The order of members matters for which failure is seen first. For items null followed by context
// 5, the value form walks the keys in sorted order and complains about context, while the text
// form reads from the left and stops at items, column 13. A row with two faults therefore needs an
// expectation for each form.
INSTANTIATE_TEST_SUITE_P(Records, ContextResponseTable, ::testing::ValuesIn(kContextResponseCases));

// Only the text form can hold these.
TEST(ContextResponseText, ReaderFailuresCarryTheirPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}  x", "trailing characters at line 1 column 5"},
      {R"({"context":"a",})", "trailing comma at line 1 column 16"},
      {R"({"context":"a")", "EOF while parsing an object at line 1 column 14"},
      {R"({"items":[],)", "EOF while parsing a value at line 1 column 12"},
      {R"({context:1})", "key must be a string at line 1 column 2"},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = read_context_response(text);
    // A reply that decodes has no error to read, so the test stops here before the message is
    // compared.
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().to_string(), expected) << text;
  }
}

TEST(ContextResponseText, NestingLimitCountsTheReplyAndFreeValues) {
  // The reply is level 1; 126 more arrays reach level 127.
  auto nested = [](int depth) {
    // Puts depth opening and as many closing brackets inside the reply object, which makes the
    // deepest level depth + 1.
    return R"({"memory_nodes":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // 126 arrays plus the reply itself are 127 levels, the deepest that is accepted. One more array
  // makes 128 and is refused, so the two calls fix the limit from both sides.
  EXPECT_TRUE(read_context_response(nested(126)).ok());
  auto too_deep = read_context_response(nested(127));
  ASSERT_FALSE(too_deep.ok());
  // Only the start of the message is compared, which leaves the exact column open and keeps the
  // test about the limit.
  EXPECT_TRUE(too_deep.error().to_string().starts_with("recursion limit exceeded at line 1"))
      << too_deep.error().to_string();
  // Keys kept in `extra` spend the same budget.
  auto deep_extra = read_context_response(R"({"x":)" + std::string(200, '[') +
                                          std::string(200, ']') + "}");
  // An unknown key gets no special treatment: its value is read into the record as well, so it
  // must not be a way around the depth limit.
  ASSERT_FALSE(deep_extra.ok());
  EXPECT_TRUE(deep_extra.error().to_string().starts_with("recursion limit exceeded"));
}

TEST(ContextResponseDecoders, EmptyReplyAndDataUnwrappedElsewhere) {
  auto from_text = read_context_response("{}");
  auto from_value = context_response_from_value(nlohmann::json::object());
  ASSERT_TRUE(from_text.ok());
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(from_text.value(), from_value.value());
  // An empty object is a complete reply, as no member is mandatory, and decoding it gives the same
  // record as default construction.
  EXPECT_EQ(from_text.value(), ContextResponse{});
  // An optional list stays unset when it is missing, whereas a plain list such as items is merely
  // empty. The difference matters on writing, where an empty lessons list is written and an empty
  // items list is dropped.
  EXPECT_FALSE(from_value->lessons.has_value());
  EXPECT_TRUE(from_value->items.empty());
  EXPECT_TRUE(from_value->extra.empty());
  // The decoder itself does not unwrap `data`: that is the request core's.
  auto wrapped = context_response_from_value(nlohmann::json{{"data", {{"summary", "s"}}}});
  // The wrapped reply decodes without an error because data is just another unknown key. A caller
  // that forgets to unwrap gets a record with no summary and the payload sitting in extra, not a
  // failure.
  ASSERT_TRUE(wrapped.ok());
  EXPECT_FALSE(wrapped->summary.has_value());
  ASSERT_EQ(wrapped->extra.count("data"), 1u);
}

// A reply carrying every member.
const std::string kCrFull =
    R"({"context":"ctx \"q\"\n","summary":"s","lessons":[{"title":"t","severity":"high"},{}],)"
    R"("remember_items":[{"content":"c","importance":"high"}],)"
    R"("rules_notice":{"status":"stale","current":"1","latest":"2","files_checked":["a.md"],)"
    R"("update_command":"u"},"version_notice":{"behind":true,"current":"1","latest":"2",)"
    R"("upgrade_command":"up"},"semantic_intent":{"intent_type":"q","risk_level":"low",)"
    R"("confidence":0.25,"decision_detected":true,"capture_worthy":true,)"
    R"("suggested_capture_type":"decision","suggested_capture_title":"T",)"
    R"("extracted_entities":["e"],"explanation":"x"},)"
    R"("pressure":{"level":"high","tokens":900,"threshold":1000},"instructions":"i",)"
    R"("suggested_rules":[{"id":")" +
    kCrA +
    R"(","keywords":["k"],"instruction":"do","category":"c","confidence":0.5,)"
    R"("occurrence_count":3}],"matched_skills":[{"name":"s"}],"recent_decisions":[1],)"
    R"("memory_nodes":[{"b":2,"a":1}],"flash_suggestions":["f"],)"
    R"("vcs_context":{"repos":[{"full_name":"o/r"}],"open_pulls":[1],"recent_activity":[2],)"
    R"("notifications":[3],"open_issues":[4]},)"
    R"("project_routing":{"status":"matched","reason":"r","current_workspace_id":")" +
    kCrB + R"(","current_project_id":")" + kCrA +
    R"(","current_project_name":"P","folder_path":"/w","project_switch_signal":true,)"
    R"("suggested_action":"a","candidates":[{"project_id":")" +
    kCrA +
    R"(","score":0.75,"match_reasons":["path"]}]},)"
    R"("checkout_scope":{"installation_id":")" +
    kCrB +
    R"(","checkout_locator":"loc","matched":true,"status":"fresh","canonical_generation":-1,)"
    R"("overlay_generation":2,"indexed_at":"2024","zone":"eu"},)"
    R"("items":[{"typ":"VC","value":"v","score":0.5,"item_id":")" +
    kCrA +
    R"(","item_type":"n"}],)"
    R"("manifest":{"budget":1,"used":2,"included_count":3,"dropped_count":4,)"
    R"("degraded_subsystems":["graph"],"sections":{"a":1}},)"
    R"("matched_skills_typed":[{"id":")" +
    kCrA +
    R"(","name":"n","title":"t","has_actions":true,"priority":-1,"scope":"s",)"
    R"("visibility":"v","workspace_id":")" +
    kCrB + R"(","project_id":")" + kCrA +
    R"("}],"team_context":{"mode":"team","workspace_id":")" + kCrB +
    R"(","workspace_name":"W","project_id":")" + kCrA +
    R"(","confidence":0.5,"reason":"r"},)"
    R"("team_recommendations":[{"title":"t","action":"a","rationale":"r","priority":1}],)"
    R"("team_governance":[{"kind":"k","id":"i","scope":"s","visibility":"v","workspace_id":")" +
    kCrB + R"(","project_id":")" + kCrA + R"(","owner_user_id":")" + kCrB +
    R"("}],"team_priority_signals":[{"kind":"k","id":"i","signal":"s","score":0.25}],)"
    R"("snapshot_insights":[{}],"conversation_audit":[null],"action_required":{"do":"x"},)"
    R"("zeta":1,"alpha":[true]})";

TEST(ContextResponseWriters, FullReplyRoundTripsThroughBothForms) {
  // The input covers nested records, free values and two unknown keys, so a member that either the
  // decoder or the writer forgets shows up as a difference in the comparisons below.
  auto decoded = read_context_response(kCrFull);
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  const ContextResponse& reply = decoded.value();

  // The text form is the input in member order with the extra keys last.
  const std::string text = write_context_response(reply);
  // The input has zeta before alpha. The extra keys are held sorted by name, so they come back as
  // alpha, then zeta, which means the output can't be compared byte for byte with the input.
  EXPECT_TRUE(text.ends_with(R"(,"action_required":{"do":"x"},"alpha":[true],"zeta":1})")) << text;
  auto again = read_context_response(text);
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ(again.value(), reply);
  // Writing settles after one pass: the first output already has its final order and spelling, so
  // decoding and writing it once more must reproduce it exactly.
  EXPECT_EQ(write_context_response(again.value()), text);

  // The value form holds the same members (these floats widen exactly).
  nlohmann::json value = context_response_to_value(reply);
  // Parsed to a value first, because comparing values ignores member order, and the two writers
  // order members differently.
  auto reparsed = types::parse_json(text);
  ASSERT_TRUE(reparsed.ok());
  // Equality of the numbers depends on the input using 0.25, 0.5 and 0.75, which a float holds
  // exactly. With 0.1 the value form would hold a widened float and the text form the short
  // decimal, and the two would differ.
  EXPECT_EQ(value, reparsed.value());
  // The value is moved from here, so the comparison above has to come before it.
  auto from_value = context_response_from_value(std::move(value));
  ASSERT_TRUE(from_value.ok()) << from_value.error().to_string();
  EXPECT_EQ(from_value.value(), reply);

  // Both decoders agree on the same text.
  auto parsed = types::parse_json(kCrFull);
  ASSERT_TRUE(parsed.ok());
  // Decodes the input itself, not the writer's output, so an error that the writer and one decoder
  // have in common can't hide here.
  auto via_value = context_response_from_value(std::move(parsed).value());
  ASSERT_TRUE(via_value.ok());
  EXPECT_EQ(via_value.value(), reply);
}

TEST(ContextResponseWriters, OmissionRulesAndSpelling) {
  ContextResponse reply;
  // The starting point for what follows: with nothing set, not even the plain lists are written.
  EXPECT_EQ(write_context_response(reply), "{}");
  EXPECT_EQ(context_response_to_value(reply), nlohmann::json::object());

  // Set but empty, so it must appear, in contrast to the unset summary.
  reply.context = "";
  // The first emplace makes the optional list present and the second adds one lesson with nothing
  // set, which gives [{}].
  reply.lessons.emplace().emplace_back();
  // A nested record that is present is written as {} even though its lists are empty and therefore
  // dropped.
  reply.vcs_context.emplace();
  reply.version_notice.emplace();
  // Creates the intent and, inside it, an entity list that is present but empty. Unlike the plain
  // lists in the reply, this optional one is written as [].
  reply.semantic_intent.emplace().extracted_entities.emplace();
  // A default rule shows which members are written regardless: the id comes out as the all-zero
  // UUID, and keywords as [] although the list is plain and empty.
  reply.suggested_rules.push_back({});
  // JSON has no spelling for NaN, so the writer has to replace it; the expected text has null
  // there.
  reply.suggested_rules.back().confidence = std::nan("");
  SmartContextItem& item = reply.items.emplace_back();
  item.typ = "VC";
  item.value = "v";
  // 0.1 has no exact float, which makes it a good probe for how the two output forms spell a
  // number.
  item.score = 0.1F;
  // Creates the manifest with zero counts and one unknown key, which must follow the counts in the
  // output.
  reply.manifest.emplace().extra["kept"] = nlohmann::json("x");
  // Inserted in reverse order, so that alpha before zeta in the output can only come from sorting.
  reply.extra["zeta"] = nlohmann::json(1);
  reply.extra["alpha"] = nlohmann::json(2);
  // Known members keep the record's order and not the order they were set in above: vcs_context
  // was set before version_notice but is written well after it.
  EXPECT_EQ(write_context_response(reply),
            R"({"context":"","lessons":[{}],"version_notice":{"behind":false},)"
            R"("semantic_intent":{"intent_type":"","risk_level":"","confidence":0.0,)"
            R"("decision_detected":false,"capture_worthy":false,"extracted_entities":[]},)"
            R"("suggested_rules":[{"id":"00000000-0000-0000-0000-000000000000","keywords":[],)"
            R"("instruction":"","confidence":null,"occurrence_count":0}],"vcs_context":{},)"
            R"("items":[{"typ":"VC","value":"v","score":0.1}],)"
            R"("manifest":{"budget":0,"used":0,"included_count":0,"dropped_count":0,"kept":"x"},)"
            R"("alpha":2,"zeta":1})");

  const nlohmann::json value = context_response_to_value(reply);
  // The value form has to hold a real null and not a floating NaN, so that both forms say the same
  // before any text is made.
  EXPECT_TRUE(value.at("suggested_rules")[0].at("confidence").is_null());
  // The text form above prints the float in its shortest digits, 0.1. The value form stores a
  // double, so the float is widened and keeps its rounding error.
  EXPECT_EQ(value.at("items")[0].at("score").get<double>(), static_cast<double>(0.1F));
  // Printing the widened double shows that error, 0.10000000149011612. The two forms therefore
  // give different text for the same score, and code that compares them has to allow for it.
  EXPECT_EQ(types::json::dump(value.at("items")[0].at("score")), "0.10000000149011612");
  // The presence rules hold for the value form too: a record without content is an empty object
  // and isn't dropped.
  EXPECT_EQ(value.at("vcs_context"), nlohmann::json::object());
  EXPECT_EQ(value.at("lessons"), nlohmann::json::array({nlohmann::json::object()}));
}

TEST(ContextResponseWriters, TextEscapes) {
  ContextResponse reply;
  // A hex escape takes in as many hex digits as follow it, so the slash after \x01 and the
  // backslash after \x7f are what end them. Replacing the slash with a letter from a to f would
  // change the character.
  reply.summary = std::string("q\"\n\x01/\x7f\u00e9\\\t");
  EXPECT_EQ(write_context_response(reply),
            std::string(R"({"summary":"q\"\n\u0001/)") + "\x7f\u00e9" + R"(\\\t"})");
}

TEST(ContextResponseWriters, CopyIsEqualAndIndependent) {
  auto decoded = read_context_response(kCrFull);
  ASSERT_TRUE(decoded.ok());
  const ContextResponse& source = decoded.value();
  // Equality straight after cloning is checked first; the edits that follow then show whether the
  // two records share storage.
  ContextResponse copy = clone_context_response(source);
  EXPECT_EQ(copy, source);
  // The free values are reached through a wrapper, where a copy that took over a pointer would let
  // this edit reach the source. The same is tried for the reply's extra map and the one inside the
  // checkout scope.
  copy.memory_nodes[0].get()["a"] = 99;
  copy.extra["alpha"].get().push_back(false);
  copy.checkout_scope->extra["zone"] = nlohmann::json("us");
  // Empties the list but leaves the optional set; the source must still have its two lessons.
  copy.lessons->clear();
  EXPECT_EQ(source.memory_nodes[0]->at("a"), 1);
  EXPECT_EQ(*source.extra.at("alpha"), nlohmann::json::array({true}));
  EXPECT_EQ(*source.checkout_scope->extra.at("zone"), "eu");
  EXPECT_EQ(source.lessons->size(), 2u);
  // Compares the source's output with that of a fresh decode, which also catches a change in a
  // member the checks above don't name.
  EXPECT_EQ(write_context_response(source), write_context_response(read_context_response(kCrFull).value()));
}

TEST(ContextResponseMembersOfNested, ClassifiersMatchExactly) {
  // The lookup gives back the member's name when the record knows the key, and nothing when it
  // doesn't.
  EXPECT_EQ(identify_member_of<RulesNotice>("files_checked"), "files_checked");
  EXPECT_EQ(identify_member_of<SuggestedRule>("occurrence_count"), "occurrence_count");
  EXPECT_EQ(identify_member_of<VcsContext>("open_issues"), "open_issues");
  EXPECT_EQ(identify_member_of<SmartContextItem>("typ"), "typ");
  // A near miss must not match: type is an unknown key for an item even though typ is known, which
  // is why a table row with type yields an item with an empty typ.
  EXPECT_EQ(identify_member_of<SmartContextItem>("type"), std::nullopt);
  EXPECT_EQ(identify_member_of<ProjectRoutingContext>("candidates"), "candidates");
  // Matching is case sensitive, in line with the row where Context ends up among the unknown keys.
  EXPECT_EQ(identify_member_of<ProjectRoutingCandidate>("Score"), std::nullopt);
  EXPECT_EQ(identify_member_of<ContextResponse>("matched_skills_typed"), "matched_skills_typed");
}

TEST(CheckoutScopeMember, WrittenAsTheReplyWritesIt) {
  CheckoutScopeStatus status;
  status.installation_id = types::Uuid::parse(kCrA).value();
  // A negative number shows that the generation is signed.
  status.canonical_generation = -3;
  status.extra["b"] = nlohmann::json(1);
  // Added after b and holding null, to show that unknown keys are sorted on writing and that their
  // nulls are kept, unlike the null of a known optional member.
  status.extra["a"] = nlohmann::json(nullptr);

  // The writer appends one member to an object that is already open, so the braces belong to the
  // caller.
  std::string out = "{";
  // Tells the writer whether a comma is needed. It starts as true for a fresh object and is passed
  // by reference, so that successive members can update it.
  bool first = true;
  // With no status this function writes an explicit null. The reply leaves the same member out, so
  // the decision to omit it has to be made before this call.
  write_checkout_scope_status(out, first, std::nullopt);
  EXPECT_FALSE(first);
  // The flag is now false, so a comma goes in front. Writing the same key twice serves only to see
  // both outcomes in one string.
  write_checkout_scope_status(out, first, status);
  out += "}";
  // Known members come first in record order, then the unknown ones by name. The overlay
  // generation and the other unset optionals are missing, while matched is written although false.
  EXPECT_EQ(out, R"({"checkout_scope":null,"checkout_scope":{"installation_id":")" + kCrA +
                     R"(","matched":false,"canonical_generation":-3,"a":null,"b":1}})");

  nlohmann::json object = nlohmann::json::object();
  // The value writer sets a key in an existing object, so it needs no comma flag and must be given
  // an object.
  checkout_scope_status_to_value(object, std::nullopt);
  EXPECT_TRUE(object.at("checkout_scope").is_null());
  // The second call replaces the null, because an object value holds a key only once, where the
  // text form above ended up with two.
  checkout_scope_status_to_value(object, status);
  // Here known and unknown keys are sorted together, so a and b move to the front; the value form
  // doesn't keep the record order of the text form.
  EXPECT_EQ(types::json::dump(object),
            R"({"checkout_scope":{"a":null,"b":1,"canonical_generation":-3,"installation_id":")" +
                kCrA + R"(","matched":false}})");

  // In the reply it is the same object.
  ContextResponse reply;
  reply.checkout_scope = status;
  // The search includes the opening brace of the status, so it skips the null entry and lands on
  // the second one. The rest of the string still has the outer closing brace, and one opening
  // brace in front completes the reply.
  EXPECT_EQ(write_context_response(reply), "{" + out.substr(out.find(R"("checkout_scope":{)")));

  CheckoutScopeStatus copy = clone_checkout_scope_status(status);
  EXPECT_EQ(copy, status);
  // Edits the clone's free value in place; the status must keep its 1, so the extra map has to be
  // copied along with its contents.
  copy.extra["b"].get() = 2;
  EXPECT_EQ(*status.extra.at("b"), 1);
}

}  // namespace
}  // namespace qx::client
