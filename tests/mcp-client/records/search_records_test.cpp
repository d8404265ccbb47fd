// The search reply records and the guided search records: both decoders
// on one table of documents, the sparse writers, the round trip through a
// JSON value that the client search cache relies on, and the guided
// request body.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/records/guided_search.hpp"
#include "mcp-client/records/search_response.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

// Lower case with hyphens, as the writer prints it. Besides being the project id in trust records,
// it is the expected output where guided rows and the request test give the same id in another
// spelling.
const std::string kTrustProject = "67e55044-10b1-426f-9247-bb680e5fe0c8";

class SearchReplyTable : public ::testing::TestWithParam<Case> {};
TEST_P(SearchReplyTable, BothForms) { testing::check(GetParam()); }

// results and paths are written even when empty, while optional members vanish when absent or
// null; an empty rewritten_queries list counts as present. In the array form the first slot,
// results, may be missing but the second may not, so both `[]` and `[[]]` report length 1.
// 9223372036854775808 is 2 to the power 63, one past the largest i64. Hits drop members they do
// not know, such as end_line, but a checkout scope keeps them. An error in a nested record fails
// the whole reply, even if its hits are fine.
const Case kSearchReplyCases[] = {
    {"empty object", QX_FORMS(SearchResponse), "{}", R"(ok {"results":[],"paths":[]})"},
    {"null results", QX_FORMS(SearchResponse), R"({"results":null})",
     "invalid type: null, expected a sequence"},
    {"null paths", QX_FORMS(SearchResponse), R"({"paths":null})",
     "invalid type: null, expected a sequence"},
    {"optional members null are absent", QX_FORMS(SearchResponse),
     R"({"total":null,"has_more":null,"next_cursor":null,"index_trust":null,)"
     R"("checkout_scope":null,"scope_remediation":null,"rewritten_queries":null,)"
     R"("project_map_route":null})",
     R"(ok {"results":[],"paths":[]})"},
    {"empty rewrites stay present", QX_FORMS(SearchResponse), R"({"rewritten_queries":[]})",
     R"(ok {"results":[],"paths":[],"rewritten_queries":[]})"},
    {"negative total", QX_FORMS(SearchResponse), R"({"total":-1})",
     R"(ok {"results":[],"total":-1,"paths":[]})"},
    {"fractional total", QX_FORMS(SearchResponse), R"({"total":1.5})",
     "invalid type: floating point `1.5`, expected i64"},
    {"total written as 12.0", QX_FORMS(SearchResponse), R"({"total":12.0})",
     "invalid type: floating point `12.0`, expected i64"},
    {"total past the signed range", QX_FORMS(SearchResponse), R"({"total":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"query twice", QX_FORMS(SearchResponse), R"({"query":"a","query":"b"})",
     R"(ok {"results":[],"paths":[],"query":"b"})", "duplicate field `query` at line 1 column 20"},
    {"unknown nested member skipped", QX_FORMS(SearchResponse),
     R"({"debug":{"x":[1,{"y":2}]},"count":3})", R"(ok {"results":[],"count":3,"paths":[]})"},
    {"reply as a string", QX_FORMS(SearchResponse), R"("hits")",
     "invalid type: string \"hits\", expected struct SearchResponse"},
    {"empty array", QX_FORMS(SearchResponse), "[]",
     "invalid length 1, expected struct SearchResponse with 25 elements"},
    {"array holding an empty array", QX_FORMS(SearchResponse), "[[]]",
     "invalid length 1, expected struct SearchResponse with 25 elements"},

    // Hits
    {"hit with an integer score", QX_FORMS(SearchResponse), R"({"results":[{"score":3}]})",
     R"(ok {"results":[{"id":"","score":3.0}],"paths":[]})"},
    {"hit as an empty object", QX_FORMS(SearchResponse), R"({"results":[{}]})",
     R"(ok {"results":[{"id":""}],"paths":[]})"},
    {"hit id null", QX_FORMS(SearchResponse), R"({"results":[{"id":null}]})",
     "invalid type: null, expected a string"},
    {"score as a string", QX_FORMS(SearchResponse), R"({"results":[{"score":"1"}]})",
     "invalid type: string \"1\", expected f64"},
    {"hit keeps only its own members", QX_FORMS(SearchResponse),
     R"({"results":[{"id":"a","end_line":9,"file_path":"src/a.rs","start_line":3}]})",
     R"(ok {"results":[{"id":"a","file_path":"src/a.rs","start_line":3}],"paths":[]})"},
    {"metadata null is absent, empty object kept", QX_FORMS(SearchResponse),
     R"({"results":[{"id":"a","metadata":null},{"id":"b","metadata":{}}]})",
     R"(ok {"results":[{"id":"a"},{"id":"b","metadata":{}}],"paths":[]})"},

    // Nested records
    {"trust without committed generation", QX_FORMS(SearchResponse),
     R"({"index_trust":{"project_id":")" + kTrustProject + R"("}})",
     "missing field `committed_generation`"},
    {"trust without project", QX_FORMS(SearchResponse),
     R"({"results":[{"id":"fine"}],"index_trust":{"committed_generation":4}})",
     "missing field `project_id`"},
    {"trust with a bad project id", QX_FORMS(SearchResponse),
     R"({"index_trust":{"project_id":"nope","committed_generation":4}})",
     "UUID parsing failed: invalid character: found `n` at 1"},
    {"trust with the two required members", QX_FORMS(SearchResponse),
     R"({"index_trust":{"committed_generation":4,"project_id":")" + kTrustProject + R"("}})",
     R"(ok {"results":[],"paths":[],"index_trust":{"project_id":")" + kTrustProject +
         R"(","committed_generation":4}})"},
    {"trust as a short array", QX_FORMS(SearchResponse),
     R"({"index_trust":[")" + kTrustProject + R"("]})",
     "invalid length 1, expected struct SearchIndexTrustEnvelope with 9 elements"},
    {"scope with an unknown member", QX_FORMS(SearchResponse),
     R"({"checkout_scope":{"foo":1}})",
     R"(ok {"results":[],"paths":[],"checkout_scope":{"matched":false,"foo":1}})"},
    {"scope as an array", QX_FORMS(SearchResponse), R"({"checkout_scope":[]})",
     "invalid type: sequence, expected struct CheckoutScopeStatus"},
    {"remediation empty", QX_FORMS(SearchResponse), R"({"scope_remediation":{}})",
     R"(ok {"results":[],"paths":[],"scope_remediation":{}})"},
    {"remediation keeps a non-uuid id", QX_FORMS(SearchResponse),
     R"({"scope_remediation":{"requested_workspace_id":"ws-1"}})",
     R"(ok {"results":[],"paths":[],"scope_remediation":{"requested_workspace_id":"ws-1"}})"},
    {"remediation as a short array", QX_FORMS(SearchResponse), R"({"scope_remediation":[null]})",
     "invalid length 1, expected struct SearchScopeRemediation with 5 elements"},
    {"route hint without generated_at", QX_FORMS(SearchResponse),
     R"({"project_map_route":{"stale":true,"reason":"r","title":"t"}})",
     R"(ok {"results":[],"paths":[],"project_map_route":{"title":"t","reason":"r","paths":[],)"
     R"("suggested_queries":[],"stale":true}})"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SearchReplyTable, ::testing::ValuesIn(kSearchReplyCases));

// Fills all 25 top-level members that the length errors in the table count, so one that a writer
// or reader left out would break the equality.
TEST(SearchReplyRecords, ValueFormRoundTripsAFullReply) {
  // The raw string is closed around kTrustProject to splice in the id. The score 0.25 has an exact
  // binary form, so equality does not hang on rounding.
  const std::string text = R"({
    "results":[{"id":"r1","title":"T","content":"c","file_path":"src/a.rs","score":0.25,
      "start_line":7,"language":"rust","location":"src/a.rs:7","breadcrumb":"a > b",
      "metadata":{"k":[1,2]},"origin":"lexical"}],
    "total":1,"count":1,"paths":["src/a.rs"],"query_time_ms":12,"has_more":false,
    "next_offset":10,"next_cursor":"cur","count_is_lower_bound":true,"query":"q",
    "project_index_state":"ready","index_generation":5,"result_generation_min":4,
    "result_generation_max":5,"ingested_at_max":"2026-01-01T00:00:00Z",
    "index_trust":{"project_id":")" + kTrustProject + R"(","committed_generation":5,"source_branch":"main",
      "result_generation_consistent":false},
    "checkout_scope":{"matched":true,"status":"exact","z_extra":null,"a_extra":{"n":1}},
    "scope_valid":false,"scope_reason":"why","scope_remediation":{"reason":"moved"},
    "fallback_used":true,"fallback_reason":"fb","recovered_via_rewrite":true,
    "rewritten_queries":["q2"],
    "project_map_route":{"title":"t","reason":"r","paths":["src"],"suggested_queries":["s"],
      "generated_at":"g","stale":false}})";
  auto read = read_search_response(text);
  ASSERT_TRUE(read) << read.error().to_string();
  // A null in an unknown member is kept as an entry, whereas a null in a known optional member
  // means absent. The equality below therefore needs both the writer and the reader to carry it.
  EXPECT_TRUE(read->checkout_scope->extra.contains("z_extra"));

  const nlohmann::json value = search_response_to_value(*read);
  auto back = search_response_from_value(value);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *read);
  // The text writer keeps declaration order; the value renders byte-ordered.
  EXPECT_TRUE(write_search_response_json(*read).starts_with(R"({"results":[{"id":"r1","title")"));
  // These 30 characters show the sorting at two levels: checkout_scope comes before results, and
  // inside it the unknown a_extra comes before matched, although the document lists it last.
  EXPECT_EQ(value.dump().substr(0, 30), R"({"checkout_scope":{"a_extra":{)");
  // The text form has to round trip on its own too, since it writes the members in a different
  // order from the value.
  EXPECT_EQ(read_search_response(write_search_response_json(*read)).value(), *read);
}

// JSON has no NaN or infinity, so a round trip cannot return such a score: it comes back as no
// score, and the reply is then not equal to the one written.
TEST(SearchReplyRecords, NonFiniteScoreComesBackAbsent) {
  SearchResponse reply;
  reply.results.push_back(SearchResult{.id = "a", .score = std::nan("")});
  reply.results.push_back(SearchResult{.id = "b", .score = std::numeric_limits<double>::infinity()});
  auto back = search_response_from_value(search_response_to_value(reply));
  ASSERT_TRUE(back) << back.error().to_string();
  // Guards the indexing below and shows that a hit survives the loss of its score.
  ASSERT_EQ(back->results.size(), 2u);
  EXPECT_FALSE(back->results[0].score.has_value());
  EXPECT_FALSE(back->results[1].score.has_value());
  // The text writer keeps the member and puts `null` for these scores, unlike a score that was
  // never set, which is left out.
  EXPECT_EQ(write_search_response_json(reply), R"({"results":[{"id":"a","score":null},{"id":"b","score":null}],"paths":[]})");
}

// Case and surrounding white space are ignored. Eight names give false, and `indexing` and
// `partial` are among them, so false does not mean that indexing has finished. The other three
// inputs, one of them the empty string, give true.
TEST(SearchReplyRecords, IndexStateStillBuilding) {
  // A trailing full stop is not trimmed, so `ready.` is not taken for `ready`. The last entry has
  // a no-break space in front and an em space behind, so trimming covers more than ASCII white
  // space.
  const std::pair<std::string_view, bool> cases[] = {
      {" Ready ", false}, {"COMMITTING", false}, {"fresh", false}, {"aging", false},
      {"stale", false},   {"recent", false},     {"partial", false}, {"indexing", false},
      {"", true},         {"queued", true},      {"ready.", true},   {"\u00a0ready\u2003", false},
  };
  for (const auto& [state, building] : cases) {
    // The quotes make leading and trailing spaces visible in the failure message.
    EXPECT_EQ(index_state_still_building(state), building) << "'" << state << "'";
  }
}

// ---- guided search ----

class GuidedReplyTable : public ::testing::TestWithParam<Case> {};
TEST_P(GuidedReplyTable, BothForms) { testing::check(GetParam()); }

// The members written for a reply in which nothing was set, without braces so that rows can wrap
// them. Rows that change query or add a member right after it use substr(11), which drops the
// leading `"query":"",`: 7 characters for the quoted name, 1 colon, 2 quotes and 1 comma. Query
// therefore has to stay first here.
const std::string kGuidedDefaults =
    R"("query":"","degraded":false,"guidance_latency_ms":0,"retrieval_latency_ms":0,)"
    R"("navigator_latency_ms":0,"grounding_base_reused":false,"results":[],"knowledge":[])";

// Unlike SearchResponse, a guided reply given as an array may stop after its first value: `["q"]`
// decodes with defaults for the rest. It has 18 slots, so a nineteenth value is too many; in the
// text form that is the `1` at column 80. Latencies are i64 and may be negative, but the evidence
// count is unsigned. A stage latency rejects null, while the optional total takes it as absent.
// For a repeated `degraded` the value form keeps the later one, false, and so matches the
// defaults.
const Case kGuidedReplyCases[] = {
    {"empty object", QX_FORMS(GuidedSearchApiResponse), "{}", "ok {" + kGuidedDefaults + "}"},
    {"degraded null", QX_FORMS(GuidedSearchApiResponse), R"({"degraded":null})",
     "invalid type: null, expected a boolean"},
    {"grounding reuse null", QX_FORMS(GuidedSearchApiResponse),
     R"({"grounding_base_reused":null})", "invalid type: null, expected a boolean"},
    {"stage latency null", QX_FORMS(GuidedSearchApiResponse), R"({"guidance_latency_ms":null})",
     "invalid type: null, expected i64"},
    {"total latency null is absent", QX_FORMS(GuidedSearchApiResponse),
     R"({"total_latency_ms":null})", "ok {" + kGuidedDefaults + "}"},
    {"negative latency", QX_FORMS(GuidedSearchApiResponse), R"({"navigator_latency_ms":-5})",
     "ok"},
    {"latency written 12.0", QX_FORMS(GuidedSearchApiResponse), R"({"navigator_latency_ms":12.0})",
     "invalid type: floating point `12.0`, expected i64"},
    {"latency past the signed range", QX_FORMS(GuidedSearchApiResponse),
     R"({"navigator_latency_ms":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"negative evidence count", QX_FORMS(GuidedSearchApiResponse), R"({"code_evidence_count":-1})",
     "invalid value: integer `-1`, expected usize"},
    {"zero evidence count is present", QX_FORMS(GuidedSearchApiResponse),
     R"({"code_evidence_count":0})", "ok"},
    {"confidence integer", QX_FORMS(GuidedSearchApiResponse), R"({"guidance":{"confidence":1}})",
     "ok"},
    {"confidence string", QX_FORMS(GuidedSearchApiResponse),
     R"({"guidance":{"confidence":"high"}})", "invalid type: string \"high\", expected f32"},
    {"confidence null", QX_FORMS(GuidedSearchApiResponse), R"({"guidance":{"confidence":null}})",
     "invalid type: null, expected f32"},
    {"results null", QX_FORMS(GuidedSearchApiResponse), R"({"results":null})",
     "invalid type: null, expected a sequence"},
    {"knowledge null", QX_FORMS(GuidedSearchApiResponse), R"({"knowledge":null})",
     "invalid type: null, expected a sequence"},
    {"guidance null is absent", QX_FORMS(GuidedSearchApiResponse), R"({"guidance":null})",
     "ok {" + kGuidedDefaults + "}"},
    {"target without path", QX_FORMS(GuidedSearchApiResponse),
     R"({"query":"q","guidance":{"targets":[{"why":"w"}]}})", "missing field `path`"},
    {"target with only a path", QX_FORMS(GuidedSearchApiResponse),
     R"({"guidance":{"targets":[{"path":"a.rs"}]}})", "ok"},
    {"target as an empty array", QX_FORMS(GuidedSearchApiResponse),
     R"({"guidance":{"targets":[[]]}})",
     "invalid length 0, expected struct GuidedSearchTarget with 4 elements"},
    {"workspace not a uuid", QX_FORMS(GuidedSearchApiResponse), R"({"workspace_id":"nope"})",
     "UUID parsing failed: invalid character: found `n` at 1"},
    {"workspace as 32 hex digits", QX_FORMS(GuidedSearchApiResponse),
     R"({"workspace_id":"67E5504410B1426F9247BB680E5FE0C8"})",
     R"(ok {"query":"","workspace_id":")" + kTrustProject + "\"," + kGuidedDefaults.substr(11) + "}"},
    {"token counts ignored", QX_FORMS(GuidedSearchApiResponse),
     R"({"prompt_tokens":10,"completion_tokens":{"a":1}})", "ok {" + kGuidedDefaults + "}"},
    {"array of one string", QX_FORMS(GuidedSearchApiResponse), R"(["q"])",
     R"(ok {"query":"q",)" + kGuidedDefaults.substr(11) + "}"},
    {"array too long", QX_FORMS(GuidedSearchApiResponse),
     R"(["q",null,null,null,null,false,null,null,0,0,0,null,null,null,null,false,[],[],1])",
     "invalid length 19, expected fewer elements in array",
     "trailing characters at line 1 column 80"},
    {"degraded twice", QX_FORMS(GuidedSearchApiResponse), R"({"degraded":true,"degraded":false})",
     "ok {" + kGuidedDefaults + "}", "duplicate field `degraded` at line 1 column 27"},
    {"reply as a number", QX_FORMS(GuidedSearchApiResponse), "3",
     "invalid type: integer `3`, expected struct GuidedSearchApiResponse"},
};
INSTANTIATE_TEST_SUITE_P(Cases, GuidedReplyTable, ::testing::ValuesIn(kGuidedReplyCases));

// query and limit are written in each row, even when empty or zero; the other members appear only
// when set.
TEST(GuidedSearchRecords, RequestBodyWritesPresentMembersInOrder) {
  // Case does not fit here: it holds a pair of decoders and a JSON input, while these rows start
  // from a struct and are only written.
  struct Row {
    const char* label;
    GuidedSearchRequest request;
    std::string text;
  };
  // Parsed from upper case while the expected texts use the lower-case kTrustProject, so the rows
  // also show that the writer normalises an id.
  const types::Uuid upper = types::Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8").value();
  const Row rows[] = {
      {"query and limit only", {.query = "q", .limit = 12}, R"({"query":"q","limit":12})"},
      {"empty query, zero limit", {.query = "", .limit = 0}, R"({"query":"","limit":0})"},
      {"opt-in false is written",
       {.query = "q", .code_rerank_learning_opt_in = false, .limit = 1},
       R"({"query":"q","code_rerank_learning_opt_in":false,"limit":1})"},
      {"every member",
       {"q", "explain", upper, upper, upper, "checkout-locator-v1:ab", "gh", true, upper, 30},
       R"({"query":"q","intent":"explain","workspace_id":")" + kTrustProject + R"(","project_id":")" + kTrustProject +
           R"(","installation_id":")" + kTrustProject +
           R"(","checkout_locator":"checkout-locator-v1:ab","grounding_handle":"gh",)"
           R"("code_rerank_learning_opt_in":true,"code_rerank_learning_request_id":")" +
           kTrustProject + R"(","limit":30})"},
      {"escapes and non-ASCII",
       {.query = "a\"b\\c\n\x01 é", .limit = 2},
       "{\"query\":\"a\\\"b\\\\c\\n\\u0001 é\",\"limit\":2}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(write_guided_search_request(row.request), row.text);
    // Compared as parsed JSON, where object members have no order, so this checks names and
    // values; the line above checks their sequence.
    EXPECT_EQ(guided_search_request_to_value(row.request), nlohmann::json::parse(row.text));
  }
}

// A name misspelt the same way in writer and reader would survive the round trip, so members are
// also looked up by name in the value.
TEST(GuidedSearchRecords, ReplyWrittenBackUnderTheWireNames) {
  auto read = read_guided_search_response(
      R"({"query":"q","degraded":true,"degradation_reason":"timeout",)"
      R"("checkout_scope":{"matched":true,"extra":1},)"
      R"("guidance":{"answer":"a","confidence":0.1,"targets":[{"path":"x","lines":"1-2"}]},)"
      R"("results":[{"file_path":"x","start_line":1,"end_line":2,"snippet":"s"}],"knowledge":["k"]})");
  ASSERT_TRUE(read) << read.error().to_string();
  // The field is a 32-bit float, so it is compared with 0.1F; the double 0.1 is a slightly
  // different number.
  EXPECT_FLOAT_EQ(read->guidance->confidence, 0.1F);
  const nlohmann::json value = guided_search_response_to_value(*read);
  // Here `extra` is an unknown member from the document that shares its name with the map holding
  // such members. Finding 1 directly under it shows that the map's entries are written beside the
  // known members, not nested under the map's own name.
  EXPECT_EQ(value["checkout_scope"]["extra"], 1);
  EXPECT_EQ(value["guidance"]["targets"][0]["lines"], "1-2");
  auto back = guided_search_response_from_value(value);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, *read);
}

}  // namespace
}  // namespace qx::client
