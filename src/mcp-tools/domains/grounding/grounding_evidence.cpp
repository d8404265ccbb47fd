/*
 * Decides whether a recall item is proven evidence for the recall that returned it, and reduces
 * items to a kind, project and entity id so that copies can be recognised. The scope is taken from
 * the reply first; each item's provenance is then tested against it, and only an item that passes
 * has its key recorded. Nothing is kept between calls here: the caller owns the set of seen keys,
 * and the order in which it offers items decides which copy survives. Located provenance and the
 * sorted pool are pointers into the caller's JSON, which must outlive them.
 */
#include "mcp-tools/domains/grounding/grounding_evidence.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The order is the priority: an item with both `doc_id` and `id` is identified by its `doc_id`,
// and the bare `id` comes last.
constexpr std::array<std::string_view, 8> kEvidenceIdKeys{
    "transcript_id", "session_transcript_id", "event_id", "memory_event_id",
    "doc_id",        "node_id",               "feed_id",  "id"};

// The coverage floor is the contract's own, not the configurable score floor.
constexpr double kEvidenceCoverageFloor = 0.4;
// Leaves room for rounding in the sent figure: for 2 of 3 terms, 0.6666666667 is about 3e-11 off
// and passes, while 0.67 is about 0.003 off and fails.
constexpr double kEvidenceCoverageTolerance = 1e-9;

std::optional<types::Uuid> evidence_uuid_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = types::Uuid::parse(value.get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

// A JSON integer lexeme that is not negative; "5.0" and 5e0 are no counts.
std::optional<std::uint64_t> evidence_count(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The JSON parser stores non-negative integers as unsigned, but a value set from a signed
  // integer in code is stored as signed; this accepts those too.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

bool evidence_text_equals(const json& object, std::string_view key, std::string_view text) {
  auto it = object.find(key);
  // The match is exact, without trimming or case folding, unlike the text fields read through
  // trimmed_text_field.
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

bool evidence_integer_is(const json& object, std::string_view key, std::int64_t want) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  // Unsigned values are handled first because is_number_integer is true for them as well, and
  // reading a huge one as signed would wrap. The sign test on `want` keeps the cast from turning a
  // negative into a large number.
  if (it->is_number_unsigned()) return want >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(want);
  return it->is_number_integer() && it->get<std::int64_t>() == want;
}

}  // namespace

std::optional<RecallEvidenceScope> recall_evidence_scope(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto query = reply.find("query");
  if (query == reply.end() || !query->is_string()) return std::nullopt;
  const std::string& text = query->get_ref<const std::string&>();
  // Trimming serves only the blank test. The hash below covers the untrimmed text, so "foo" and "
  // foo " have different hashes and provenance must be made for the exact query.
  if (types::trim_white_space(text).empty()) return std::nullopt;
  auto workspace = reply.find("workspace_id");
  if (workspace == reply.end()) return std::nullopt;
  auto workspace_id = evidence_uuid_text(*workspace);
  if (!workspace_id) return std::nullopt;
  auto project = reply.find("project_id");
  if (project == reply.end()) return std::nullopt;
  std::optional<types::Uuid> project_id;
  if (!project->is_null()) {
    project_id = evidence_uuid_text(*project);
    if (!project_id) return std::nullopt;
  }
  return RecallEvidenceScope{types::sha256_hex(text), *workspace_id, project_id};
}

std::optional<std::string_view> trimmed_text_field(const json& item, std::string_view key) {
  return find_text_field_with_metadata_fallback(item, {key});
}

std::optional<std::pair<std::string, std::string>> evidence_item_identity(const json& item) {
  if (!item.is_object()) return std::nullopt;
  // Each key is tried as text and then as an integer before the next key is looked at, so
  // `event_id` 7 beside `id` "x" gives "7" from `event_id`.
  for (std::string_view key : kEvidenceIdKeys) {
    if (auto text = trimmed_text_field(item, key)) {
      return std::pair(std::string(*text), std::string(key));
    }
    auto it = item.find(key);
    if (it == item.end()) continue;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      return std::pair(std::to_string(it->get<std::int64_t>()), std::string(key));
    }
    // A number above the signed 64-bit maximum is passed over, and the search goes on with the
    // next key.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::pair(std::to_string(it->get<std::uint64_t>()), std::string(key));
    }
  }
  return std::nullopt;
}

std::string evidence_source_kind(const json& item) {
  // A stated kind is returned with its case unchanged, while `result_type` is lowered below. Kinds
  // are compared exactly later on, so "Doc" and "doc" do not match.
  if (auto kind = trimmed_text_field(item, "source_kind")) return std::string(*kind);
  if (trimmed_text_field(item, "transcript_id")) return "transcript";
  if (trimmed_text_field(item, "doc_id")) return "doc";
  if (trimmed_text_field(item, "node_id")) return "node";
  if (item.is_object()) {
    if (const std::string* type = types::json_string_member(item, "result_type");
        type != nullptr && !type->empty()) {
      const std::string lower = types::ascii_lowercase(*type);
      if (lower == "doc" || lower == "document") return "doc";
      if (lower == "node" || lower == "knowledgenode" || lower == "knowledge_node") return "node";
    }
  }
  return "event";
}

// Only text counts here, so an item whose `id` is a number has no entity id, although
// evidence_item_identity would find one. Such an item is not checked for duplicates.
std::optional<std::string> evidence_source_entity_id(const json& item) {
  if (auto id = trimmed_text_field(item, "source_entity_id")) return std::string(*id);
  if (auto id = trimmed_text_field(item, "id")) return std::string(*id);
  return std::nullopt;
}

const json* locate_retrieval_provenance(const json& item) {
  if (!item.is_object()) return nullptr;
  auto own = item.find("retrieval_provenance");
  // An own member ends the search even if it is unusable: the item then fails the contract, and a
  // good copy in `metadata` does not rescue it.
  if (own != item.end()) return &*own;
  auto metadata = item.find("metadata");
  if (metadata == item.end() || !metadata->is_object()) return nullptr;
  auto nested = metadata->find("retrieval_provenance");
  return nested == metadata->end() ? nullptr : &*nested;
}

EvidenceSourceScope provenance_source_scope(const json& provenance, const RecallEvidenceScope& scope) {
  if (!provenance.is_object()) return std::nullopt;
  auto source_scope = provenance.find("source_scope");
  if (source_scope == provenance.end() || !source_scope->is_object()) return std::nullopt;
  auto workspace = source_scope->find("workspace_id");
  // A value that is no UUID yields an empty optional, which never equals the scope's id, so
  // malformed and foreign workspaces are refused by the same comparison.
  if (workspace == source_scope->end() || evidence_uuid_text(*workspace) != scope.workspace_id) {
    return std::nullopt;
  }
  auto project = source_scope->find("project_id");
  if (project == source_scope->end()) return std::nullopt;
  // The inner optional is built explicitly: a plain std::nullopt would empty the outer one and
  // turn valid workspace-wide evidence into an invalid scope.
  if (project->is_null()) return std::optional<types::Uuid>();
  const auto project_id = evidence_uuid_text(*project);
  if (!project_id) return std::nullopt;
  // A recall with a project accepts evidence from that project or workspace-wide; a recall without
  // one accepts any well-formed project in its workspace.
  if (scope.project_id && *scope.project_id != *project_id) return std::nullopt;
  return std::optional<types::Uuid>(*project_id);
}

bool provenance_contract_holds(const json* provenance,
                               const std::optional<RecallEvidenceScope>& scope) {
  // Null is a legal argument, so the result of locate_retrieval_provenance can be passed straight
  // in.
  if (provenance == nullptr || !scope || !provenance->is_object()) return false;
  const json& p = *provenance;
  const auto matches = evidence_count(p, "query_term_matches");
  const auto count = evidence_count(p, "query_term_count");
  if (!matches || !count) return false;
  auto coverage_it = p.find("lexical_query_coverage");
  if (coverage_it == p.end() || !coverage_it->is_number()) return false;
  const double coverage = coverage_it->get<double>();
  if (!evidence_integer_is(p, "version", 2) ||
      !evidence_text_equals(p, "evidence_source", "primary_authorized_display") ||
      !evidence_text_equals(p, "score_kind", "uncalibrated") ||
      !evidence_text_equals(p, "calibration", "uncalibrated") ||
      !evidence_text_equals(p, "query_sha256", scope->query_sha256)) {
    return false;
  }
  if (!provenance_source_scope(p, *scope)) return false;
  // Together these bounds force the count to be at least 1, so the division below cannot be by
  // zero.
  if (*matches < 1 || *matches > *count) return false;
  // The floor itself passes: 2 of 5 terms with coverage 0.4 is accepted, 1 of 3 with 0.333 is not.
  // The stated coverage must also agree with the counts below, so a high figure alone is not
  // enough.
  if (!std::isfinite(coverage) || coverage < kEvidenceCoverageFloor || coverage > 1.0) return false;
  const double ratio = static_cast<double>(*matches) / static_cast<double>(*count);
  return std::fabs(coverage - ratio) <= kEvidenceCoverageTolerance;
}

bool is_supplemented_result(const json& source_ids, const json& item) {
  if (!source_ids.is_array() || source_ids.empty()) return false;
  const std::string kind = evidence_source_kind(item);
  const std::optional<std::string> id = evidence_source_entity_id(item);
  for (const auto& entry : source_ids) {
    // Kind and id must both match: an entry for doc "d1" leaves an event "d1" in place.
    if (!entry.is_object() || !evidence_text_equals(entry, "kind", kind)) continue;
    const std::string* entry_id = types::json_string_member(entry, "id");
    if (entry_id == nullptr ? !id : (id && *entry_id == *id)) return true;
  }
  return false;
}

void drop_results_listed_as_supplemental(json& reply) {
  if (!reply.is_object()) return;
  auto results = reply.find("results");
  if (results == reply.end() || !results->is_array()) return;
  auto ids = reply.find("supplemental_source_ids");
  if (ids == reply.end() || !ids->is_array() || ids->empty()) return;
  // A copy: the list may be edited while the results are.
  const json source_ids = *ids;
  json kept = json::array();
  // Survivors keep their order. Moving them out leaves nulls in the old array, which is why it is
  // then replaced as a whole.
  for (auto& item : *results) {
    if (!is_supplemented_result(source_ids, item)) kept.push_back(std::move(item));
  }
  *results = std::move(kept);
}

bool accept_candidate_result(const std::optional<RecallEvidenceScope>& scope, EvidenceKeys& seen,
                             const json& item) {
  const json* provenance = locate_retrieval_provenance(item);
  // This comes before the key is recorded, so a refused item leaves no trace and cannot block a
  // later valid copy of the same evidence.
  if (!provenance_contract_holds(provenance, scope)) return false;
  std::optional<std::string> entity = evidence_source_entity_id(item);
  if (!entity) return true;
  // The contract check above already required a valid source scope, so reading through the outer
  // optional below is defined. The project is part of the key: the same document in two projects
  // counts as two pieces of evidence.
  EvidenceSourceScope source_scope = provenance_source_scope(*provenance, *scope);
  return seen
      .insert(EvidenceKey{evidence_source_kind(item), *source_scope, std::move(*entity)})
      .second;
}

double candidate_coverage(const json& item) {
  const json* provenance = locate_retrieval_provenance(item);
  // Accepted items have a coverage of at least 0.4, so this 0 places an item without a usable
  // figure behind them.
  if (provenance == nullptr || !provenance->is_object()) return 0;
  auto coverage = provenance->find("lexical_query_coverage");
  if (coverage == provenance->end() || !coverage->is_number()) return 0;
  return coverage->get<double>();
}

void sort_candidate_pool(std::vector<const json*>& pool, const std::optional<std::string>& session_id) {
  if (pool.size() < 2) return;
  const bool by_session = session_id && !session_id->empty();
  // Coverage and session are looked up once per item here, not again at every comparison of the
  // sort.
  struct Ranked {
    double coverage;
    bool own_session;
    const json* item;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(pool.size());
  for (const json* item : pool) {
    const auto session = by_session ? trimmed_text_field(*item, "session_id") : std::nullopt;
    ranked.push_back(Ranked{candidate_coverage(*item), session && *session == *session_id, item});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    // The session only breaks exact ties: 0.75 from another session stays ahead of 0.5 from this
    // one. The comparison needs coverage free of NaN, which provenance_contract_holds ensures for
    // accepted items.
    if (a.coverage != b.coverage) return a.coverage > b.coverage;
    return a.own_session && !b.own_session;
  });
  for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = ranked[i].item;
}

}  // namespace qx::tools
