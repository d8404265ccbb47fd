// The capsule records against exact texts: each table row is decoded from
// reply text and from the parsed value, and what comes back (the record
// written to a JSON value, or the decode error) is compared on both roads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/capsule_records.hpp"

namespace qx::testing::capsule_records {
namespace {

using nlohmann::json;
namespace rec = types::json;
using namespace client;

// Pins how the capsule, share, chunk and audit records, and the records nested in them, are
// decoded and written back. A row's input goes once through a text reader and once, after
// json::parse, through a value reader; outcome() folds each result into one string that is
// compared with the row. check_rows drives that loop, and check_layer_rows feeds it the generic
// reader and writer for records tested without functions of their own. The tests share constants
// but no mutable state, so they can run in any order. Facts that written text cannot show, such as
// an infinite number, are asserted beside the tables.
constexpr const char* kU = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// One case of a table. An empty expected_from_value means that both roads must give `expected`.
// That marker is free to use because an outcome is never empty: it is either JSON text or a string
// that starts with "error: ".
struct Row {
  const char* label;
  std::string input;
  std::string expected;  // the written value's compact text, or "error: {message}"
  // Set where the two roads part: a repeated member (the parsed value keeps
  // the last one), and too long an array (the reader meets more text where
  // the record ends).
  std::string expected_from_value{};
};

// Folds success and failure into one string, so a row needs a single expected field and a record
// accepted by mistake shows its written form in the failure output. The writer is passed in
// because some tables use a named function and others a shortened form.
template <class T>
std::string outcome(const Result<T, types::DecodeError>& decoded,
                    const std::function<json(const T&)>& write) {
  // Must come before the dereference below, since a failed result holds no record to write.
  if (!decoded) return "error: " + decoded.error().message;
  return write(*decoded).dump();
}

// The generic writer fills an out parameter; this wraps it into a function that returns the value,
// the shape that check_rows takes for `write`.
template <class T>
json written(const T& value) {
  json out;
  rec::to_value(value, out);
  return out;
}

// Runs each row down both roads. Callers must name T explicitly: it cannot be deduced from the
// lambdas and function pointers they pass, because those still have to be converted to
// std::function.
template <class T>
void check_rows(std::span<const Row> rows,
                const std::function<Result<T, types::DecodeError>(std::string_view)>& from_text,
                const std::function<Result<T, types::DecodeError>(json&&)>& from_value,
                const std::function<json(const T&)>& write) {
  for (const Row& row : rows) {
    // Puts the label into any failure below. Without it, a mismatch would point at the same two
    // lines for each row of each table.
    SCOPED_TRACE(row.label);
    EXPECT_EQ(outcome<T>(from_text(row.input), write), row.expected) << "from text";
    // The parser keeps the last of two members with the same name, so the value reader cannot see
    // a repetition. For {"name":"a","name":"b"} the text road reports a duplicate while this road
    // reads "b".
    json parsed = json::parse(row.input);
    // The value reader takes an rvalue and may take the parsed tree apart, so each row parses
    // afresh and nothing reads `parsed` after this call.
    EXPECT_EQ(outcome<T>(from_value(std::move(parsed)), write),
              row.expected_from_value.empty() ? row.expected : row.expected_from_value)
        << "from value";
  }
}

// For records tested through the generic layer alone. Lambdas wrap the two readers to give them
// the exact signatures that check_rows expects.
template <class T>
void check_layer_rows(std::span<const Row> rows) {
  check_rows<T>(
      rows, [](std::string_view text) { return rec::from_text<T>(text); },
      [](json&& value) { return rec::from_value<T>(std::move(value)); }, &written<T>);
}

// Builds a JSON array of `count` nulls: nulls(2) gives [null,null] and nulls(0) gives []. The
// comma is tied to the index so that none comes before the first element.
std::string nulls(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += i == 0 ? "null" : ",null";
  return out + "]";
}

// What an empty object writes back. These five members appear even when the input lacks them,
// while the optional ones are left out. Rows where null means absent expect this same text.
constexpr const char* kEmptyCapsule =
    R"({"capsule_id":"","links":{},"policy":{"allowed_sections":[],"denied_sections":[],)"
    R"("include_personal":false},"schema_version":"","sections":[]})";

// Separates three kinds of member: those where null counts as absent (name, status, readiness),
// those that may be missing but refuse null (capsule_id, sections, policy, links), and free blocks
// kept as given (scope, status). The named capsule functions are used here, so they are tested
// along with the layer beneath.
TEST(CapsuleRecord, MissingNullAndPositionalTable) {
  // The positional form: the two texts first, then every optional member as
  // null, the policy, sections and links as their empty forms.
  const std::string twenty =
      R"(["1","cap_1",null,null,null,null,null,null,null,null,null,null,{},null,[],{},null,)"
      R"(null,null,null])";
  // Cuts the six characters of ",null]" and closes the array again, which leaves 19 elements. The
  // last member has no default in the positional form, so the array is refused although an object
  // may leave the same member out.
  const std::string nineteen = twenty.substr(0, twenty.size() - std::string(",null]").size()) + "]";
  // Drops only the closing bracket and appends one more null. The text reader stops after element
  // 20 and finds characters left over, while the value reader knows the array's size and can
  // report 21; hence the two expected texts in that row.
  const std::string twenty_one = twenty.substr(0, twenty.size() - 1) + ",null]";
  // The messages are compared in full, so the wording, the backticks around values and the record
  // names are part of what is fixed. Note the row with "id": it is not another spelling of
  // capsule_id, which stays empty.
  const Row rows[] = {
      {"empty object", "{}", kEmptyCapsule},
      {"capsule_id null", R"({"capsule_id":null})", "error: invalid type: null, expected a string"},
      {"capsule_id a number", R"({"capsule_id":5})",
       "error: invalid type: integer `5`, expected a string"},
      {"name null is absent", R"({"name":null})", kEmptyCapsule},
      {"name a number", R"({"name":1})", "error: invalid type: integer `1`, expected a string"},
      {"status null is absent", R"({"status":null})", kEmptyCapsule},
      {"status and scope kept as given", R"({"status":"ready","scope":{"a":[1,null]}})",
       R"({"capsule_id":"","links":{},"policy":{"allowed_sections":[],"denied_sections":[],)"
       R"("include_personal":false},"schema_version":"","scope":{"a":[1,null]},"sections":[],)"
       R"("status":"ready"})"},
      {"sections null", R"({"sections":null})", "error: invalid type: null, expected a sequence"},
      {"policy null", R"({"policy":null})",
       "error: invalid type: null, expected struct SablecratePolicy"},
      {"links null", R"({"links":null})",
       "error: invalid type: null, expected struct SablecrateLinks"},
      {"resolved scope and readiness null are absent",
       R"({"resolved_scope":null,"readiness":null})", kEmptyCapsule},
      {"unknown member dropped", R"({"id":"cap_1","extra":{"deep":true}})", kEmptyCapsule},
      {"a time held verbatim", R"({"created_at":"last tuesday-ish"})",
       R"({"capsule_id":"","created_at":"last tuesday-ish","links":{},"policy":{)"
       R"("allowed_sections":[],"denied_sections":[],"include_personal":false},)"
       R"("schema_version":"","sections":[]})"},
      {"repeated name", R"({"name":"a","name":"b"})", "error: duplicate field `name`",
       R"({"capsule_id":"","links":{},"name":"b","policy":{"allowed_sections":[],)"
       R"("denied_sections":[],"include_personal":false},"schema_version":"","sections":[]})"},
      {"twenty elements", twenty,
       R"({"capsule_id":"cap_1","links":{},"policy":{"allowed_sections":[],)"
       R"("denied_sections":[],"include_personal":false},"schema_version":"1","sections":[]})"},
      {"nineteen elements", nineteen,
       "error: invalid length 19, expected struct SablecrateResponse with 20 elements"},
      {"twenty-one elements", twenty_one, "error: trailing characters",
       "error: invalid length 21, expected fewer elements in array"},
      {"a string", R"("cap_1")",
       R"(error: invalid type: string "cap_1", expected struct SablecrateResponse)"},
  };
  check_rows<SablecrateResponse>(rows, &sablecrate_response_from_text,
                                 &sablecrate_response_from_value, &sablecrate_response_to_value);
}

// The tables mostly leave members out; this test fills all twenty, so a member that is read but
// not written, or the other way round, is noticed. It also checks that both readers produce equal
// records.
TEST(CapsuleRecord, EveryMemberWrittenInByteOrder) {
  // The values are picked to cross a rule on the way: the token limit is the largest 32-bit
  // unsigned number, the second section leaves out data and item_count, and the readiness check is
  // given by position with an integer weight.
  const std::string full = std::string(R"({
    "schema_version":"1","capsule_id":"cap_1","source":{"kind":"session"},"name":"n",
    "purpose":"handoff","mode":"snapshot","scope":"project","created_at":"c",
    "generated_at":"g","expires_at":"e","fingerprint":"f","freshness":[1],
    "policy":{"audience":"team","max_inline_tokens":4294967295},"bootstrap":{"prompt":"p"},
    "sections":[{"id":"s1","data":{"k":1},"item_count":3},{"id":"s2","stale_count":2}],
    "links":{"self":"https://h/c"},"status":"ok","redaction_summary":{"n":0},
    "resolved_scope":{"resolution_method":"folder","confidence":0.8,"project_id":")") +
                           kU + R"("},
    "readiness":{"score":0.7,"label":"good","checks":[["c1","Check",true,2]]}})";
  auto capsule = sablecrate_response_from_text(full);
  // Stops the test here on failure, since the lines below dereference the capsule.
  ASSERT_TRUE(capsule) << capsule.error().message;
  const json value = sablecrate_response_to_value(*capsule);
  std::vector<std::string> names;
  // A json object iterates in key order, so a lost or extra member shifts this list against the
  // expected one and the failure names it.
  for (const auto& [name, member] : value.items()) names.push_back(name);
  const std::vector<std::string> byte_order = {"bootstrap",      "capsule_id",
                                               "created_at",     "expires_at",
                                               "fingerprint",    "freshness",
                                               "generated_at",   "links",
                                               "mode",           "name",
                                               "policy",         "purpose",
                                               "readiness",      "redaction_summary",
                                               "resolved_scope", "schema_version",
                                               "scope",          "sections",
                                               "source",         "status"};
  EXPECT_EQ(names, byte_order);
  // Shows defaults next to optional members. The first section gave no stale_count and still gets
  // 0, while the second gave no item_count and no data and gets neither.
  EXPECT_EQ(value["sections"].dump(),
            R"([{"chunk_ids":[],"data":{"k":1},"id":"s1","item_count":3,"stale_count":0,)"
            R"("summary":"","title":""},{"chunk_ids":[],"id":"s2","stale_count":2,"summary":"",)"
            R"("title":""}])");
  // The confidence is held in 32 bits and widened to a double when written. The nearest float to
  // 0.8 is slightly above it, so the text reads 0.800000011920929; writing 0.8 would mean that the
  // field had become a double.
  EXPECT_EQ(value["resolved_scope"].dump(),
            std::string(R"({"confidence":0.800000011920929,"project_id":")") + kU +
                R"(","resolution_method":"folder"})");
  // The positional check comes back as an object, and its weight 2 as 2.0 because the field is a
  // floating-point number. 0.7 widens to 0.699999988079071 by the same rule as the confidence
  // above.
  EXPECT_EQ(value["readiness"].dump(),
            R"({"checks":[{"id":"c1","label":"Check","passed":true,"weight":2.0}],)"
            R"("label":"good","score":0.699999988079071})");

  // The parsed value gives the same record.
  auto again = sablecrate_response_from_value(json::parse(full));
  ASSERT_TRUE(again) << again.error().message;
  // Compares whole records, so it also covers members whose text is not checked above, such as
  // bootstrap or freshness.
  EXPECT_EQ(*again, *capsule);
}

// A list has no partial result: two good elements before a bad one are not returned. A missing
// capsule_id is no error, however, so such an element stays in the list with an empty id.
TEST(CapsuleRecord, ListsFailAsAWhole) {
  using List = std::vector<SablecrateResponse>;
  const Row rows[] = {
      {"empty list", "[]", "[]"},
      {"third element without an id still decodes",
       R"([{"capsule_id":"a"},{"capsule_id":"b"},{"name":"c"}])", R"(["a","b",""])"},
      {"third element null", R"([{"capsule_id":"a"},{"capsule_id":"b"},null])",
       "error: invalid type: null, expected struct SablecrateResponse"},
  };
  // The list type is read through the generic layer, which shows that the element rules apply
  // unchanged inside an array.
  check_rows<List>(
      rows, [](std::string_view text) { return rec::from_text<List>(text); },
      [](json&& value) { return rec::from_value<List>(std::move(value)); },
      [](const List& list) {
        // Writes just the ids, which keeps the expected texts short: three capsules become
        // ["a","b",""].
        json ids = json::array();
        for (const auto& capsule : list) ids.push_back(capsule.capsule_id);
        return ids;
      });
}

// Covers records nested in a capsule, decoded on their own. The policy can be wholly empty, a
// section needs its id, and a thin section needs its threshold as well.
TEST(CapsulePolicyAndSections, MissingNullAndPositionalTable) {
  // The token limit is an unsigned 32-bit number: 4294967295 passes, 4294967296 and -1 are invalid
  // values, and 1.0 is an invalid type although it is whole. The message kind therefore tells a
  // range problem from a type problem.
  const Row policy[] = {
      {"empty object", "{}",
       R"({"allowed_sections":[],"denied_sections":[],"include_personal":false})"},
      {"audience null is absent", R"({"audience":null})",
       R"({"allowed_sections":[],"denied_sections":[],"include_personal":false})"},
      {"include_personal null", R"({"include_personal":null})",
       "error: invalid type: null, expected a boolean"},
      {"allowed_sections null", R"({"allowed_sections":null})",
       "error: invalid type: null, expected a sequence"},
      {"largest token limit", R"({"max_inline_tokens":4294967295})",
       R"({"allowed_sections":[],"denied_sections":[],"include_personal":false,)"
       R"("max_inline_tokens":4294967295})"},
      {"token limit past 32 bits", R"({"max_inline_tokens":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {"negative token limit", R"({"max_inline_tokens":-1})",
       "error: invalid value: integer `-1`, expected u32"},
      {"whole number with a fraction", R"({"max_inline_tokens":1.0})",
       "error: invalid type: floating point `1.0`, expected u32"},
  };
  check_layer_rows<SablecratePolicy>(policy);

  // In an array, members with a default are filled in until one without is met. From ["s"] the id
  // is taken, title and summary default, and content_type at index 3 fails, so the error says
  // length 3 and not 1. As an object, the same record with only an id is accepted.
  const Row sections[] = {
      {"only an id", R"({"id":"s"})",
       R"({"chunk_ids":[],"id":"s","stale_count":0,"summary":"","title":""})"},
      {"everything but the id",
       R"({"title":"t","summary":"s","content_type":"c","item_count":1,"inline_tokens":2,)"
       R"("fingerprint":"f","chunk_ids":["k"],"data":1,"last_verified_at":"v","stale_count":3})",
       "error: missing field `id`"},
      {"title null", R"({"id":"s","title":null})", "error: invalid type: null, expected a string"},
      {"data null is absent", R"({"id":"s","data":null})",
       R"({"chunk_ids":[],"id":"s","stale_count":0,"summary":"","title":""})"},
      {"data object kept, unknown key dropped", R"({"id":"s","data":{"a":[1]},"weight":9})",
       R"({"chunk_ids":[],"data":{"a":[1]},"id":"s","stale_count":0,"summary":"","title":""})"},
      {"id twice", R"({"id":"a","id":"b"})", "error: duplicate field `id`",
       R"({"chunk_ids":[],"id":"b","stale_count":0,"summary":"","title":""})"},
      {"one-element array", R"(["s"])",
       "error: invalid length 3, expected struct SablecrateSection with 11 elements"},
      {"a bare string", R"("s")",
       R"(error: invalid type: string "s", expected struct SablecrateSection)"},
  };
  check_layer_rows<SablecrateSection>(sections);

  // The object form accepts its members in any order, and the written form sorts them by name. An
  // array of two stops at index 2, where threshold is due and has no default.
  const Row thin[] = {
      {"no threshold", R"({"id":"t","items":1})", "error: missing field `threshold`"},
      {"all three", R"({"threshold":5,"items":1,"id":"t"})",
       R"({"id":"t","items":1,"threshold":5})"},
      {"two-element array", R"(["t",1])",
       "error: invalid length 2, expected struct SablecrateThinSection with 3 elements"},
  };
  check_layer_rows<SablecrateThinSection>(thin);
}

// The two records differ in how they treat short arrays. Links need all ten positions, even if all
// are null, whereas a resolved scope accepts [] because each of its members can be filled in.
TEST(CapsuleLinksAndScope, MissingNullAndPositionalTable) {
  // Names match exactly, so a different case or an additional underscore makes a member unknown,
  // and it is dropped without an error. An empty string is still a value: "self":"" is written
  // back, while "self":null is not.
  const Row links[] = {
      {"a name with two underscores", R"({"knowledge_graph__url":"x"})", "{}"},
      {"other case and camel case", R"({"Self":"x","shareUrl":"y"})", "{}"},
      {"self null", R"({"self":null})", "{}"},
      {"empty self kept beside chunks", R"({"self":"","chunks":"c"})",
       R"({"chunks":"c","self":""})"},
      {"self twice, first null", R"({"self":null,"self":"x"})", "error: duplicate field `self`",
       R"({"self":"x"})"},
      {"stream a number", R"({"stream":1})", "error: invalid type: integer `1`, expected a string"},
      {"nine strings", R"(["a","b","c","d","e","f","g","h","i"])",
       "error: invalid length 9, expected struct SablecrateLinks with 10 elements"},
      {"ten nulls", nulls(10), "{}"},
      {"eleven values", nulls(11), "error: trailing characters",
       "error: invalid length 11, expected fewer elements in array"},
      {"a boolean", "true", "error: invalid type: boolean `true`, expected struct SablecrateLinks"},
  };
  check_layer_rows<SablecrateLinks>(links);

  // The same id as kU in capitals, to show that letter case is lost when the text is parsed into
  // an id.
  const std::string upper = "67E55044-10B1-426F-9247-BB680E5FE0C8";
  // Confidence has a default but refuses null. 1e39 is beyond the largest float, about 3.4e38, so
  // it becomes infinity, and the JSON library writes infinity as null. Values such as -0.5 pass,
  // as no range is imposed. The record has seven members, which is why eight values are too many.
  const Row scope[] = {
      {"empty object", "{}", R"({"confidence":0.0,"resolution_method":""})"},
      {"empty array", "[]", R"({"confidence":0.0,"resolution_method":""})"},
      {"method and confidence by position", R"(["explicit",1])",
       R"({"confidence":1.0,"resolution_method":"explicit"})"},
      {"confidence null", R"({"confidence":null})", "error: invalid type: null, expected f32"},
      {"method null", R"({"resolution_method":null})",
       "error: invalid type: null, expected a string"},
      {"workspace null", R"({"workspace_id":null})",
       R"({"confidence":0.0,"resolution_method":""})"},
      {"workspace a number", R"({"workspace_id":7})",
       "error: invalid type: integer `7`, expected a formatted UUID string"},
      {"upper-case UUID written in lower case", R"({"project_id":")" + upper + R"("})",
       std::string(R"({"confidence":0.0,"project_id":")") + kU + R"(","resolution_method":""})"},
      {"0.95 widened", R"({"confidence":0.95})",
       R"({"confidence":0.949999988079071,"resolution_method":""})"},
      {"too large for 32 bits", R"({"confidence":1e39})",
       R"({"confidence":null,"resolution_method":""})"},
      {"negative kept", R"({"confidence":-0.5})", R"({"confidence":-0.5,"resolution_method":""})"},
      {"eight values", R"(["m",1,null,null,null,null,null,null])", "error: trailing characters",
       "error: invalid length 8, expected fewer elements in array"},
  };
  check_layer_rows<SablecrateResolvedScope>(scope);

  // Checked outside the table because only the start of the message is fixed here; what follows
  // the prefix depends on how the id is malformed.
  auto bad = rec::from_value<SablecrateResolvedScope>(json::parse(R"({"workspace_id":"nope"})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("UUID parsing failed: ")) << bad.error().message;
  // The row with 1e39 shows null, which positive infinity, negative infinity and NaN would share.
  // This looks at the field itself to pin down which one it is.
  auto infinite = rec::from_text<SablecrateResolvedScope>(R"({"confidence":1e39})");
  ASSERT_TRUE(infinite);
  EXPECT_TRUE(std::isinf(infinite->confidence) && infinite->confidence > 0);
}

// Score and label are required and the four lists are not. Unlike the lists of a policy or
// section, these are left out of the written form when empty, so [] and a missing list give the
// same text.
TEST(CapsuleReadiness, MissingNullAndPositionalTable) {
  // For {} the error names score, the first required member, and not label. By position, two
  // elements are enough because the lists default. A check has no defaults: with three of its four
  // values the whole readiness record fails, and the length in the message is the check's own.
  const Row readiness[] = {
      {"score and label only", R"({"score":0.5,"label":"ok","extra":1})",
       R"({"label":"ok","score":0.5})"},
      {"integer score", R"({"score":85,"label":"x"})", R"({"label":"x","score":85.0})"},
      {"score 0.7 widened", R"({"score":0.7,"label":"x"})",
       R"({"label":"x","score":0.699999988079071})"},
      {"score a string", R"({"score":"high","label":"x"})",
       R"(error: invalid type: string "high", expected f32)"},
      {"missing_sections null", R"({"score":1,"label":"x","missing_sections":null})",
       "error: invalid type: null, expected a sequence"},
      {"empty lists left out",
       R"({"score":1,"label":"x","missing_sections":[],"checks":[],"thin_sections":[]})",
       R"({"label":"x","score":1.0})"},
      {"lists written when they hold something",
       R"({"score":1,"label":"x","missing_sections":["a"],"suggestions":["b"],)"
       R"("thin_sections":[{"id":"t","items":1,"threshold":3}]})",
       R"({"label":"x","missing_sections":["a"],"score":1.0,"suggestions":["b"],)"
       R"("thin_sections":[{"id":"t","items":1,"threshold":3}]})"},
      {"score twice", R"({"score":1,"score":2,"label":"x"})", "error: duplicate field `score`",
       R"({"label":"x","score":2.0})"},
      {"neither score nor label", "{}", "error: missing field `score`"},
      {"check without weight",
       R"({"score":1,"label":"x","checks":[{"id":"c","label":"l","passed":true}]})",
       "error: missing field `weight`"},
      {"check passed as a number",
       R"({"score":1,"label":"x","checks":[{"id":"c","label":"l","passed":1,"weight":1}]})",
       "error: invalid type: integer `1`, expected a boolean"},
      {"two-element array", R"([0.25,"low"])", R"({"label":"low","score":0.25})"},
      {"one-element array", "[0.25]",
       "error: invalid length 1, expected struct SablecrateReadiness with 6 elements"},
      {"check by position", R"([1,"x",[],[],[],[["c","l",false,0.5]]])",
       R"({"checks":[{"id":"c","label":"l","passed":false,"weight":0.5}],"label":"x",)"
       R"("score":1.0})"},
      {"check of three elements", R"([1,"x",[],[],[],[["c","l",false]]])",
       "error: invalid length 3, expected struct SablecrateReadinessCheck with 4 elements"},
  };
  check_layer_rows<SablecrateReadiness>(readiness);
}

// Builds a share object around the one member it requires. `members` is the inside of an object
// without braces or a leading comma; share_with("") gives an object with nothing but the id.
std::string share_with(const std::string& members) {
  return std::string(R"({"id":")") + kU + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// The written form of a share that has only an id. Missing optional members leave no trace, while
// the flags, use_count, token_prefix and warnings appear with their defaults.
const std::string kBareShare = std::string(R"({"id":")") + kU +
                               R"(","single_use":false,"token_prefix":"","unlock_key_active":)"
                               R"(false,"use_count":0,"warnings":[]})";

std::string bare_share_plus(const std::string& member) {
  // `member` sorts after "id" and before "single_use".
  std::string out = kBareShare;
  // Texts are compared byte for byte, so the new member must land where sorting would put it. That
  // holds for latest_ack, max_uses and name; a member such as unlock_key sorts later, so rows with
  // it spell out the whole text.
  out.insert(out.find(",\"single_use\""), "," + member);
  return out;
}

// Besides the null rules, this table fixes the signed range of max_uses: 2147483647 and -1 are
// kept, 2147483648 is refused. Several of its optional members are absent when null, but use_count
// and single_use reject null.
TEST(CapsuleShare, MissingNullAndPositionalTable) {
  // Built by position because most of the places are null. The id takes place 1, so the loop
  // starts at 2 and i is the place being filled, counted from one.
  std::string eighteen = std::string(R"([")") + kU + R"(")";
  for (int i = 2; i <= 18; ++i) {
    // token_prefix, warnings, single_use and use_count take no null.
    eighteen += i == 6    ? R"(,"tok")"
                : i == 14 ? ",[]"
                : i == 15 ? ",true"
                : i == 17 ? ",4"
                          : ",null";
  }
  eighteen += "]";
  // The last comma stands before the final null, so cutting there removes exactly one element.
  // Places 19 to 22 can be left off, but place 18 cannot, which is why 18 elements decode and 17
  // fail with a message that speaks of 22.
  const std::string seventeen = eighteen.substr(0, eighteen.rfind(',')) + "]";
  // An empty list is not treated alike everywhere: sections_read disappears when empty,
  // unlock_destinations is kept as [] because there null and empty are different states. An empty
  // latest_ack object is an error, since acked_at is required once the object is present.
  const Row rows[] = {
      {"only an id", share_with(""), kBareShare},
      {"no id", R"({"token_prefix":"t","use_count":1})", "error: missing field `id`"},
      {"id null", R"({"id":null})", "error: invalid type: null, expected a formatted UUID string"},
      {"id a number", R"({"id":3})",
       "error: invalid type: integer `3`, expected a formatted UUID string"},
      {"max_uses null is absent", share_with(R"("max_uses":null)"), kBareShare},
      {"largest max_uses", share_with(R"("max_uses":2147483647)"),
       bare_share_plus(R"("max_uses":2147483647)")},
      {"max_uses past 32 bits", share_with(R"("max_uses":2147483648)"),
       "error: invalid value: integer `2147483648`, expected i32"},
      {"negative max_uses", share_with(R"("max_uses":-1)"), bare_share_plus(R"("max_uses":-1)")},
      {"max_uses with a fraction", share_with(R"("max_uses":3.0)"),
       "error: invalid type: floating point `3.0`, expected i32"},
      {"use_count null", share_with(R"("use_count":null)"),
       "error: invalid type: null, expected i32"},
      {"single_use null", share_with(R"("single_use":null)"),
       "error: invalid type: null, expected a boolean"},
      {"latest_ack null is absent", share_with(R"("latest_ack":null)"), kBareShare},
      {"latest_ack empty", share_with(R"("latest_ack":{})"), "error: missing field `acked_at`"},
      {"empty sections_read left out",
       share_with(R"("latest_ack":{"acked_at":"t","sections_read":[],"user_id":null})"),
       bare_share_plus(R"("latest_ack":{"acked_at":"t"})")},
      {"unlock_destinations null is absent", share_with(R"("unlock_destinations":null)"),
       kBareShare},
      {"empty unlock_destinations kept", share_with(R"("unlock_destinations":[])"),
       std::string(R"({"id":")") + kU +
           R"(","single_use":false,"token_prefix":"","unlock_destinations":[],)"
           R"("unlock_key_active":false,"use_count":0,"warnings":[]})"},
      {"unlock key kept as given", share_with(R"("unlock_key":"k-1","unlock_key_active":true)"),
       std::string(R"({"id":")") + kU +
           R"(","single_use":false,"token_prefix":"","unlock_key":"k-1",)"
           R"("unlock_key_active":true,"use_count":0,"warnings":[]})"},
      {"unknown member dropped", share_with(R"("token":"zelth_secret")"), kBareShare},
      {"name twice", share_with(R"("name":"a","name":"b")"), "error: duplicate field `name`",
       bare_share_plus(R"("name":"b")")},
      {"eighteen elements", eighteen,
       std::string(R"({"id":")") + kU +
           R"(","single_use":true,"token_prefix":"tok","unlock_key_active":false,)"
           R"("use_count":4,"warnings":[]})"},
      {"seventeen elements", seventeen,
       "error: invalid length 17, expected struct SablecrateShareResponse with 22 elements"},
      {"an acknowledgement by position", share_with(R"("latest_ack":["t"])"),
       bare_share_plus(R"("latest_ack":{"acked_at":"t"})")},
  };
  check_rows<SablecrateShareResponse>(rows, &sablecrate_share_from_text,
                                      &sablecrate_share_from_value, &sablecrate_share_to_value);

  // The id is a parsed UUID and not free text. The prefix alone is compared, as in the resolved
  // scope test.
  auto not_uuid = sablecrate_share_from_text(R"({"id":"s1"})");
  ASSERT_FALSE(not_uuid);
  EXPECT_TRUE(not_uuid.error().message.starts_with("UUID parsing failed: "))
      << not_uuid.error().message;

  // For an acknowledgement, null is a successful result that holds nothing. The two checks keep
  // these apart: first that decoding worked, then that no record is inside.
  auto ack = sablecrate_ack_summary_from_text("null");
  ASSERT_TRUE(ack);
  EXPECT_FALSE(*ack);
  // An empty array is not another way to say "none". It is read as a record by position and fails
  // at index 0, where acked_at is due.
  auto empty_ack = sablecrate_ack_summary_from_value(json::array());
  ASSERT_FALSE(empty_ack);
  EXPECT_EQ(empty_ack.error().message,
            "invalid length 0, expected struct SablecrateAckSummary with 4 elements");
}

// The counterpart of the full capsule test for a share with all 22 members set, followed by the
// rules for a list of shares.
TEST(CapsuleShare, EveryMemberWrittenInByteOrderAndListsAsAWhole) {
  // The acknowledgement's user_id needs kU spliced in, which is why the raw string is broken up.
  // The members are given in the order of the positional form, not the sorted order they are
  // written in.
  const std::string full = share_with(
      R"("capsule_id":"cap_1","name":"n","audience":"team","permissions":"read",)"
      R"("token_prefix":"zelth_ab","share_url":"s","api_url":"a","agent_url":"g",)"
      R"("expires_at":"e","revoked_at":"r","last_accessed_at":"l","created_at":"c",)"
      R"("warnings":["w"],"single_use":true,"max_uses":3,"use_count":1,"consumed_at":"x",)"
      R"("latest_ack":{"acked_at":"t","sections_read":["s1"],"notes":"fine","user_id":")" +
      std::string(kU) +
      R"("},"unlock_key":"k","unlock_destinations":["explorer"],"unlock_key_active":true)");
  auto share = sablecrate_share_from_text(full);
  ASSERT_TRUE(share) << share.error().message;
  const json value = sablecrate_share_to_value(*share);
  // Collects the names as the capsule test does; the nested acknowledgement is compared as text
  // below because this list covers the outer object alone.
  std::vector<std::string> names;
  for (const auto& [name, member] : value.items()) names.push_back(name);
  const std::vector<std::string> byte_order = {"agent_url",        "api_url",
                                               "audience",         "capsule_id",
                                               "consumed_at",      "created_at",
                                               "expires_at",       "id",
                                               "last_accessed_at", "latest_ack",
                                               "max_uses",         "name",
                                               "permissions",      "revoked_at",
                                               "share_url",        "single_use",
                                               "token_prefix",     "unlock_destinations",
                                               "unlock_key",       "unlock_key_active",
                                               "use_count",        "warnings"};
  EXPECT_EQ(names, byte_order);
  EXPECT_EQ(value["latest_ack"].dump(),
            std::string(R"({"acked_at":"t","notes":"fine","sections_read":["s1"],"user_id":")") +
                kU + R"("})");

  // A list reader expects the array itself: an object with an "items" array is refused as a map. A
  // bad second element fails the list, as with capsules.
  const Row lists[] = {
      {"empty listing", "[]", "[]"},
      {"an object without an envelope", R"({"items":[]})",
       "error: invalid type: map, expected a sequence"},
      {"second element without an id", "[" + share_with("") + R"(,{"name":"x"}])",
       "error: missing field `id`"},
  };
  using List = std::vector<SablecrateShareResponse>;
  // The text road uses the generic reader and the value road the named list function, so the rows
  // also require the two to agree.
  check_rows<List>(
      lists, [](std::string_view text) { return rec::from_text<List>(text); },
      &sablecrate_share_list_from_value,
      [](const List& list) {
        json out = json::array();
        for (const auto& s : list) out.push_back(sablecrate_share_to_value(s));
        return out;
      });
}

// Chunks have no required member when given as an object, and the second half checks the sentence
// built from a decoded chunk.
TEST(CapsuleChunk, MissingNullAndPositionalTableAndText) {
  // item_count is optional and unsigned: null leaves it out, 0 is written, -1 is out of range. A
  // data value of false is kept, as only null counts as absent. With two elements, section_id
  // defaults at index 2 and section_title fails at index 3, hence "length 3".
  const Row rows[] = {
      {"empty object", "{}", R"({"capsule_id":"","chunk_id":"","section_id":""})"},
      {"item_count null is absent", R"({"item_count":null})",
       R"({"capsule_id":"","chunk_id":"","section_id":""})"},
      {"item_count zero written", R"({"item_count":0})",
       R"({"capsule_id":"","chunk_id":"","item_count":0,"section_id":""})"},
      {"negative item_count", R"({"item_count":-1})",
       "error: invalid value: integer `-1`, expected usize"},
      {"item_count with a fraction", R"({"item_count":1.5})",
       "error: invalid type: floating point `1.5`, expected usize"},
      {"item_count a string", R"({"item_count":"3"})",
       R"(error: invalid type: string "3", expected usize)"},
      {"chunk_id null", R"({"chunk_id":null})", "error: invalid type: null, expected a string"},
      {"section_title null is absent", R"({"section_title":null})",
       R"({"capsule_id":"","chunk_id":"","section_id":""})"},
      {"data null is absent", R"({"data":null})",
       R"({"capsule_id":"","chunk_id":"","section_id":""})"},
      {"data false kept", R"({"data":false,"redaction_summary":[1]})",
       R"({"capsule_id":"","chunk_id":"","data":false,"redaction_summary":[1],"section_id":""})"},
      {"extra members ignored", R"({"encoding":"gzip","next_cursor":"n"})",
       R"({"capsule_id":"","chunk_id":"","section_id":""})"},
      {"nine elements", R"(["c","k","s","T","json",2,"f",{"a":1},null])",
       R"({"capsule_id":"c","chunk_id":"k","content_type":"json","data":{"a":1},)"
       R"("fingerprint":"f","item_count":2,"section_id":"s","section_title":"T"})"},
      {"eight elements", R"(["c","k","s","T","json",2,"f",null])",
       "error: invalid length 8, expected struct SablecrateChunkResponse with 9 elements"},
      {"two elements", R"(["c","k"])",
       "error: invalid length 3, expected struct SablecrateChunkResponse with 9 elements"},
      {"ten elements", R"(["c","k","s",null,null,null,null,null,null,null])",
       "error: trailing characters", "error: invalid length 10, expected fewer elements in array"},
      {"a number", "4",
       "error: invalid type: integer `4`, expected struct SablecrateChunkResponse"},
  };
  check_rows<SablecrateChunkResponse>(
      rows, [](std::string_view text) { return rec::from_text<SablecrateChunkResponse>(text); },
      &sablecrate_chunk_from_value, &sablecrate_chunk_to_value);

  // Separate from Row because it expects a plain sentence instead of JSON, and there is one road
  // to check.
  struct TextRow {
    const char* input;
    const char* text;
  };
  // Ids go into the sentence untouched. Empty ids leave two blanks in a row, and a newline or tab
  // inside an id survives. A missing item_count reads as 0, so the sentence does not distinguish
  // it from a given 0 as the JSON form does.
  const TextRow texts[] = {
      {"{}", "Fetched chunk  from section  (0 item(s))."},
      {R"({"chunk_id":"k1","section_id":"s1","item_count":0})",
       "Fetched chunk k1 from section s1 (0 item(s))."},
      {R"({"chunk_id":" k 1\n","section_id":"a\tb","item_count":12})",
       "Fetched chunk  k 1\n from section a\tb (12 item(s))."},
  };
  for (const TextRow& row : texts) {
    auto chunk = sablecrate_chunk_from_value(json::parse(row.input));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(render_chunk_fetched(*chunk), row.text);
  }
}

// Audit events are read and written as lists, so each input is wrapped in an array. The event's
// own id must be a UUID, while its capsule_id is plain text.
TEST(CapsuleAudit, MissingNullAndPositionalTable) {
  // Kept as a fragment without braces because it is needed inside inputs, where it comes first,
  // and inside expected texts, where it sorts after event_kind.
  const std::string id = std::string(R"("id":")") + kU + "\"";
  // Missing details are written as null and not left out, unlike the other optional blocks in
  // these tests. A missing share_id or capsule_id leaves no trace.
  const std::string only_id =
      std::string(R"([{"access_scope":"","details":null,"event_kind":"",)") + id + "}]";
  const std::string twelve = std::string(R"([[")") + kU +
                             R"(","cap_1",null,null,null,null,null,"share","public_share",)"
                             R"("zel",{"n":1},"2026"]])";
  // Cuts at the last comma, just before "2026", and closes both the event and the list. The place
  // it empties has no default, so eleven elements fail.
  const std::string eleven = twelve.substr(0, twelve.rfind(',')) + "]]";
  // Stops before event_kind. That and access_scope have defaults and are filled in at indexes 7
  // and 8; token_prefix at index 9 has none, so the error reports length 9 although seven were
  // given.
  const std::string seven = std::string(R"([[")") + kU + R"(",null,null,null,null,null,null]])";
  const Row rows[] = {
      {"empty list", "[]", "[]"},
      {"only an id", "[{" + id + "}]", only_id},
      {"no id", R"([{"event_kind":"share"}])", "error: missing field `id`"},
      {"capsule_id is not parsed", "[{" + id + R"(,"capsule_id":"cap not a uuid"}])",
       std::string(R"([{"access_scope":"","capsule_id":"cap not a uuid","details":null,)") +
           R"("event_kind":"",)" + id + "}]"},
      {"share_id null is absent", "[{" + id + R"(,"share_id":null}])", only_id},
      {"event_kind null", "[{" + id + R"(,"event_kind":null}])",
       "error: invalid type: null, expected a string"},
      {"details and unknown keys", "[{" + id + R"(,"details":[1,"a"],"ip":"10.0.0.1"}])",
       std::string(R"([{"access_scope":"","details":[1,"a"],"event_kind":"",)") + id + "}]"},
      {"twelve elements", twelve,
       std::string(R"([{"access_scope":"public_share","capsule_id":"cap_1","created_at":"2026",)") +
           R"("details":{"n":1},"event_kind":"share",)" + id + R"(,"token_prefix":"zel"}])"},
      {"eleven elements", eleven,
       "error: invalid length 11, expected struct SablecrateAuditEventResponse with 12 elements"},
      {"seven elements", seven,
       "error: invalid length 9, expected struct SablecrateAuditEventResponse with 12 elements"},
      {"not a list", "null", "error: invalid type: null, expected a sequence"},
  };
  using List = std::vector<SablecrateAuditEventResponse>;
  check_rows<List>(rows, &sablecrate_audit_events_from_text, &sablecrate_audit_events_from_value,
                   [](const List& list) { return sablecrate_audit_events_to_value(list); });

  // Every accepted UUID form reads as the same id, written in lower case.
  for (const char* form :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(form);
    // The form stands inside quotes, so braces and the urn prefix reach the UUID parser as part of
    // the string.
    auto events = sablecrate_audit_events_from_text(std::string(R"([{"id":")") + form + R"("}])");
    ASSERT_TRUE(events) << events.error().message;
    // Comparing with only_id proves that the forms lead to one id, since the written text always
    // uses the hyphenated lower-case form.
    EXPECT_EQ(sablecrate_audit_events_to_value(*events).dump(), only_id);
  }
  // An optional id may be missing or null, but when text is given it has to parse; a bad share_id
  // is not quietly dropped.
  auto bad_share = sablecrate_audit_events_from_text("[{" + id + R"(,"share_id":"nope"}])");
  ASSERT_FALSE(bad_share);
  EXPECT_TRUE(bad_share.error().message.starts_with("UUID parsing failed: "))
      << bad_share.error().message;
}

}  // namespace
}  // namespace qx::testing::capsule_records
