/*
 * Turns one recall reply into a text and a structured JSON value, both shaped by the grounding's
 * selection mode. In `shadow` mode the text lists the recalled items and the decision, doc and
 * project matches, and the value gains those matches beside the untouched recall lists. In other
 * modes the text is the grounding block, and the value keeps only the recalled items that a
 * grounding hit vouches for. RecallPastItems supplies the count and event flag of items that are
 * no longer in the kept list, so the listing can still speak for the whole reply.
 * split_supplemental_matches builds records in the shape that the decision and doc renderers read.
 */
#include "mcp-tools/domains/plans/recall_rendering.hpp"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::size_t kMatchBodyChars = 200;
// Limits the entries shown, not the number in the heading. When items past the kept list are
// counted, that list must still hold at least this many, because render_recall_listing indexes it
// up to this bound.
constexpr std::size_t kRecallListedItems = 5;
constexpr std::size_t kRecallPreviewChars = 200;
constexpr std::size_t kProjectMatchPreviewChars = 220;
constexpr std::string_view kHistoricalEventsNote =
    "\n\nEvent entries are historical records; current decisions, when available, are listed "
    "separately.";
constexpr std::string_view kGroundingUnavailableNote =
    "[GROUNDING_UNAVAILABLE] Supplemental source validation was unavailable; do not interpret "
    "this as no prior documents or decisions.\n\n";
constexpr std::string_view kCheckoutScopeNote =
    "[CHECKOUT_SCOPE] Recall used durable project memory, but skipped source-code augmentation "
    "because the MCP could not derive an exact active-checkout locator.\n\n";

// Compares the whole word without regard to ASCII case: `Event` counts, `event/note` does not.
bool is_event_type(const std::optional<std::string>& type) {
  return type && types::ascii_lowercase(*type) == "event";
}

// One indented line of at most `chars` characters, line feeds as spaces.
void append_preview_line(std::string& out, const std::string& text, std::size_t chars) {
  std::string line = types::take_first_chars(text, chars);
  std::replace(line.begin(), line.end(), '\n', ' ');
  out.append("   ").append(line).push_back('\n');
}

void append_recall_entry(std::string& out, std::size_t position, const json& entry) {
  const std::string type =
      first_string_field(entry, {"kind", "event_type", "result_type"}).value_or("memory");
  std::string shown = type;
  // The type alone would hide what kind of event it was: kind `event` with event_type `deploy`
  // shows as `event/deploy`, followed by the historical mark.
  if (is_event_type(type)) {
    const auto event_type = first_string_field(entry, {"event_type"});
    shown = event_type ? "event/" + *event_type + " \u00b7 historical record"
                       : "event \u00b7 historical record";
  }
  const std::string title = first_string_field(entry, {"title"}).value_or("Untitled");
  out.append(std::to_string(position)).append(". [").append(shown).append("] **");
  out.append(title).append("**\n");
  if (auto when = first_string_field(entry, {"occurred_at", "created_at"})) {
    out.append("   When: ").append(*when).push_back('\n');
  }
  // The item's own preview only: the metadata one was lifted before.
  if (entry.is_object()) {
    // Presence decides, not type: a `content_preview` that is null or a number gives no preview
    // line, and `content` is then not tried.
    auto source = entry.find("content_preview");
    if (source == entry.end()) source = entry.find("content");
    if (source != entry.end() && source->is_string()) {
      append_preview_line(out, source->get_ref<const std::string&>(), kRecallPreviewChars);
    }
  }
  out.push_back('\n');
}

void append_project_match(std::string& out, std::size_t position, const json& match) {
  const std::string* kind = types::json_string_member(match, "kind");
  const std::string* title = types::json_string_member(match, "title");
  // A kind other than `project_doc`, or none, is labelled `code`.
  out.append(std::to_string(position))
      .append(". [")
      .append(kind != nullptr && *kind == "project_doc" ? "doc" : "code")
      .append("] **")
      .append(title != nullptr ? *title : "Untitled")
      .append("**\n");
  // project_match writes null for a location it does not have. That is no string, so the file path
  // steps in, and with neither the line is left out.
  const std::string* place = types::json_string_member(match, "location");
  if (place == nullptr) place = types::json_string_member(match, "file_path");
  if (place != nullptr) out.append("   ").append(*place).push_back('\n');
  if (const std::string* content = types::json_string_member(match, "content")) {
    append_preview_line(out, *content, kProjectMatchPreviewChars);
  }
  out.push_back('\n');
}

bool recall_item_is_event(const json& entry) {
  // `event_type` is not asked here, unlike for the label in append_recall_entry. An item with only
  // an event_type of `deploy` is therefore no event for the historical note.
  return is_event_type(first_string_field(entry, {"kind", "result_type"}));
}

std::string render_recall_listing(const RecallReplyParts& parts) {
  const json* results = parts.recall->is_object() ? types::json_member(*parts.recall, "results")
                                                  : nullptr;
  const std::size_t kept = results != nullptr && results->is_array() ? results->size() : 0;
  // With 20 kept items and 30 past ones the heading says 50, and the loop below shows the first
  // five.
  const std::size_t count = kept + parts.results_past.count;
  std::string text = "Recalled " + std::to_string(count) + " items for query: ";
  text.append(parts.query);
  if (count != 0) {
    // Looks at the kept items beyond the five shown as well, so the note can appear when no listed
    // entry is an event. A non-zero count has to come with a `results` array, since it is read
    // here without a null check.
    const bool any_event = parts.results_past.any_event ||
                           std::any_of(results->begin(), results->end(), recall_item_is_event);
    if (any_event) text.append(kHistoricalEventsNote);
    text.append("\n\n");
    for (std::size_t i = 0; i < count && i < kRecallListedItems; ++i) {
      append_recall_entry(text, i + 1, (*results)[i]);
    }
  }
  // The match sections do not depend on the count: a recall with no items still shows them.
  if (!parts.decision_matches.empty()) {
    text.append("\n\n").append(render_decision_matches(parts.decision_matches));
  }
  if (!parts.doc_matches.empty()) {
    text.append("\n\n").append(render_doc_matches(parts.doc_matches));
  }
  if (!parts.project_matches.empty()) {
    text.append("\n\nFound ")
        .append(std::to_string(parts.project_matches.size()))
        .append(" related project/code matches:\n\n");
    for (std::size_t i = 0; i < parts.project_matches.size(); ++i) {
      append_project_match(text, i + 1, parts.project_matches[i]);
    }
  }
  return text;
}

json recall_match_array(std::span<const json> matches) {
  json out = json::array();
  for (const json& match : matches) out.push_back(match);
  return out;
}

// `value` is the recall of `parts`, or a copy of it.
json recall_structured_value(const RecallReplyParts& parts, bool shadow, json value) {
  // Runs before the hits are written below. In shadow mode the recall lists stay as they came.
  if (!shadow) retain_grounded_results(value, parts.grounding->hits);
  // A recall that is an array or a string cannot take named members, as the assignments below
  // would throw, so it goes back without the grounding data.
  if (!value.is_object()) return value;
  value["grounding_retrieval"] = grounding_shadow_summary_json(*parts.grounding);
  value["grounding_hits"] = grounding_hits_to_json(parts.grounding->hits);
  if (parts.checkout_scope_unconfirmed) {
    value["checkout_scope_unconfirmed"] = true;
    value["checkout_scope_reason"] = "checkout_routing_scope_unavailable";
  }
  const bool decisions = !parts.decision_matches.empty();
  const bool docs = !parts.doc_matches.empty();
  const bool projects = !parts.project_matches.empty();
  // Outside shadow mode the matches appear in neither the text nor the value.
  if (shadow && (decisions || docs || projects)) {
    json strategies = json::array();
    if (decisions) {
      value["decision_matches"] = recall_match_array(parts.decision_matches);
      strategies.push_back("direct_decisions_query");
    }
    if (docs) {
      value["doc_matches"] = recall_match_array(parts.doc_matches);
      strategies.push_back("list_docs_query");
    }
    if (projects) {
      value["project_matches"] = recall_match_array(parts.project_matches);
      strategies.push_back("project_search");
    }
    // The flags name all three sources, also the empty ones. With doc matches alone, `doc_matches`
    // is true, the other two are false and `strategies` holds just `list_docs_query`.
    value["recall_augmentation"] = {{"decision_matches", decisions},
                                    {"doc_matches", docs},
                                    {"project_matches", projects},
                                    {"strategies", std::move(strategies)}};
  }
  return value;
}

json supplement_member_or_null(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? json() : *it;
}

// The first of `keys` present in the record decides, even when its value is
// no string: then there is no text.
const std::string* first_present_text(const json& record, std::initializer_list<const char*> keys) {
  if (!record.is_object()) return nullptr;
  for (const char* key : keys) {
    auto it = record.find(key);
    if (it == record.end()) continue;
    // Stops at a present key even without a text: `{"summary": null, "title": "A"}` asked for
    // summary, then title, gives nothing. first_string_field differs here, as it goes on to the
    // next key.
    return it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  }
  return nullptr;
}

// Cut before the line feeds go, so a feed past the cut never shows up.
void append_match_body(std::string& out, const std::string* body) {
  if (body == nullptr) return;
  std::string text = types::take_first_chars(*body, kMatchBodyChars);
  std::replace(text.begin(), text.end(), '\n', ' ');
  out.append("   ").append(text).push_back('\n');
}

void append_match_title(std::string& out, std::size_t position, std::string_view title) {
  out.append(std::to_string(position)).append(". **").append(title).append("**\n");
}

// The item's own provenance when it has the key at all, else the one in its
// metadata.

// JSON equality where 1 and 1.0 differ: the provenance must be the very one
// the hit was selected with.
bool same_json_exactly(const json& a, const json& b) {
  // The library's own equality converts between integers and floats, so numbers are sorted out
  // before it is used. Signed and unsigned integers still compare by value.
  const bool a_int = a.is_number_integer();  // signed or unsigned
  const bool b_int = b.is_number_integer();
  if (a_int || b_int) return a_int && b_int && a == b;
  if (a.type() != b.type()) return false;
  // Containers are walked by hand because their built-in equality would compare the numbers inside
  // them loosely again.
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json_exactly(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of `a` in `b` proves the key sets equal, so one direction
    // is enough. Key order plays no part.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json_exactly(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

void retain_grounded_in(json& recall, std::string_view key, std::span<const GroundingHit> hits,
               const std::optional<RecallEvidenceScope>& scope, GroundedItemKeys& seen) {
  auto list = recall.find(key);
  // A missing list stays missing, and one that is no array stays as it is.
  if (list == recall.end() || !list->is_array()) return;
  json kept = json::array();
  for (auto& item : *list) {
    // The test has to come before the move, as it reads the item. Kept items stay in their order.
    if (keep_grounded_item(item, hits, scope, seen)) kept.push_back(std::move(item));
  }
  *list = std::move(kept);
}

}  // namespace

void RecallPastItems::offer(const void* list, std::size_t index, json&& item) {
  // The list's address is the key, and the first item offered for it is expected at index keep_.
  // With keep_ at 20, offering indexes 20 to 49 leaves a count of 30. Without the reset below, a
  // reused address would add the old list's count to the new one.
  RecallResultsPast& past = lists_[list];
  if (index == keep_) past = {};  // a new list where a freed one was
  // Counted before the early return, so items after the first event still add to the total. Only
  // the costlier event test is skipped for them.
  ++past.count;
  if (past.any_event) return;
  // The item is changed in place before the test, which is why it is taken as an rvalue. It is not
  // stored, as only the count and the flag outlive the call.
  normalize_search_result(item);
  past.any_event = recall_item_is_event(item);
}

RecallResultsPast RecallPastItems::of(const void* list) const {
  // A null or unknown list gives a zero count and no event, so a caller need not check whether
  // anything was passed over.
  const auto it = list != nullptr ? lists_.find(list) : lists_.end();
  return it != lists_.end() ? it->second : RecallResultsPast{};
}

std::size_t GroundedItemKeyHash::operator()(const GroundedItemKey& key) const noexcept {
  std::size_t h = std::hash<std::string>{}(key.kind);
  // Each step depends on the value so far, so the same texts in another order, such as kind and id
  // swapped, generally hash differently.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(key.id));
  // An absent project mixes in a fixed value, so equal keys without a project get equal hashes.
  mix(key.project_id ? std::hash<std::string>{}(*key.project_id) : 0x51ed27ULL);
  return h;
}

std::optional<std::string> first_string_field(const json& value,
                                              std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  // All keys are tried on the item itself before any is tried in its metadata. Asked for kind,
  // then event_type, an item with its own event_type `deploy` and a metadata kind `note` gives
  // `deploy`. Values that are no strings are passed over.
  for (std::string_view key : keys) {
    if (const std::string* text = types::json_string_member(value, key)) return *text;
  }
  const auto metadata = value.find("metadata");
  if (metadata == value.end() || !metadata->is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    if (const std::string* text = types::json_string_member(*metadata, key)) return *text;
  }
  return std::nullopt;
}

namespace {

std::string recall_reply_text(const RecallReplyParts& parts, bool shadow) {
  std::string text = shadow ? render_recall_listing(parts)
                            : render_grounding_block(parts.grounding->hits, false);
  const json* status = parts.recall->is_object()
                           ? types::json_member(*parts.recall, "supplemental_status")
                           : nullptr;
  // Each notice goes in at the front, so the one inserted last is read first: the checkout notice,
  // then the grounding notice, then the body.
  if (status != nullptr && status->is_string() && *status == "unavailable") {
    text.insert(0, kGroundingUnavailableNote);
  }
  if (parts.checkout_scope_unconfirmed) text.insert(0, kCheckoutScopeNote);
  return text;
}

}  // namespace

RenderedRecall render_recall_reply(const RecallReplyParts& parts) {
  const bool shadow = parts.grounding->selection_mode == "shadow";
  std::string text = recall_reply_text(parts, shadow);
  // This form copies the recall into the structured value and leaves the caller's object as it
  // was. `parts.recall` and `parts.grounding` must both be set, as they are read without a null
  // check.
  return RenderedRecall{std::move(text), recall_structured_value(parts, shadow, *parts.recall)};
}

RenderedRecall render_recall_reply(RecallReplyParts parts, json&& recall) {
  // `parts` is a copy, so pointing it at the given recall does not reach the caller's record.
  parts.recall = &recall;
  const bool shadow = parts.grounding->selection_mode == "shadow";
  // The text has to be finished first, because it reads the recall through `parts.recall` and the
  // next statement moves that recall away. recall_structured_value works on the moved value and
  // does not read `parts.recall`.
  std::string text = recall_reply_text(parts, shadow);
  return RenderedRecall{std::move(text), recall_structured_value(parts, shadow, std::move(recall))};
}

bool keep_grounded_item(const json& item, std::span<const GroundingHit> hits,
                        const std::optional<RecallEvidenceScope>& scope, GroundedItemKeys& seen) {
  if (!item.is_object()) return false;
  auto identity = evidence_item_identity(item);
  if (!identity) return false;
  const json* provenance = locate_retrieval_provenance(item);
  // The lines below dereference both the provenance and the scope, so this check has to turn away
  // items where either is absent.
  if (!provenance_contract_holds(provenance, scope)) return false;
  // The candidate hits carry the scope's project in this same form.
  std::optional<std::string> project;
  // Without a project the variable stays empty, and then only hits that carry no project either
  // can match.
  if (const auto source_scope = provenance_source_scope(*provenance, *scope); *source_scope) {
    project = (*source_scope)->to_string();
  }
  const auto& [id, id_key] = *identity;
  // A hit must agree on id, on the field the id came from, on project, provenance and title. A hit
  // without a provenance matches no item, and one difference is enough to move on to the next hit.
  for (const GroundingHit& hit : hits) {
    if (hit.id_hint != id) continue;
    if (hit.id_field != std::optional<std::string>(id_key)) continue;
    if (hit.source_project_id != project) continue;
    if (!hit.retrieval_provenance || !same_json_exactly(hit.retrieval_provenance->get(), *provenance)) continue;
    if (derive_display_title(item) != hit.title) continue;
    // The first agreeing hit settles it: if the same kind, id and project was kept before, the
    // item is refused and later hits are not tried.
    return seen.insert(GroundedItemKey{evidence_source_kind(item), id, project}).second;
  }
  return false;
}

void retain_grounded_results(json& recall, std::span<const GroundingHit> hits) {
  if (!recall.is_object()) return;
  // Comes before the filtering because `results` is filtered first: an item left in both lists
  // would claim its key there and be refused in `supplemental_results`.
  drop_results_listed_as_supplemental(recall);
  const auto scope = recall_evidence_scope(recall);
  // One set serves both lists, so an item kept in the first is not repeated in the second.
  GroundedItemKeys seen;
  retain_grounded_in(recall, "results", hits, scope, seen);
  retain_grounded_in(recall, "supplemental_results", hits, scope, seen);
}

SupplementalMatches split_supplemental_matches(const json& recall) {
  SupplementalMatches matches;
  if (!recall.is_object()) return matches;
  auto results = recall.find("supplemental_results");
  if (results == recall.end() || !results->is_array()) return matches;
  for (const auto& element : *results) {
    if (!element.is_object()) continue;
    auto metadata = element.find("metadata");
    if (metadata == element.end() || !metadata->is_object()) continue;
    // The metadata becomes the record, and the element only adds its id and kind. An `id` or
    // `project_id` already in the metadata is overwritten, with null if the source has none.
    json item = *metadata;
    item["id"] = supplement_member_or_null(element, "id");
    item["project_id"] = supplement_member_or_null(item, "source_project_id");
    auto kind = element.find("source_kind");
    if (kind != element.end() && kind->is_string() && *kind == "doc") {
      matches.docs.push_back(std::move(item));
      continue;
    }
    // Whatever is not exactly `doc` is treated as a decision, including an element without a
    // `source_kind`, whose source becomes null.
    item["source"] = kind == element.end() ? json() : *kind;
    // Fills in the keys that render_decision_matches asks for first. Metadata with only the title
    // `Use WAL` gets that as its summary, while a summary that is present but null stays and leads
    // to `Untitled decision`.
    if (!item.contains("summary")) item["summary"] = supplement_member_or_null(item, "title");
    if (!item.contains("details")) item["details"] = supplement_member_or_null(item, "content_preview");
    matches.decisions.push_back(std::move(item));
  }
  return matches;
}

std::string render_decision_matches(std::span<const json> decisions) {
  std::string out = "Found " + std::to_string(decisions.size()) + " related decisions:\n\n";
  // Lists all the decisions, with no cap like the one on recalled items, so the heading and the
  // number of entries agree.
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    const json& record = decisions[i];
    const std::string* title = first_present_text(record, {"summary", "title"});
    append_match_title(out, i + 1, title != nullptr ? *title : "Untitled decision");
    append_match_body(out, first_present_text(record, {"details", "content", "description"}));
    if (const std::string* created = first_present_text(record, {"created_at"})) {
      out.append("   Created: ").append(*created).push_back('\n');
    }
    out.push_back('\n');
  }
  return out;
}

std::string render_doc_matches(std::span<const json> docs) {
  std::string out = "Found " + std::to_string(docs.size()) + " related docs:\n\n";
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const json& record = docs[i];
    const std::string* title = first_present_text(record, {"title"});
    append_match_title(out, i + 1, title != nullptr ? *title : "Untitled");
    // The preview comes first, so a doc that has both shows its `content_preview` and not the
    // start of its content.
    append_match_body(out, first_present_text(record, {"content_preview", "content", "summary"}));
    out.push_back('\n');
  }
  return out;
}

}  // namespace qx::tools
