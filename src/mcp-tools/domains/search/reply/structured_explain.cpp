/*
 * Adds keys to a reply's structured JSON that explain how the search was run and why its results
 * look as they do. The SearchRun overload collects facts from the run into ExplainFields, the
 * other overload writes them into the object, and a helper builds the nested record of modes,
 * fallbacks and thresholds. Some keys are written on every call, others just when their data
 * exists. The object is changed in place, while the related-skills sentence is returned and then
 * appended to the reply text.
 */
#include "mcp-tools/domains/search/reply/structured_explain.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/search/query/query_shape.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {
namespace {

// Reads `f.state` without a check, so the caller must have ruled out null. Without a top result
// the score is null and the band is "unknown".
nlohmann::json explainability_value(const ExplainFields& f) {
  const auto& state = *f.state;
  const client::SearchResult* top = nullptr;
  if (state.served.has_value() && !state.served->response.results.empty()) {
    top = &state.served->response.results.front();
  }
  const std::optional<double> top_score = top != nullptr ? top->score : std::nullopt;
  // Either test is enough to count the query as code; that doubles the reported minimum
  // improvement from 0.02 to 0.04.
  const bool code_shaped = contains_code_identifier(f.query) || is_identifier_style_query(f.query);
  nlohmann::json diagnostic = nullptr;
  if (f.enrichment_failure.has_value()) {
    // nlohmann turns a braced list into an object when each element is a pair that starts with a
    // string; adding an element of another shape would make it an array.
    diagnostic = {{"kind", f.enrichment_failure->code},
                  {"folder_path", f.enrichment_failure->root},
                  {"detail", f.enrichment_failure->message}};
  }
  return {
      {"requested_mode", search_mode_label(f.requested_mode)},
      {"executed_mode", search_mode_label(f.executed_mode)},
      {"mode_reason", f.mode_reason},
      {"fallback_note", types::json_or_null(scope_fallback_note(state))},
      {"fallback_stages", state.stages.labels()},
      {"fallback_depth", fallback_depth(state.stages)},
      {"broad_fallbacks_enabled", f.broad_fallbacks},
      {"top_result_confidence_band", confidence_band(top_score)},
      {"top_result_score", types::json_or_null(top_score)},
      {"memory_reason_code", f.memory.reason},
      {"skill_threshold", types::json_or_null(f.skills.floor)},
      {"hybrid_retry_threshold", types::json_or_null(hybrid_retry_threshold(f.query))},
      {"semantic_switch_min_improvement", code_shaped ? 0.04 : 0.02},
      {"token_demotions", state.token_demotions},
      {"local_enrichment",
       {{"result_count", f.local_enrichment_count},
        {"diagnostic", diagnostic},
        {"warning", types::json_or_null(state.local_enrichment_warning)}}},
  };
}

}  // namespace

std::string_view confidence_band(std::optional<double> score) {
  if (!score.has_value()) return "unknown";
  if (*score >= 0.85) return "high";
  if (*score >= 0.6) return "medium";
  return "low";
}

// The first stage is not counted as a fallback. The test for zero keeps the unsigned subtraction
// from wrapping to a huge number.
std::size_t fallback_depth(const StageList& stages) {
  return stages.size() == 0 ? 0 : stages.size() - 1;
}

// Assignments replace keys of the same name that `object` already has. The memory, skills,
// hot-path and explainability keys are always set; the probe, dirty files, route, memory
// documents, top result, matched skills and scope diagnostics depend on data.
std::string add_explain_fields(nlohmann::json& object, const ExplainFields& f) {
  // Writing by key into a JSON array, string or number would throw, so such a value is left as it
  // is.
  if (!object.is_object() || f.state == nullptr) {
    return {};
  }
  const auto& state = *f.state;
  if (state.path_probe.has_value()) {
    object["local_path_probe"] = {{"display_path", state.path_probe->display_path},
                                  {"parent_dir", state.path_probe->parent_dir}};
  }
  if (!state.dirty_files.empty()) {
    auto files = nlohmann::json::array();
    for (const auto& file : state.dirty_files) {
      files.push_back({{"absolute_path", file.absolute_path},
                       {"display_path", file.display_path},
                       {"modified_at", file.modified_at.has_value()
                                           ? nlohmann::json(registry_time_text(*file.modified_at))
                                           : nlohmann::json(nullptr)},
                       {"exists", file.exists}});
    }
    object["session_dirty_files"] = {{"count", state.dirty_files.size()},
                                     {"files", std::move(files)}};
  }
  if (f.hot_paths.has_value()) {
    object["hot_path_hint"] = {
        {"active", true},
        {"path_count", f.hot_paths->path_count},
        {"confidence", types::json_or_null(f.hot_paths->strength)},
        {"guardrail", "activity_advisory_exact_relevance_authoritative"},
        {"fallback_behavior", "if no affinity match, baseline ranking remains unchanged"}};
  } else {
    // The hint is written in the inactive case too, so a reader can tell "not used" from "not
    // reported".
    object["hot_path_hint"] = {{"active", false}, {"fallback_behavior", "baseline ranking only"}};
  }
  if (f.project_route.has_value()) {
    // The first dereference opens the optional, the second the JsonValue wrapper around the JSON.
    object["project_map_route"] = **f.project_route;
  }
  // A null pointer means no lookup result was supplied; an empty list is treated the same way and
  // adds no key.
  if (f.memory_docs != nullptr && !f.memory_docs->empty()) {
    auto docs = nlohmann::json::array();
    for (const auto& doc : *f.memory_docs) docs.push_back(*doc);
    object["memory_docs_fallback"] = {{"project_id", types::json_or_null(f.memory_docs_project)},
                                      {"docs", std::move(docs)},
                                      {"count", f.memory_docs->size()}};
  }
  object["memory_inclusion"] = {
      {"enabled", f.memory.included},
      {"requested_override", f.memory.requested_override.has_value()
                                 ? nlohmann::json(*f.memory.requested_override)
                                 : nlohmann::json(nullptr)},
      {"memory_query_intent", f.memory.memory_intent},
      {"code_query_intent", f.memory.code_intent},
      {"project_scoped", f.memory.project_scoped},
      {"reason", f.memory.reason}};
  // The two counts show the effect of the threshold: 5 skills returned and 2 kept give 5 before it
  // and 2 after.
  object["skills_enrichment"] = {{"enabled", f.skills.intent},
                                 {"query_intent", f.skills.intent},
                                 {"adaptive_threshold", types::json_or_null(f.skills.floor)},
                                 {"matched_count_before_threshold", f.skills.returned},
                                 {"matched_count", f.skills.kept.size()},
                                 {"reason", f.skills.reason}};
  object["search_explainability"] = explainability_value(f);
  // Describes the first result in the served order; this code does not look for the highest score
  // itself.
  if (state.served.has_value() && !state.served->response.results.empty()) {
    const auto& top = state.served->response.results.front();
    object["why_this_result"] = {
        {"file_path", types::json_or_null(top.file_path)},
        {"start_line",
         top.start_line.has_value() ? nlohmann::json(*top.start_line) : nlohmann::json(nullptr)},
        {"score", types::json_or_null(top.score)},
        {"confidence_band", confidence_band(top.score)},
        {"origin", types::json_or_null(top.origin)}};
  }
  std::string skills_line;
  if (!f.skills.kept.empty()) {
    std::vector<nlohmann::json> kept;
    kept.reserve(f.skills.kept.size());
    for (const auto& skill : f.skills.kept) kept.push_back(*skill);
    object["matched_skills"] = kept;
    // With no hits the skills still go into the structured content, but the sentence is withheld,
    // as its "Also found" needs results to follow.
    if (!state.no_hits) {
      std::string names;
      for (auto name : skill_names(kept)) {
        if (!names.empty()) names += ", ";
        names += name;
      }
      skills_line = fmt::format(
          "\n\nAlso found {} related skill(s): {}. Use skill(action=\"run\", name=\"...\") to "
          "execute.",
          kept.size(), names);
    }
  }
  if (state.served.has_value()) {
    const auto& response = state.served->response;
    // A missing scope_valid counts as valid and a missing fallback_used as unused, so diagnostics
    // appear just when the server reported a problem or a fallback.
    const bool scope_valid = response.scope_valid.value_or(true);
    const bool fallback_used = response.fallback_used.value_or(false);
    if (!scope_valid || fallback_used) {
      object["scope_diagnostics"] = {
          {"scope_valid", scope_valid},
          {"scope_reason", types::json_or_null(response.scope_reason)},
          {"fallback_used", fallback_used},
          {"fallback_reason", types::json_or_null(response.fallback_reason)},
          {"project_index_state", types::json_or_null(response.project_index_state)},
          {"remediation_attempted", false},
          {"remediation_note", nullptr}};
    }
  }
  return skills_line;
}

}  // namespace qx::tools

namespace qx::tools {

// Needs both a served response and structured content; without either, neither the object nor the
// reply text changes.
void add_explain_fields(SearchRun& run) {
  auto& state = run.reply;
  if (!state.served.has_value() || !state.structured.has_value()) {
    return;
  }
  ExplainFields f;
  f.state = &state;
  if (run.options.hot_paths.has_value()) {
    f.hot_paths = HotPathHint{run.options.hot_paths->paths.size(), run.options.hot_paths->strength};
  }
  if (run.enrichment.project_map_route.has_value()) {
    nlohmann::json route;
    types::json::to_value(*run.enrichment.project_map_route, route);
    f.project_route = std::move(route);
  }
  if (run.enrichment.memory_docs.has_value()) {
    // `f` borrows the documents from the run instead of copying them, as it does the reply state;
    // it is used before this function returns, while the run is still there.
    f.memory_docs = &run.enrichment.memory_docs->docs;
    f.memory_docs_project = run.enrichment.memory_docs->project_id;
  }
  f.memory.included = run.memory.include_memory;
  f.memory.reason = run.memory.reason;
  f.memory.requested_override = run.input.include_memory;
  f.memory.memory_intent = query_requests_memory_context(run.input.query);
  f.memory.code_intent = query_has_code_intent(run.input.query);
  // One known project from any of the four sources is enough, whether or not it is the one the
  // search used.
  f.memory.project_scoped =
      run.checkout.explicit_project.has_value() || run.checkout.mapped_project.has_value() ||
      run.checkout.registry_project.has_value() || run.checkout.effective_project.has_value();
  f.skills = run.enrichment.skills;
  f.requested_mode = run.mode;
  // Requested and executed mode are kept apart because the served response carries its own mode,
  // which can differ from the run's after a fallback.
  f.executed_mode = state.served->executed_mode;
  f.mode_reason = run.mode_reason;
  f.query = run.input.query;
  f.broad_fallbacks = state.prose_query;
  f.local_enrichment_count = run.enrichment.local_enrichment_count;
  f.enrichment_failure = run.enrichment.local_enrichment_failure;
  // The structured object is filled and the text extended in one step; without kept skills or hits
  // the returned string is empty and the text stays the same.
  state.text += add_explain_fields(**state.structured, f);
}

}  // namespace qx::tools
