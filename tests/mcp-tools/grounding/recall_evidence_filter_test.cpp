/*
 * Checks the filter that cuts a recall reply down to the items backing the selected grounding
 * hits, and the helpers that identify an item and drop results already listed as supplements. The
 * builders make an item, a hit and a reply that agree in every respect, so a test can disturb one
 * detail and see whether the item survives. The filter edits the reply in place, and the
 * assertions read its lists afterwards. Nothing here needs a service or a runtime.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/grounding/grounding_evidence.hpp"
#include "mcp-tools/domains/plans/recall_rendering.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

constexpr const char* kFilterWs = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kFilterProj = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr const char* kFilterQuery = "why does login fail";

// Provenance that meets the whole contract: 2 of 4 query terms match, which gives exactly the
// stated coverage of 0.5. The digest is taken from kFilterQuery and the scope repeats the reply's
// workspace and project, so changing any of these on one side breaks the match.
json filter_contract_provenance() {
  return json{{"query_term_matches", 2},
              {"query_term_count", 4},
              {"lexical_query_coverage", 0.5},
              {"version", 2},
              {"evidence_source", "primary_authorized_display"},
              {"score_kind", "uncalibrated"},
              {"calibration", "uncalibrated"},
              {"query_sha256", types::sha256_hex(kFilterQuery)},
              {"source_scope", {{"workspace_id", kFilterWs}, {"project_id", kFilterProj}}}};
}

json filter_evidence_item(const std::string& id, const std::string& title) {
  return json{{"event_id", id}, {"title", title}, {"retrieval_provenance", filter_contract_provenance()}};
}

// Builds the hit that selecting this item would give. The title goes through the same display
// function the filter is checked against, and the provenance is built afresh but equal.
GroundingHit filter_hit_for(const json& item) {
  GroundingHit hit;
  hit.title = derive_display_title(item);
  hit.id_hint = item.value("event_id", "");
  hit.id_field = "event_id";
  hit.source_project_id = kFilterProj;
  hit.retrieval_provenance = filter_contract_provenance();
  return hit;
}

// Both lists sit in a reply for the same query, workspace and project as the provenance. The
// "other" member has nothing to do with filtering and must survive it.
json filtered_recall_of(json results, json supplemental = json::array()) {
  return json{{"query", kFilterQuery},         {"workspace_id", kFilterWs},
              {"project_id", kFilterProj},     {"results", std::move(results)},
              {"supplemental_results", std::move(supplemental)}, {"other", 1}};
}

// An item without an event_id yields "?", so it shows up in the comparison instead of
// disappearing.
std::vector<std::string> filter_ids_in(const json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.value("event_id", "?"));
  return out;
}

// Each case starts from one matching item and hit and changes one aspect. Where a case edits the
// provenance on both sides, the two still equal each other, so the refusal must come from the
// contract and not from a mismatch.
TEST(RecallEvidenceFilter, KeepsOnlyItemsThatMatchASelectedHitExactly) {
  const json base = filter_evidence_item("e1", "Login fails on expired token");
  // Pins that this title is displayed unchanged; otherwise the cases below could fail for a reason
  // of the title function's own.
  ASSERT_EQ(derive_display_title(base), "Login fails on expired token");
  struct Case {
    const char* name;
    std::function<void(json& recall, std::vector<GroundingHit>& hits)> change;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"exact match", [](json&, auto&) {}, true},
      {"provenance inside metadata",
       [](json& r, auto&) {
         // The provenance is copied into the metadata before the original is erased. In the other
         // order the lookup would create a null member and copy that.
         json& item = r["results"][0];
         item["metadata"] = {{"retrieval_provenance", item["retrieval_provenance"]}};
         item.erase("retrieval_provenance");
       },
       true},
      {"no hits", [](json&, auto& h) { h.clear(); }, false},
      {"blank query: no scope", [](json& r, auto&) { r["query"] = "  "; }, false},
      {"reply project not a UUID", [](json& r, auto&) { r["project_id"] = "p"; }, false},
      {"record renamed since selection",
       [](json& r, auto&) { r["results"][0]["title"] = "Login fails"; }, false},
      {"provenance with an extra key",
       [](json& r, auto&) { r["results"][0]["retrieval_provenance"]["x"] = 1; }, false},
      {"hit provenance in integer form",
       [](json& r, auto& h) {
         // With 4 of 4 terms matched the coverage is 1 on both sides, once as 1.0 and once as the
         // integer 1. The JSON library calls these two equal, so the item is dropped only if the
         // filter also tells the number forms apart.
         for (json* p : {&r["results"][0]["retrieval_provenance"], &h[0].retrieval_provenance->get()}) {
           (*p)["query_term_matches"] = 4;
         }
         r["results"][0]["retrieval_provenance"]["lexical_query_coverage"] = 1.0;
         h[0].retrieval_provenance->get()["lexical_query_coverage"] = 1;
       },
       false},
      {"identifier key differs", [](json&, auto& h) { h[0].id_field = "doc_id"; }, false},
      {"hit without provenance", [](json&, auto& h) { h[0].retrieval_provenance.reset(); }, false},
      {"hit project differs", [](json&, auto& h) { h[0].source_project_id.reset(); }, false},
      {"coverage below 0.4",
       [](json& r, auto& h) {
         // 1 of 4 terms is 0.25, so the ratio is consistent and just the lower bound of 0.4 is
         // broken.
         for (json* p : {&r["results"][0]["retrieval_provenance"], &h[0].retrieval_provenance->get()}) {
           (*p)["query_term_matches"] = 1;
           (*p)["lexical_query_coverage"] = 0.25;
         }
       },
       false},
      {"coverage not the term ratio",
       [](json& r, auto& h) {
         // 0.6 would pass the lower bound, but 2 of 4 terms give 0.5.
         for (json* p : {&r["results"][0]["retrieval_provenance"], &h[0].retrieval_provenance->get()}) {
           (*p)["lexical_query_coverage"] = 0.6;
         }
       },
       false},
      {"version as text",
       [](json& r, auto& h) {
         for (json* p : {&r["results"][0]["retrieval_provenance"], &h[0].retrieval_provenance->get()}) {
           (*p)["version"] = "2";
         }
       },
       false},
      {"other query's digest",
       [](json& r, auto&) { r["query"] = std::string(kFilterQuery) + " "; }, false},
      {"provenance of another workspace",
       [](json& r, auto& h) {
         // The project's identifier serves as a well-formed UUID that is not the reply's
         // workspace.
         for (json* p : {&r["results"][0]["retrieval_provenance"], &h[0].retrieval_provenance->get()}) {
           (*p)["source_scope"]["workspace_id"] = kFilterProj;
         }
       },
       false},
      {"reply without project accepts a null provenance project",
       [](json& r, auto& h) {
         // The project is removed in three places, the reply, the provenance scope and the hit,
         // because all three have to agree for the item to stay.
         r["project_id"] = nullptr;
         for (json* p : {&r["results"][0]["retrieval_provenance"], &h[0].retrieval_provenance->get()}) {
           (*p)["source_scope"]["project_id"] = nullptr;
         }
         h[0].source_project_id.reset();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reply and hits are built anew for each case, since both the change and the filter modify
    // them.
    json recall = filtered_recall_of(json::array({base}));
    std::vector<GroundingHit> hits = {filter_hit_for(base)};
    c.change(recall, hits);
    retain_grounded_results(recall, hits);
    EXPECT_EQ(recall["results"].size(), c.kept ? 1u : 0u);
    EXPECT_EQ(recall["other"], 1);
  }
}

// Duplicates are removed within one list and across the two lists. Both items have a matching hit,
// so whatever disappears goes because it is a repeat.
TEST(RecallEvidenceFilter, ShowsEachEvidenceOnce) {
  const json a = filter_evidence_item("e1", "Alpha");
  const json b = filter_evidence_item("e2", "Beta");
  const std::vector<GroundingHit> hits = {filter_hit_for(a), filter_hit_for(b)};

  // A repeat goes, even though it matches another hit too.
  json repeated = filtered_recall_of(json::array({a, b, a}));
  retain_grounded_results(repeated, hits);
  EXPECT_EQ(filter_ids_in(repeated["results"]), (std::vector<std::string>{"e1", "e2"}));

  // In both lists: the result stays, the supplement goes...
  json both = filtered_recall_of(json::array({a}), json::array({a, b}));
  retain_grounded_results(both, hits);
  EXPECT_EQ(filter_ids_in(both["results"]), std::vector<std::string>{"e1"});
  EXPECT_EQ(filter_ids_in(both["supplemental_results"]), std::vector<std::string>{"e2"});

  // ...unless the reply lists it as supplemental: then the result goes first.
  json named = a;
  // Gives the item a source identifier equal to the "e1" listed below; with kind "event" it then
  // counts as a listed supplement.
  named["source_entity_id"] = "e1";
  json listed = filtered_recall_of(json::array({named}), json::array({named}));
  listed["supplemental_source_ids"] = json::array({{{"kind", "event"}, {"id", "e1"}}});
  retain_grounded_results(listed, hits);
  EXPECT_TRUE(listed["results"].empty());
  EXPECT_EQ(filter_ids_in(listed["supplemental_results"]), std::vector<std::string>{"e1"});
}

// A "results" member that is no array stays as it is, and an absent supplemental list is not
// created. The empty hit list would clear any list the filter did recognise, so an unchanged reply
// proves it was left alone.
TEST(RecallEvidenceFilter, LeavesShapesItCannotFilterAlone) {
  const json a = filter_evidence_item("e1", "Alpha");
  json odd = filtered_recall_of(json{{"not", "a list"}});
  odd.erase("supplemental_results");
  const json before = odd;
  retain_grounded_results(odd, {});
  EXPECT_EQ(odd, before);
  json text = "reply";
  retain_grounded_results(text, {});
  EXPECT_EQ(text, "reply");
}

// A specific identifier such as doc_id wins over a plain id, values are trimmed, and a blank one
// falls back to the metadata. The integer 42 becomes text while 1.5 gives no identity. For the
// kind, an explicit source_kind or result_type decides: the feed_id item typed "Document" is a
// "doc". With no other sign it is "event".
TEST(RecallEvidenceFilter, ItemIdentityAndKind) {
  const struct {
    json item;
    std::optional<std::pair<std::string, std::string>> identity;
    std::string kind;
  } cases[] = {
      {json{{"id", "x"}, {"doc_id", " d1 "}}, std::pair<std::string, std::string>{"d1", "doc_id"}, "doc"},
      {json{{"event_id", "  "}, {"metadata", {{"event_id", "m1"}}}},
       std::pair<std::string, std::string>{"m1", "event_id"}, "event"},
      {json{{"node_id", 42}, {"id", "later"}}, std::pair<std::string, std::string>{"42", "node_id"},
       "event"},
      {json{{"transcript_id", "t"}, {"source_kind", " decision "}},
       std::pair<std::string, std::string>{"t", "transcript_id"}, "decision"},
      {json{{"id", 1.5}, {"result_type", "KnowledgeNode"}}, std::nullopt, "node"},
      {json{{"feed_id", "f"}, {"result_type", "Document"}}, std::pair<std::string, std::string>{"f", "feed_id"},
       "doc"},
      {json::array(), std::nullopt, "event"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evidence_item_identity(c.item), c.identity) << c.item.dump();
    EXPECT_EQ(evidence_source_kind(c.item), c.kind) << c.item.dump();
  }
}

// Results a and c go, c through its source_entity_id although its id is "z". Item b stays because
// its doc_id makes it a "doc" while the list names an event. The item without an identifier is
// dropped too, d is not listed and stays, and the malformed list entries are ignored.
TEST(RecallEvidenceFilter, ListedSupplementsLeaveResultsByKindAndIdentifier) {
  json reply = json::parse(R"({
    "results": [{"id": "a"}, {"id": "b", "doc_id": "b"}, {"source_entity_id": "c", "id": "z"},
                {"title": "no id"}, {"id": "d"}],
    "supplemental_source_ids": [{"kind": "event", "id": "a"}, {"kind": "event", "id": "b"},
                                {"kind": "event", "id": "c"}, {"kind": "event"}, "junk"]})");
  drop_results_listed_as_supplemental(reply);
  EXPECT_EQ(reply["results"], json::parse(R"([{"id": "b", "doc_id": "b"}, {"id": "d"}])"));
}

}  // namespace
}  // namespace qx::tools::testing
