// Structured content keys that explain the search: the local probe, dirty
// files, hot-path and memory decisions, skills, the mode and fallback
// trail, the top result, and scope diagnostics.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/enrichment/skill_intent.hpp"
#include "mcp-tools/domains/search/reply/provenance.hpp"
#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

struct SearchRun;

// "high" from 0.85, "medium" from 0.6, "low" below, "unknown" without a score.
std::string_view confidence_band(std::optional<double> score);

// Number of stage labels minus one, never below 0.
std::size_t fallback_depth(const StageList& stages);

struct HotPathHint {
  std::size_t path_count = 0;
  double strength = 0;
};

struct MemoryDecisionFacts {
  bool included = false;
  std::string reason;
  std::optional<bool> requested_override;
  bool memory_intent = false;
  bool code_intent = false;
  bool project_scoped = false;
};

struct ExplainFields {
  const SearchReplyState* state = nullptr;
  std::optional<HotPathHint> hot_paths;
  // The project route as its JSON object.
  std::optional<types::JsonValue> project_route;
  const std::vector<types::JsonValue>* memory_docs = nullptr;
  std::optional<types::Uuid> memory_docs_project;
  MemoryDecisionFacts memory;
  SkillEnrichment skills;
  SearchMode requested_mode = SearchMode::hybrid;
  SearchMode executed_mode = SearchMode::hybrid;
  std::string_view mode_reason;
  std::string_view query;
  bool broad_fallbacks = false;
  std::size_t local_enrichment_count = 0;
  std::optional<LocalEnrichmentFailure> enrichment_failure;
};
// Inserts the keys into `object` when it is a JSON object; returns the
// related-skills line for the reply text (empty when none).
std::string add_explain_fields(nlohmann::json& object, const ExplainFields& fields);

void add_explain_fields(SearchRun& run);

}  // namespace qx::tools
