/*
 * Brings a search reply's structured JSON under a byte limit by trying ever smaller forms until
 * one measures within it. A value that fits goes back as it is; otherwise rows and sections are
 * compacted in place, leading rows are chosen by binary search and optional members are dropped.
 * After that, smaller objects are built, each from the one before, down to a short envelope of
 * fixed keys, so a member lost at one step cannot come back at a later one. Sizes are counted
 * without writing the text, and the budget report is part of the count, so it has to be attached
 * before a form is measured.
 */
#include "mcp-tools/domains/search/budget/structured_budget.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/budget/compaction.hpp"
#include "mcp-tools/domains/search/query/mode_resolution.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

// Counting stops once the cap is passed, so testing a huge value costs about as much as the cap
// allows. A value of exactly `cap` bytes fits.
bool fits_cap(const json& v, std::uint64_t cap) { return !measure_json_bytes_capped(v, cap).exceeded; }

// Swaps a cursor that cannot be used for four members telling the client that continuation is
// unavailable and why. An absent cursor changes nothing. It runs before the first size test, so
// the added members are measured with the rest.
void replace_unusable_cursor(json& value) {
  if (!value.is_object()) return;
  const auto it = value.find("next_cursor");
  if (it == value.end()) return;
  std::string_view code;
  std::uint64_t bytes = 0;
  if (!it->is_string()) {
    code = "cursor_must_be_a_string";
  } else {
    const auto& cursor = it->get_ref<const std::string&>();
    const auto violation = validate_continuation_cursor(cursor);
    if (!violation) return;
    code = *violation;
    // The size has to be read before the erase below, because `cursor` refers into the member
    // being erased.
    bytes = cursor.size();
  }
  value.erase(it);
  value["continuation_unavailable"] = true;
  value["continuation_protocol_violation"] = code;
  value["continuation_cursor_bytes"] = bytes;
  value["max_valid_cursor_bytes"] = kMaxCursorBytes;
}

// Gives null both for an absent key and for a value that is not an object, so the builders below
// can probe input of any shape without checking its type first. The pointer refers into `object`
// and is good only while that member stays in place.
const json* budget_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Strings are left out on purpose: their length has no bound, so the callers send them through a
// character cut instead.
bool is_budget_scalar(const json& v) { return v.is_null() || v.is_boolean() || v.is_number(); }

// `v` must hold a string; `get_ref` throws on any other type, which is why the callers test
// `is_string` first.
std::string cut_string(const json& v, std::size_t n) {
  return truncate_chars(v.get_ref<const std::string&>(), n);
}

constexpr std::array<std::string_view, 4> kKnownSectionKeys{"index_trust", "index_health",
                                                    "scope_reliability", "scope_diagnostics"};
bool is_known_section_key(std::string_view key) {
  for (const auto s : kKnownSectionKeys) {
    if (s == key) return true;
  }
  return false;
}

// Members the minimal object may keep. `paths` and `results` are missing here because they are
// arrays with limits of their own. Later forms are built from the minimal object, so a key has to
// be in this list to reach them.
constexpr std::array<std::string_view, 41> kMinimalObjectKeys{
    "query",
    "mode",
    "workspace_id",
    "project_id",
    "total",
    "count",
    "result_count",
    "has_more",
    "next_offset",
    "next_cursor",
    "count_is_lower_bound",
    "query_time_ms",
    "scope_valid",
    "scope_reliability",
    "fallback_used",
    "fallback_reason",
    "index_state",
    "index_freshness",
    "index_trust",
    "index_health",
    "scope_diagnostics",
    "project_routing_warning",
    "index_origin_warning",
    "raw_evidence_first",
    "degraded",
    "degradation_reason",
    "degradation_message",
    "guidance_latency_ms",
    "retrieval_latency_ms",
    "navigator_latency_ms",
    "total_latency_ms",
    "code_evidence_count",
    "memory_evidence_count",
    "grounding_handle",
    "grounding_base_reused",
    "code_rerank_learning_request_id",
    "continuation_unavailable",
    "continuation_protocol_violation",
    "continuation_cursor_bytes",
    "max_valid_cursor_bytes",
    "wire_tokenizer",
};

// Read from the minimal object, so a key added here has no effect unless `kMinimalObjectKeys`
// holds it too.
constexpr std::array<std::string_view, 17> kHardObjectScalarKeys{
    "total",
    "count",
    "result_count",
    "has_more",
    "next_offset",
    "count_is_lower_bound",
    "continuation_unavailable",
    "continuation_protocol_violation",
    "continuation_cursor_bytes",
    "max_valid_cursor_bytes",
    "code_rerank_learning_request_id",
    "guidance_latency_ms",
    "retrieval_latency_ms",
    "navigator_latency_ms",
    "total_latency_ms",
    "code_evidence_count",
    "memory_evidence_count",
};

constexpr std::array<FieldCap, 4> kHardTrustFields{{
    {"project_id", 64},
    {"committed_generation", 32},
    {"result_generation_coverage_complete", 8},
    {"result_generation_consistent", 8},
}};
constexpr std::array<FieldCap, 4> kHardDiagnosticsFields{{
    {"scope_valid", 8},
    {"fallback_used", 8},
    {"project_index_state", 64},
    {"remediation_attempted", 8},
}};
constexpr std::array<FieldCap, 4> kEnvelopeReliabilityFields{{
    {"usable", 8},
    {"scope_match", 8},
    {"scope_invalid", 8},
    {"reason", 64},
}};
constexpr std::array<FieldCap, 9> kHardRowStringFields{{
    {"id", 256},
    {"title", 240},
    {"file_path", 512},
    {"path", 512},
    {"language", 64},
    {"location", 512},
    {"breadcrumb", 240},
    {"origin", 64},
    {"source_type", 64},
}};

// Dropped whole when compaction and row cutting were not enough. Some of them, such as
// `matched_skills`, were already shortened by the first rung; others, such as `hot_path_hint`,
// reach this point untouched.
constexpr std::array<std::string_view, 9> kShedMemberKeys{
    "vcs_search_results", "memory_docs_fallback", "matched_skills",
    "session_dirty_files", "skills_enrichment", "search_explainability",
    "hot_path_hint",       "local_path_probe",    "project_map_route",
};

constexpr std::array<std::string_view, 6> kGenericCompactedKeys{
    "active_index_repair", "search_explainability", "memory_inclusion",
    "skills_enrichment",   "why_this_result",       "guidance",
};

void keep_first_elements(json& array, std::size_t n) {
  if (array.size() > n) array.erase(array.begin() + static_cast<std::ptrdiff_t>(n), array.end());
}

// Rung 1, in place.
void compact_structured_in_place(json& v) {
  // Each member is looked up and type-checked by itself, so a reply that lacks some of them, or
  // holds an unexpected type, keeps the rest of its compaction.
  if (auto it = v.find("results"); it != v.end() && it->is_array()) {
    for (auto& row : *it) row = compact_result_row(row);
  }
  for (const auto key : kKnownSectionKeys) {
    if (auto it = v.find(key); it != v.end()) *it = compact_known_section(key, *it);
  }
  for (const auto key : kGenericCompactedKeys) {
    if (auto it = v.find(key); it != v.end()) *it = compact_json_value(*it, 0);
  }
  if (auto it = v.find("memory_docs_fallback"); it != v.end() && it->is_object()) {
    it->erase("docs");
  }
  if (auto it = v.find("vcs_search_results"); it != v.end() && it->is_object()) {
    if (auto items = it->find("items"); items != it->end() && items->is_array()) {
      // The list is shortened before its items are compacted, so no work goes into items that are
      // about to be dropped.
      keep_first_elements(*items, 5);
      for (auto& item : *items) item = compact_json_value(item, 0);
    }
  }
  if (auto it = v.find("matched_skills"); it != v.end() && it->is_array()) {
    keep_first_elements(*it, 10);
    for (auto& item : *it) item = compact_json_value(item, 0);
  }
  if (auto it = v.find("session_dirty_files"); it != v.end() && it->is_object()) {
    if (auto files = it->find("files"); files != it->end() && files->is_array()) {
      keep_first_elements(*files, 20);
    }
  }
}

// Rung 2: the most leading rows that fit under limit - 64, at least one.
void search_fitting_row_count(json& v, std::uint64_t limit, std::uint64_t before,
                         std::uint64_t incoming) {
  // Binary search relies on the size growing with the number of rows. With 10 rows it tries 5; if
  // that fits it tries 8, and if 8 is too large it goes on with 6. Zero or one row leaves nothing
  // to search.
  auto it = v.find("results");
  if (it == v.end() || !it->is_array() || it->size() <= 1) return;
  const json rows = std::move(*it);
  // The spare 64 bytes leave room for `bytes_after`, which is still a single 0 while the search
  // measures and grows to its full digits when the report is finalized.
  const std::uint64_t target = limit > 64 ? limit - 64 : 0;
  std::size_t lo = 1;
  std::size_t hi = rows.size();
  // One row is the floor: it is kept even if it does not fit, and the later rungs deal with the
  // excess. Starting `lo` at 1 also keeps `mid - 1` from wrapping below zero.
  std::size_t best = 1;
  // Every try is built from the untouched `rows` and gets a fresh report, so the measured size
  // includes the omitted-row count that belongs to this `n`.
  auto take = [&](std::size_t n) {
    v["results"] = json(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
    attach_structured_budget(v, limit, before, true, incoming);
  };
  while (lo <= hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    take(mid);
    if (fits_cap(v, target)) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // The last size tried may have been too large or smaller than the best one, so the best count is
  // put back before returning.
  take(best);
}

// The capped test rejects large values early; the second covers the digits that finalizing adds.
// At a limit of 24000, a value of 23998 bytes with `bytes_after` 0 passes the first test, then
// grows by four digits to 24002 and fails the second.
bool passes_budget_check(json& v, std::uint64_t limit) {
  return fits_cap(v, limit) && finalize_structured_budget_bytes(v) <= limit;
}

// Builds a new object from the listed keys. Input that is not an object has no members to offer
// and yields an empty object, to which the caller adds the report.
json minimal_structured_object(const json& shed) {
  json out = json::object();
  for (const auto key : kMinimalObjectKeys) {
    const json* v = budget_member(shed, key);
    if (v == nullptr) continue;
    const std::string name(key);
    if (key == "next_cursor") {
      // The cursor is copied whole, since a shortened one would no longer be the cursor the client
      // has to send back.
      out[name] = *v;
    } else if (is_known_section_key(key)) {
      out[name] = compact_known_section(key, *v);
    } else if (v->is_string()) {
      out[name] = cut_string(*v, key == "grounding_handle" ? 1024 : 240);
    } else if (is_budget_scalar(*v)) {
      out[name] = *v;
    } else {
      // An array or object under a plain key becomes null: the key stays visible while its
      // unbounded content goes.
      out[name] = nullptr;
    }
  }
  if (const json* paths = budget_member(shed, "paths"); paths != nullptr && paths->is_array()) {
    json kept = json::array();
    for (const auto& p : *paths) {
      // Counts kept strings, not visited elements, so entries of another type do not use up the 20
      // places.
      if (kept.size() == 20) break;
      if (p.is_string()) kept.push_back(cut_string(p, 512));
    }
    out["paths"] = std::move(kept);
  }
  if (const json* rows = budget_member(shed, "results"); rows != nullptr && rows->is_array()) {
    json kept = json::array();
    if (!rows->empty()) kept.push_back(rows->front());
    out["results"] = std::move(kept);
  }
  return out;
}

json picked_fields_or_empty(const json& value, std::span<const FieldCap> table) {
  auto picked = pick_fields(value, table);
  return picked ? std::move(*picked) : json::object();
}

// A row that is not an object gives an empty object here. String fields holding another type are
// left out rather than converted.
json hard_result_row(const json& row) {
  json out = json::object();
  for (const auto& [key, cap] : kHardRowStringFields) {
    const json* v = budget_member(row, key);
    if (v != nullptr && v->is_string()) out[std::string(key)] = cut_string(*v, cap);
  }
  for (const char* key : {"start_line", "end_line", "score"}) {
    const json* v = budget_member(row, key);
    if (v == nullptr) continue;
    if (is_budget_scalar(*v)) {
      out[key] = *v;
    } else if (v->is_string()) {
      // A string in one of these numeric fields is cut with a limit of zero characters, so its
      // text cannot take up space; arrays and objects leave the key out.
      out[key] = cut_string(*v, 0);
    }
  }
  return out;
}

json hard_structured_object(const json& minimal) {
  json out = json::object();
  for (const auto key : kHardObjectScalarKeys) {
    const json* v = budget_member(minimal, key);
    if (v == nullptr) continue;
    if (v->is_string()) {
      out[std::string(key)] = cut_string(*v, 128);
    } else if (is_budget_scalar(*v)) {
      out[std::string(key)] = *v;
    }
  }
  if (const json* c = budget_member(minimal, "next_cursor"); c != nullptr && c->is_string()) {
    out["next_cursor"] = *c;
  }
  if (const json* trust = budget_member(minimal, "index_trust")) {
    json t = picked_fields_or_empty(*trust, kHardTrustFields);
    if (const json* checks = budget_member(*trust, "checks")) {
      // `checks` is nested, so the flat field table above does not reach it and it is picked with
      // its own table.
      if (auto picked = pick_fields(*checks, index_trust_check_fields())) {
        t["checks"] = std::move(*picked);
      }
    }
    out["index_trust"] = std::move(t);
  }
  if (const json* r = budget_member(minimal, "scope_reliability")) {
    out["scope_reliability"] = compact_known_section("scope_reliability", *r);
  }
  if (const json* d = budget_member(minimal, "scope_diagnostics")) {
    out["scope_diagnostics"] = picked_fields_or_empty(*d, kHardDiagnosticsFields);
  }
  json paths = json::array();
  if (const json* p = budget_member(minimal, "paths");
      p != nullptr && p->is_array() && !p->empty() && p->front().is_string()) {
    paths.push_back(cut_string(p->front(), 512));
  }
  // `paths` and `results` are written even when empty, so readers find both arrays, and the caller
  // can take `hard["results"]` knowing it is an array.
  out["paths"] = std::move(paths);
  json rows = json::array();
  if (const json* r = budget_member(minimal, "results");
      r != nullptr && r->is_array() && !r->empty() && r->front().is_object()) {
    rows.push_back(hard_result_row(r->front()));
  }
  out["results"] = std::move(rows);
  return out;
}

// The eight keys of the envelope rungs, null where absent.
json absolute_envelope_keys(const json& hard) {
  json out = json::object();
  auto copy_or_null = [&](const char* key) {
    const json* v = budget_member(hard, key);
    out[key] = v != nullptr ? *v : json(nullptr);
  };
  auto reduced = [&](const char* key, std::span<const FieldCap> table) {
    const json* v = budget_member(hard, key);
    auto picked = v != nullptr ? pick_fields(*v, table) : std::nullopt;
    out[key] = picked ? std::move(*picked) : json(nullptr);
  };
  copy_or_null("next_cursor");
  copy_or_null("continuation_unavailable");
  const json* violation = budget_member(hard, "continuation_protocol_violation");
  out["continuation_protocol_violation"] =
      violation != nullptr && violation->is_string() ? json(cut_string(*violation, 64)) : json(nullptr);
  copy_or_null("code_rerank_learning_request_id");
  reduced("index_trust", kHardTrustFields);
  reduced("scope_reliability", kEnvelopeReliabilityFields);
  reduced("scope_diagnostics", kHardDiagnosticsFields);
  json rows = json::array();
  if (const json* r = budget_member(hard, "results"); r != nullptr && r->is_array() && !r->empty()) {
    rows.push_back(result_locator(r->front()));
  }
  out["results"] = std::move(rows);
  return out;
}

}  // namespace

std::uint64_t json_string_bytes(std::string_view text) {
  return types::json::string_written_length(text);
}

JsonByteCount measure_json_bytes_capped(const json& value, std::uint64_t cap) {
  const types::json::WrittenLength n = types::json::written_length(value, cap);
  return {n.bytes, n.exceeded};
}

std::uint64_t parse_search_max_structured_bytes(const std::optional<std::string_view>& value) {
  if (!value) return kStructuredBytesDefault;
  const auto n = types::env_parse::count(types::trim_white_space(*value));
  if (!n) return kStructuredBytesDefault;
  // A number out of range is moved to the nearest bound instead of being refused: a parsed 500
  // gives 10000 and a parsed 100000 gives 64000.
  return std::clamp(*n, kStructuredBytesMin, kStructuredBytesMax);
}

std::uint64_t search_max_structured_bytes() {
  const auto& v = types::current_settings().search_max_structured_bytes;
  return parse_search_max_structured_bytes(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

// Replaces the whole report, so extra flags such as `hard_truncated` have to be set after this
// call. With 30 incoming rows and 12 still present it reports 18 omitted; without a `results`
// array all incoming rows count as omitted.
void attach_structured_budget(json& object, std::uint64_t byte_limit, std::uint64_t bytes_before,
                              bool bytes_before_is_lower_bound,
                              std::uint64_t incoming_result_count) {
  if (!object.is_object()) return;
  std::uint64_t omitted = incoming_result_count;
  if (const json* rows = budget_member(object, "results"); rows != nullptr && rows->is_array()) {
    omitted = incoming_result_count > rows->size() ? incoming_result_count - rows->size() : 0;
  }
  json report = json::object();
  report["applied"] = true;
  report["byte_limit"] = byte_limit;
  report["bytes_before"] = bytes_before;
  report["bytes_after"] = 0;
  report["result_rows_omitted"] = omitted;
  if (bytes_before_is_lower_bound) report["bytes_before_is_lower_bound"] = true;
  object["structured_budget"] = std::move(report);
}

// Writing the size changes the size, so it is measured again after each fill. An object of 9996
// bytes with `bytes_after` 0 first gets 9996, which makes it 9999 bytes long; the second pass
// writes 9999 and the length stays. Without a report object nothing is written and the plain size
// is returned.
std::uint64_t finalize_structured_budget_bytes(json& value) {
  json* report = nullptr;
  if (value.is_object()) {
    const auto it = value.find("structured_budget");
    if (it != value.end() && it->is_object()) report = &*it;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const std::uint64_t size = measure_json_bytes_capped(value, kUncapped).bytes;
    if (report != nullptr) (*report)["bytes_after"] = size;
  }
  return measure_json_bytes_capped(value, kUncapped).bytes;
}

json fit_structured_content_to_budget(json value, std::uint64_t limit) {
  replace_unusable_cursor(value);
  if (fits_cap(value, limit)) return value;
  // The first measurement stopped one byte past the limit.
  const std::uint64_t before = limit == kUncapped ? limit : limit + 1;
  // Counted before any rung runs, because later forms hold fewer rows and the omitted count must
  // refer to what came in.
  std::uint64_t incoming = 0;
  if (const json* rows = budget_member(value, "results"); rows != nullptr && rows->is_array()) {
    incoming = rows->size();
  }
  // Rungs 1 to 3 work on an object; anything else goes straight to the
  // minimal object, which they could not have changed.
  if (value.is_object()) {
    compact_structured_in_place(value);
    attach_structured_budget(value, limit, before, true, incoming);
    if (!fits_cap(value, limit)) {
      search_fitting_row_count(value, limit, before, incoming);
      attach_structured_budget(value, limit, before, true, incoming);
    }
    if (passes_budget_check(value, limit)) return value;

    // Rows removed by the search above stay removed, even if dropping these members frees enough
    // space for more.
    for (const auto key : kShedMemberKeys) value.erase(std::string(key));
    attach_structured_budget(value, limit, before, true, incoming);
    if (passes_budget_check(value, limit)) return value;
  }

  json minimal = minimal_structured_object(value);
  attach_structured_budget(minimal, limit, before, true, incoming);
  if (finalize_structured_budget_bytes(minimal) <= limit) return minimal;

  json hard = hard_structured_object(minimal);
  attach_structured_budget(hard, limit, before, true, incoming);
  // Set after the attach, which would otherwise replace the report and lose the flag.
  hard["structured_budget"]["hard_truncated"] = true;
  if (finalize_structured_budget_bytes(hard) <= limit) return hard;
  // Before the object is given up, its single row is reduced to the locator keys and the size is
  // tried once more.
  if (auto& rows = hard["results"]; !rows.empty()) retain_result_locator_keys(rows.front());
  if (finalize_structured_budget_bytes(hard) <= limit) return hard;

  json envelope = absolute_envelope_keys(hard);
  // One row at most is left by now, so 12 incoming rows are reported as 11 omitted; the test for
  // zero keeps the unsigned subtraction from wrapping.
  envelope["structured_budget"] = {
      {"applied", true},
      {"hard_truncated", true},
      {"absolute_envelope", true},
      {"byte_limit", limit},
      {"bytes_before", before},
      {"bytes_after", 0},
      {"result_rows_omitted", incoming == 0 ? 0 : incoming - 1},
  };
  if (finalize_structured_budget_bytes(envelope) <= limit) return envelope;

  envelope["structured_budget"] = {
      {"applied", true},
      {"hard_truncated", true},
      {"absolute_envelope", "emergency"},
      {"byte_limit", limit},
  };
  // Tested without finalizing, because that would put `bytes_after` back into the shortened
  // report.
  if (fits_cap(envelope, limit)) return envelope;

  // The last form gives up the report and is returned without another measurement. The cursor
  // decides the continuation members: if there is one, it stands and the violation is null; if
  // not, continuation is marked unavailable and any earlier violation code is overwritten.
  envelope.erase("structured_budget");
  const json* cursor = budget_member(hard, "next_cursor");
  const bool has_cursor = cursor != nullptr;
  envelope["next_cursor"] = has_cursor ? *cursor : json(nullptr);
  envelope["continuation_unavailable"] = !has_cursor;
  envelope["continuation_protocol_violation"] =
      has_cursor ? json(nullptr) : json("wire_budget_invariant");
  return envelope;
}

}  // namespace qx::tools
