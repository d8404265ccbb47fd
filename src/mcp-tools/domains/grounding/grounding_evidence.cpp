#include "mcp-tools/domains/grounding/grounding_evidence.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-types/digest.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kEvidenceIdKeys{
    "transcript_id", "session_transcript_id", "event_id", "memory_event_id",
    "doc_id",        "node_id",               "feed_id",  "id"};

std::optional<types::Uuid> evidence_uuid_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto parsed = types::Uuid::parse(value.get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::int64_t> provenance_count(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
  return std::nullopt;
}

bool provenance_text_equals(const json& object, std::string_view key, std::string_view text) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

// The item's own identifier for the supplement list: `source_entity_id`,
// else its `id` text.
std::optional<std::string> listed_identifier(const json& item) {
  if (auto id = find_text_field_with_metadata_fallback(item, {"source_entity_id"})) {
    return std::string(*id);
  }
  if (item.is_object()) {
    if (const std::string* id = types::json_string_member(item, "id")) return *id;
  }
  return std::nullopt;
}

bool listed_as_supplemental(const json& item, const json& source_ids) {
  const std::string kind = evidence_source_kind(item);
  const std::optional<std::string> id = listed_identifier(item);
  for (const auto& entry : source_ids) {
    if (!entry.is_object() || !provenance_text_equals(entry, "kind", kind)) continue;
    auto entry_id = entry.find("id");
    if (entry_id != entry.end() && entry_id->is_string()) {
      if (id && *entry_id == *id) return true;
    } else if (!id) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<RecallEvidenceScope> recall_evidence_scope(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto query = reply.find("query");
  if (query == reply.end() || !query->is_string()) return std::nullopt;
  const std::string& text = query->get_ref<const std::string&>();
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

std::optional<std::pair<std::string, std::string>> evidence_item_identity(const json& item) {
  if (!item.is_object()) return std::nullopt;
  for (std::string_view key : kEvidenceIdKeys) {
    if (auto text = find_text_field_with_metadata_fallback(item, {key})) {
      return std::pair(std::string(*text), std::string(key));
    }
    auto it = item.find(key);
    if (it == item.end()) continue;
    if (it->is_number_integer()) return std::pair(std::to_string(it->get<std::int64_t>()), std::string(key));
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return std::pair(std::to_string(it->get<std::uint64_t>()), std::string(key));
    }
  }
  return std::nullopt;
}

std::string evidence_source_kind(const json& item) {
  if (auto kind = find_text_field_with_metadata_fallback(item, {"source_kind"})) {
    return std::string(*kind);
  }
  if (find_text_field_with_metadata_fallback(item, {"transcript_id"})) return "transcript";
  if (find_text_field_with_metadata_fallback(item, {"doc_id"})) return "doc";
  if (find_text_field_with_metadata_fallback(item, {"node_id"})) return "node";
  if (item.is_object()) {
    if (const std::string* type = types::json_string_member(item, "result_type")) {
      const std::string lower = types::ascii_lowercase(*type);
      if (lower == "doc" || lower == "document") return "doc";
      if (lower == "node" || lower == "knowledgenode" || lower == "knowledge_node") return "node";
    }
  }
  return "event";
}

bool source_scope_matches(const json& source_scope, const RecallEvidenceScope& scope) {
  if (!source_scope.is_object()) return false;
  auto workspace = source_scope.find("workspace_id");
  if (workspace == source_scope.end() || evidence_uuid_text(*workspace) != scope.workspace_id) return false;
  auto project = source_scope.find("project_id");
  if (project == source_scope.end()) return false;
  if (project->is_null()) return true;
  const auto project_id = evidence_uuid_text(*project);
  if (!project_id) return false;
  return !scope.project_id || *scope.project_id == *project_id;
}

bool provenance_contract_holds(const json* provenance,
                               const std::optional<RecallEvidenceScope>& scope) {
  if (provenance == nullptr || !scope || !provenance->is_object()) return false;
  const json& p = *provenance;
  const auto matches = provenance_count(p, "query_term_matches");
  const auto count = provenance_count(p, "query_term_count");
  if (!matches || !count || *matches < 1 || *matches > *count) return false;
  auto coverage_it = p.find("lexical_query_coverage");
  if (coverage_it == p.end() || !coverage_it->is_number()) return false;
  const double coverage = coverage_it->get<double>();
  if (!std::isfinite(coverage) || coverage < 0.4 || coverage > 1.0) return false;
  const double ratio = static_cast<double>(*matches) / static_cast<double>(*count);
  if (std::fabs(coverage - ratio) > 1e-9) return false;
  auto version = p.find("version");
  const bool version_two = version != p.end() && ((version->is_number_integer() && *version == 2) ||
                                                  (version->is_number_unsigned() && *version == 2u));
  if (!version_two) return false;
  if (!provenance_text_equals(p, "evidence_source", "primary_authorized_display") ||
      !provenance_text_equals(p, "score_kind", "uncalibrated") ||
      !provenance_text_equals(p, "calibration", "uncalibrated") ||
      !provenance_text_equals(p, "query_sha256", scope->query_sha256)) {
    return false;
  }
  auto source_scope = p.find("source_scope");
  return source_scope != p.end() && source_scope_matches(*source_scope, *scope);
}

void drop_results_listed_as_supplemental(json& reply) {
  if (!reply.is_object()) return;
  auto results = reply.find("results");
  if (results == reply.end() || !results->is_array()) return;
  static const json kNoIds = json::array();
  auto ids = reply.find("supplemental_source_ids");
  const json& source_ids = ids != reply.end() && ids->is_array() ? *ids : kNoIds;
  if (source_ids.empty()) return;
  json kept = json::array();
  for (auto& item : *results) {
    if (!listed_as_supplemental(item, source_ids)) kept.push_back(std::move(item));
  }
  *results = std::move(kept);
}

}  // namespace qx::tools
