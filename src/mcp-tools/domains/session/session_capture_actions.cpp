#include "mcp-tools/domains/session/session_capture_actions.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "mcp-client/calls/memory_transcripts.hpp"
#include "mcp-client/calls/session_recall.hpp"
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/domains/grounding/recall_supplements.hpp"
#include "mcp-tools/domains/memory/decisions.hpp"
#include "mcp-tools/domains/memory/input.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kRetroSourceDefaultLimit = 6;
constexpr std::int64_t kRetroSourceMaxLimit = 10;

types::ClientError capture_refusal(std::string_view text) {
  return types::ClientError(types::ClientError::Validation{std::string(text)});
}

bool has_non_blank(const std::optional<std::string>& text) {
  return text && !types::trim_white_space(*text).empty();
}

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::size_t retro_source_limit(const std::optional<std::int64_t>& limit) {
  if (!limit) return kRetroSourceDefaultLimit;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(*limit, 1, kRetroSourceMaxLimit));
}

ScopeServices capture_scope_services(const SessionToolHandles& handles) {
  return ScopeServices{handles.client, handles.sessions};
}

ToolOutcome call_session_capture(const SessionToolHandles& handles,
                                 const SessionCaptureInput& record) {
  const ForwardTarget target = ForwardTarget::session_capture;
  const ToolHandle tool = handles.make_target(
      target, forward_target_deps(target, handles.client, handles.sessions, handles.product));
  if (!tool) return tool_not_built("session");
  nlohmann::json arguments;
  types::json::to_value(record, arguments);
  return tool->call(std::move(arguments));
}

struct RetroLookup {
  const SessionToolHandles& handles;
  const ResolvedScope& scope;
  const SessionInput& input;
  const std::optional<std::string>& query;
  const std::vector<std::string>& transcript_ids;
  std::size_t limit;
};

// Transcripts, then the recall, then the transcript search, each only while
// sources are missing; the first failure ends the lookup.
Result<std::vector<SourceEvidenceItem>, types::ClientError> look_up_retro_sources(
    const RetroLookup& lookup) {
  const client::McpClient& client = lookup.handles.client;
  std::vector<SourceEvidenceItem> sources;
  for (const std::string& id : lookup.transcript_ids) {
    if (sources.size() >= lookup.limit) break;
    const auto uuid = types::Uuid::parse(id);
    if (!uuid) {
      return qx::err(capture_refusal("Invalid transcript_id UUID for retro_capture: " + id));
    }
    auto reply = client::client_get_transcript(client, *uuid);
    if (!reply) return qx::err(std::move(reply).error());
    collect_source_items(sources, "transcript", reply->get(), lookup.limit);
  }
  if (lookup.query && sources.size() < lookup.limit) {
    client::SessionRecallRequest request;
    request.query = *lookup.query;
    request.workspace_id = lookup.scope.workspace_id;
    request.project_id = lookup.scope.project_id;
    request.include_related = lookup.input.include_related;
    request.include_decisions = lookup.input.include_decisions;
    auto recalled = client::client_session_recall(client, request);
    if (!recalled) return qx::err(std::move(recalled).error());
    collect_source_items(sources, "recall", *recalled, lookup.limit);

    if (sources.size() < lookup.limit) {
      auto found = client::client_search_transcripts(
          client, *lookup.query, static_cast<std::int64_t>(lookup.limit - sources.size()),
          lookup.scope.workspace_id, lookup.scope.project_id);
      if (!found) return qx::err(std::move(found).error());
      collect_source_items(sources, "transcript_search", found->get(), lookup.limit);
    }
  }
  sources = dedup_source_items(std::move(sources));
  if (sources.size() > lookup.limit) sources.resize(lookup.limit);
  return sources;
}

nlohmann::json retro_capture_summary(const std::optional<std::string>& query,
                                     const std::vector<std::string>& transcript_ids,
                                     const std::vector<SourceEvidenceItem>& sources) {
  nlohmann::json summary = nlohmann::json::object();
  summary["source_query"] = query ? nlohmann::json(*query) : nlohmann::json();
  summary["source_transcript_ids"] = types::json_array_of_strings(transcript_ids);
  summary["source_count"] = sources.size();
  summary["source_results"] = source_items_to_json(sources);
  return summary;
}

}  // namespace

bool has_decision_fields(const SessionInput& input) {
  if (has_non_blank(input.rationale)) return true;
  if (input.alternatives.items && !input.alternatives.items->empty()) return true;
  if (has_non_blank(input.scope)) return true;
  return input.confidence.has_value();
}

std::vector<std::string> normalize_transcript_ids(
    const std::optional<std::string>& transcript_id,
    const std::optional<std::vector<std::string>>& transcript_ids) {
  std::vector<std::string> out;
  const auto add = [&out](std::string_view raw) {
    const std::string_view id = types::trim_white_space(raw);
    if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) return;
    out.emplace_back(id);
  };
  if (transcript_id) add(*transcript_id);
  if (transcript_ids) {
    for (const std::string& id : *transcript_ids) add(id);
  }
  return out;
}

void collect_source_items(std::vector<SourceEvidenceItem>& sources, std::string_view kind,
                          const nlohmann::json& reply, std::size_t limit) {
  if (sources.size() >= limit) return;
  if (const nlohmann::json* items = find_item_array(reply)) {
    for (const nlohmann::json& item : *items) {
      if (sources.size() >= limit) break;
      sources.push_back(build_source_evidence_item(kind, item));
    }
    return;
  }
  const nlohmann::json* record = &reply;
  if (reply.is_object()) {
    const auto data = reply.find("data");
    if (data != reply.end() && data->is_object()) record = &*data;
  }
  if (record->is_object()) sources.push_back(build_source_evidence_item(kind, *record));
}

std::vector<SourceEvidenceItem> dedup_source_items(std::vector<SourceEvidenceItem> sources) {
  std::set<std::string> seen;
  std::vector<SourceEvidenceItem> out;
  out.reserve(sources.size());
  for (SourceEvidenceItem& item : sources) {
    std::string key = item.kind + ":" + item.id.value_or("") + ":" + item.title;
    if (!seen.insert(std::move(key)).second) continue;
    out.push_back(std::move(item));
  }
  return out;
}

std::string build_retro_content(const std::optional<std::string>& content,
                                const std::optional<std::string>& query,
                                const std::vector<SourceEvidenceItem>& sources) {
  std::string out = trimmed_or_none(content).value_or(std::string(RETRO_CAPTURE_DEFAULT_CONTENT));
  if (const auto trimmed = trimmed_or_none(query)) out += "\n\nSource query: " + *trimmed;
  if (sources.empty()) return out;
  out += "\n\nSource evidence:\n";
  std::size_t number = 0;
  for (const SourceEvidenceItem& item : sources) {
    out += std::to_string(++number) + ". [" + item.kind + "] " + item.title;
    if (item.id) out += " (" + *item.id + ")";
    if (item.timestamp) out += " \u2014 " + *item.timestamp;
    if (item.preview) out += "\n   " + *item.preview;
    out += '\n';
  }
  return out;
}

nlohmann::json build_retro_provenance(const std::optional<types::JsonValue>& provenance,
                                      const std::optional<std::string>& query,
                                      const std::vector<std::string>& transcript_ids,
                                      const std::vector<SourceEvidenceItem>& sources) {
  nlohmann::json out = nlohmann::json::object();
  if (provenance && provenance->get().is_object()) {
    out = provenance->get();
  } else if (provenance) {
    out["user_provenance"] = provenance->get();
  }
  out["source"] = "mcp_retro_capture";
  out["retroactive_capture"] = true;
  out["capture_rationale"] =
      "Captured after the fact from prior Quorvelantrix recall/transcript sources.";
  if (query) out["source_query"] = *query;
  if (!transcript_ids.empty()) out["source_transcript_ids"] = types::json_array_of_strings(transcript_ids);
  if (!sources.empty()) out["source_results"] = source_items_to_json(sources);
  return out;
}

std::vector<std::string> add_retro_tags(const std::optional<std::vector<std::string>>& tags) {
  std::vector<std::string> out = tags.value_or(std::vector<std::string>{});
  for (const char* tag : {"retroactive_capture", "source:prior_context"}) {
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.emplace_back(tag);
  }
  return out;
}

nlohmann::json source_items_to_json(const std::vector<SourceEvidenceItem>& sources) {
  nlohmann::json out = nlohmann::json::array();
  for (const SourceEvidenceItem& item : sources) {
    nlohmann::json entry = nlohmann::json::object();
    entry["kind"] = item.kind;
    entry["id"] = types::json_or_null(item.id);
    entry["title"] = item.title;
    entry["preview"] = types::json_or_null(item.preview);
    entry["created_at"] = types::json_or_null(item.timestamp);
    entry["score"] =
        item.has_score && std::isfinite(item.score) ? nlohmann::json(item.score) : nlohmann::json();
    out.push_back(std::move(entry));
  }
  return out;
}

ToolOutcome run_capture_action(const SessionToolHandles& handles, const SessionInput& input) {
  const std::string event_type = default_capture_event_type(input.event_type);
  if (is_plan_event_type(event_type)) return qx::err(capture_refusal(PLAN_CAPTURE_REFUSAL));
  if (event_type == "decision" && has_decision_fields(input)) {
    auto title = require_title(input.title);
    if (!title) return qx::err(std::move(title).error());
    CreateDecisionInput decision;
    decision.title = std::move(*title);
    decision.content = input.content;
    decision.rationale = input.rationale;
    decision.alternatives = input.alternatives.items;
    decision.scope = input.scope;
    decision.confidence = input.confidence;
    decision.supersedes = input.supersedes;
    decision.category = input.category;
    decision.tags = input.tags.items;
    decision.session_id = input.session_id;
    decision.workspace_id = input.workspace_id;
    decision.project_id = input.project_id;
    return memory_create_decision(decision, capture_scope_services(handles));
  }
  const ForwardTarget target = ForwardTarget::session_capture;
  return forward_session_action(
      target, input,
      forward_target_deps(target, handles.client, handles.sessions, handles.product),
      handles.make_target);
}

ToolOutcome run_retro_capture_action(const SessionToolHandles& handles, const SessionInput& input) {
  const std::string event_type = default_retro_event_type(input.event_type);
  if (is_plan_event_type(event_type)) return qx::err(capture_refusal(PLAN_CAPTURE_REFUSAL));
  auto title = require_title(input.title);
  if (!title) return qx::err(std::move(title).error());
  const std::optional<std::string> query = trimmed_or_none(input.query);
  const std::vector<std::string> transcript_ids =
      normalize_transcript_ids(input.transcript_id, input.transcript_ids.items);
  const bool content_given = has_non_blank(input.content);
  if (!content_given && !query && transcript_ids.empty()) {
    return qx::err(capture_refusal(RETRO_CAPTURE_INPUT_REQUIRED));
  }
  auto scope = resolve_tool_scope(capture_scope_services(handles), input.workspace_id,
                                  input.project_id);
  if (!scope) return qx::err(std::move(scope).error());

  const RetroLookup lookup{handles,        *scope, input, query, transcript_ids,
                           retro_source_limit(input.limit)};
  auto found = look_up_retro_sources(lookup);
  std::vector<SourceEvidenceItem> sources;
  std::optional<std::string> lookup_error;
  if (found) {
    sources = std::move(*found);
  } else if (content_given && transcript_ids.empty()) {
    lookup_error = types::to_string(found.error());
  } else {
    return qx::err(std::move(found).error());
  }
  if (!content_given && sources.empty()) return qx::err(capture_refusal(RETRO_CAPTURE_NO_SOURCES));

  nlohmann::json provenance = build_retro_provenance(input.provenance, query, transcript_ids, sources);
  if (lookup_error) provenance["source_lookup_error"] = *lookup_error;
  SessionCaptureInput record;
  record.workspace_id =
      scope->workspace_id ? std::optional(scope->workspace_id->to_string()) : input.workspace_id;
  record.project_id =
      scope->project_id ? std::optional(scope->project_id->to_string()) : input.project_id;
  record.event_type = event_type;
  record.title = std::move(*title);
  record.content = build_retro_content(input.content, query, sources);
  record.importance = input.importance;
  record.tags = add_retro_tags(input.tags.items);
  record.session_id = input.session_id;
  record.provenance = types::JsonValue(std::move(provenance));
  record.code_refs = input.code_refs;

  auto outcome = call_session_capture(handles, record);
  if (!outcome) return outcome;
  if (outcome->structured_content && outcome->structured_content->get().is_object()) {
    outcome->structured_content->get()["retro_capture"] =
        retro_capture_summary(query, transcript_ids, sources);
  }
  return outcome;
}

}  // namespace qx::tools
