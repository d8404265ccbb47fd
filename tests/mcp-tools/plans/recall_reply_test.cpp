// The text and structured value of a recall reply, byte for byte: the
// header and the first five items, item types read through `metadata`, the
// historical note, the match sections, the grounding block outside shadow
// mode, and the notes of missing evidence or checkout scope.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/plans/recall_rendering.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// The default of the render cases below: outside shadow mode the grounding block replaces the item
// list, so a test of the plain reply has to start here.
GroundingSelection shadow_selection() {
  GroundingSelection selection;
  selection.selection_mode = "shadow";
  selection.status = "no_evidence";
  return selection;
}

// Owns the values behind one render call. The defaults are a null recall, empty match lists and
// shadow mode, so a test sets only what it is about.
struct RenderCase {
  json recall;
  std::vector<json> decisions{};
  std::vector<json> docs{};
  std::vector<json> projects{};
  GroundingSelection grounding = shadow_selection();
  bool unconfirmed = false;

  RenderedRecall render(std::string_view query = "auth flow") const {
    // The parts take the addresses of `recall` and `grounding`, which stay valid because the case
    // outlives the call.
    return render_recall_reply(RecallReplyParts{.query = query,
                                                .recall = &recall,
                                                .decision_matches = decisions,
                                                .doc_matches = docs,
                                                .project_matches = projects,
                                                .grounding = &grounding,
                                                .checkout_scope_unconfirmed = unconfirmed});
  }
};

TEST(RecallReply, ItemsTypesDatesAndPreviews) {
  RenderCase c;
  // Each item probes one source: an upper-case kind, fields found only in metadata, a result type
  // in place of a kind, a null preview beside a usable content, and a bare kind. The sixth must be
  // counted without being listed.
  c.recall = json::parse(R"({"results": [
    {"kind": "EVENT", "event_type": "decision_made", "title": "Chose JWT",
     "created_at": "2026-01-02T03:04:05Z", "content_preview": "line one\nline two",
     "content": "not shown"},
    {"metadata": {"kind": "note", "title": "From metadata", "occurred_at": "2026-02-01",
                  "content": "metadata content is not a preview"}},
    {"result_type": "event", "content": "body"},
    {"title": 7, "content_preview": null, "content": "skipped: the preview key decides"},
    {"kind": "doc"},
    {"title": "sixth, not listed"}
  ]})");
  const RenderedRecall out = c.render();
  // The header says 6 while five are numbered. The historical note appears once although items 1
  // and 3 are both events, and item 4 has no body because its null preview keeps `content` from
  // being used.
  EXPECT_EQ(out.text,
            "Recalled 6 items for query: auth flow"
            "\n\nEvent entries are historical records; current decisions, when available, are "
            "listed separately."
            "\n\n"
            "1. [event/decision_made \u00b7 historical record] **Chose JWT**\n"
            "   When: 2026-01-02T03:04:05Z\n"
            "   line one line two\n\n"
            "2. [note] **From metadata**\n"
            "   When: 2026-02-01\n\n"
            "3. [event \u00b7 historical record] **Untitled**\n"
            "   body\n\n"
            "4. [memory] **Untitled**\n\n"
            "5. [doc] **Untitled**\n\n");
  // Shadow mode without matches: the reply itself plus the grounding keys.
  json expected = c.recall;
  // The structured value keeps all six results, and with empty match lists it gains neither match
  // keys nor an augmentation record.
  expected["grounding_hits"] = json::array();
  expected["grounding_retrieval"] = grounding_shadow_summary_json(c.grounding);
  EXPECT_EQ(out.structured, expected);
}

TEST(RecallReply, PreviewsAreCutByCharacters) {
  RenderCase c;
  std::string long_text;
  // A cut at 200 bytes would break a letter: ten letters take 20 bytes, the line feed one, and the
  // remaining 179 end halfway through a two-byte letter.
  for (int i = 0; i < 250; ++i) long_text += i == 10 ? "\n" : "\u00e9";  // two bytes each
  c.recall = json{{"results", json::array({json{{"title", "T"}, {"content", long_text}}})}};
  std::string cut;
  // 199 letters and one space make up the 200 characters, since the line feed at index 10 counts
  // towards the limit before it is replaced.
  for (int i = 0; i < 200; ++i) cut += i == 10 ? " " : "\u00e9";
  EXPECT_EQ(c.render("q").text, "Recalled 1 items for query: q\n\n1. [memory] **T**\n   " + cut +
                                    "\n\n");
}

TEST(RecallReply, MatchSectionsAndAugmentationRecord) {
  RenderCase c;
  c.recall = json{{"results", json::array()}};
  c.decisions = {json{{"summary", "Use JWT"}, {"details", "d"}, {"created_at", "2026-01-01"}}};
  c.docs = {json{{"title", "Guide"}, {"content_preview", "g"}}};
  // The second match has null where the first has values, to exercise the fallbacks: its title
  // becomes `Untitled` and its file path stands in for the location.
  c.projects = {
      json{{"kind", "project_doc"}, {"title", "README"}, {"file_path", "README.md"},
           {"location", "README.md:1-4"}, {"content", "intro\ntext"}, {"score", 0.5}},
      json{{"kind", "code_context"}, {"title", nullptr}, {"file_path", "src/a.rs"},
           {"location", nullptr}, {"content", nullptr}, {"score", nullptr}},
  };
  const RenderedRecall out = c.render();
  // Every section starts with its own blank line after the one that ends the list before it, hence
  // the doubled line feeds between sections.
  EXPECT_EQ(out.text,
            "Recalled 0 items for query: auth flow"
            "\n\nFound 1 related decisions:\n\n1. **Use JWT**\n   d\n   Created: 2026-01-01\n\n"
            "\n\nFound 1 related docs:\n\n1. **Guide**\n   g\n\n"
            "\n\nFound 2 related project/code matches:\n\n"
            "1. [doc] **README**\n   README.md:1-4\n   intro text\n\n"
            "2. [code] **Untitled**\n   src/a.rs\n\n");
  // The strategies follow the fixed order of decisions, documents and projects, one for each list
  // that holds something.
  EXPECT_EQ(out.structured.at("recall_augmentation"),
            json::parse(R"({"decision_matches": true, "doc_matches": true,
                            "project_matches": true, "strategies":
                            ["direct_decisions_query", "list_docs_query", "project_search"]})"));
  EXPECT_EQ(out.structured.at("project_matches").size(), 2u);
  EXPECT_EQ(out.structured.at("decision_matches")[0].at("summary"), "Use JWT");

  // Only the lists that hold something are named.
  RenderCase only_code;
  // An empty object can still take keys, unlike the array reply tested further down.
  only_code.recall = json::object();
  only_code.projects = {c.projects[1]};
  const json value = only_code.render().structured;
  EXPECT_FALSE(value.contains("decision_matches"));
  EXPECT_FALSE(value.contains("doc_matches"));
  EXPECT_EQ(value.at("recall_augmentation"),
            json::parse(R"({"decision_matches": false, "doc_matches": false,
                            "project_matches": true, "strategies": ["project_search"]})"));
}

TEST(RecallReply, NotesComeFirstInTheirOrder) {
  RenderCase c;
  // Without a `results` list the header counts 0 items instead of failing.
  c.recall = json{{"supplemental_status", "unavailable"}};
  c.unconfirmed = true;
  const RenderedRecall out = c.render("q");
  // With both conditions present, the checkout note comes before the grounding note and both
  // precede the header.
  EXPECT_EQ(out.text,
            "[CHECKOUT_SCOPE] Recall used durable project memory, but skipped source-code "
            "augmentation because the MCP could not derive an exact active-checkout locator.\n\n"
            "[GROUNDING_UNAVAILABLE] Supplemental source validation was unavailable; do not "
            "interpret this as no prior documents or decisions.\n\n"
            "Recalled 0 items for query: q");
  EXPECT_EQ(out.structured.at("checkout_scope_unconfirmed"), true);
  EXPECT_EQ(out.structured.at("checkout_scope_reason"), "checkout_routing_scope_unavailable");

  // Only the reply's own status counts, and only the string.
  RenderCase nested;
  // A status inside metadata, or the right word wrapped in an array, must not raise the warning.
  nested.recall = json{{"metadata", {{"supplemental_status", "unavailable"}}},
                       {"supplemental_status", json::array({"unavailable"})}};
  EXPECT_EQ(nested.render("q").text, "Recalled 0 items for query: q");
}

TEST(RecallReply, LiveModeShowsTheGroundingBlockAndNoMatchKeys) {
  RenderCase c;
  c.recall = json{{"results", json::array({json{{"title", "dropped"}, {"id", "e1"}}})},
                  {"supplemental_status", "unavailable"}};
  c.decisions = {json{{"summary", "D"}}};
  // Leaving shadow mode is the only switch here; the decision set above is then neither printed
  // nor put into the structured value.
  c.grounding.selection_mode = "general";
  GroundingHit hit;
  hit.kind = "decision";
  hit.title = "Chose JWT";
  hit.score = 0.9;
  c.grounding.hits = {hit};
  const RenderedRecall out = c.render();
  // The text is the warning followed directly by the grounding block, with no `Recalled` header
  // between them.
  EXPECT_EQ(out.text, "[GROUNDING_UNAVAILABLE] Supplemental source validation was unavailable; "
                      "do not interpret this as no prior documents or decisions.\n\n" +
                          render_grounding_block(c.grounding.hits, false));
  EXPECT_FALSE(out.structured.contains("decision_matches"));
  EXPECT_FALSE(out.structured.contains("recall_augmentation"));
  // An item without this recall's evidence contract is not kept.
  EXPECT_EQ(out.structured.at("results"), json::array());
  EXPECT_EQ(out.structured.at("grounding_hits"), grounding_hits_to_json(c.grounding.hits));

  // Even with no hits left, live mode does not fall back to the list of recalled items.
  c.grounding.hits.clear();
  EXPECT_EQ(c.render().text.find("Recalled"), std::string::npos);
}

TEST(RecallReply, AReplyThatIsNoObjectIsReturnedAsItIs) {
  RenderCase c;
  // An array cannot take named keys, so neither the checkout flag nor the project match may be
  // written into it. Both are set here because on an object they would add keys.
  c.recall = json::array({1, 2});
  c.unconfirmed = true;
  c.projects = {json{{"kind", "code_context"}, {"title", "x"}}};
  EXPECT_EQ(c.render().structured, c.recall);
}

TEST(RecallReply, FirstStringFieldLooksAtTheItemThenItsMetadata) {
  const json item = json::parse(
      R"({"kind": 3, "title": "", "metadata": {"kind": "note", "event_type": "x", "title": "m"}})");
  // An empty string still counts as found, so the metadata title `m` is not consulted.
  EXPECT_EQ(first_string_field(item, {"title"}), "");
  // The item's own kind is a number and is passed over, which lets the metadata's `note` answer.
  EXPECT_EQ(first_string_field(item, {"kind", "event_type"}), "note");
  EXPECT_EQ(first_string_field(item, {"missing"}), std::nullopt);
  EXPECT_EQ(first_string_field(json("text"), {"title"}), std::nullopt);
}

// The recall's items after normalisation: a title, identifiers lifted from
// metadata only where the item has none, and the id as an event id.
TEST(RecallReply, NormalisedItems) {
  // Covers lifting from metadata in one go: `event_id` is present but null, `node_id` is absent,
  // and the type is named in two places.
  json item = json::parse(R"({"id": "e1", "result_type": "Event", "content": "Fixed the cache\nmore",
    "event_id": null,
    "metadata": {"event_id": "m1", "node_id": "n1", "original_type": "decision",
                 "content_preview": "p"}})");
  normalize_search_result(item);
  EXPECT_EQ(item.at("title"), "p");  // metadata content_preview counts as a title
  // Null counts as present: neither `m1` from the metadata nor the item's own id replaces it.
  EXPECT_EQ(item.at("event_id"), nullptr);
  EXPECT_EQ(item.at("node_id"), "n1");
  // The metadata's `original_type` wins over the item's `result_type`, which would have given
  // `event`.
  EXPECT_EQ(item.at("kind"), "decision");
  EXPECT_EQ(item.at("content_preview"), "p");

  // The kind follows `result_type` and is lower-cased, yet with a document as `source_kind` the id
  // `d1` is not offered as an event id.
  json doc = json::parse(R"({"id": "d1", "source_kind": "Document", "result_type": "Event",
                             "content": "Guide"})");
  normalize_search_result(doc);
  EXPECT_EQ(doc.at("kind"), "event");
  EXPECT_FALSE(doc.contains("event_id"));
  EXPECT_EQ(doc.at("title"), "Guide");

  // The id is copied with its type, so 42 stays a number, and `Memory` is the title of last
  // resort.
  json plain = json{{"id", 42}};
  normalize_search_result(plain);
  EXPECT_EQ(plain.at("event_id"), 42);
  EXPECT_EQ(plain.at("title"), "Memory");

  // A value that is no object passes through unchanged, so callers may hand over list entries
  // without checking them first.
  json text = "not an object";
  normalize_search_result(text);
  EXPECT_EQ(text, "not an object");
}

}  // namespace
}  // namespace qx::tools::testing
