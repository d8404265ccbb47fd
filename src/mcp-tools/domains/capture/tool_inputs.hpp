// The input records of the session area's single-purpose tools (capture,
// lesson capture, recall, delta, summary, compress, remember, smart search,
// decision trace, restore, lessons, plans). Each is declared once: the tool decodes its
// arguments with it, and the `session` tool writes one when it hands a call
// on, every key present and an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/capture/plan_input.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

using OptionalText = std::optional<std::string>;

struct SessionDeltaInput {
  std::string since;
  OptionalText workspace_id;
  OptionalText project_id;
  std::optional<std::int64_t> limit;
};
const types::json::Record& describe(const SessionDeltaInput*);

struct SessionRecallInput {
  std::string query;
  OptionalText workspace_id;
  OptionalText project_id;
  std::optional<bool> include_related;
  std::optional<bool> include_decisions;
};
const types::json::Record& describe(const SessionRecallInput*);

struct SessionSummaryInput {
  std::optional<std::int64_t> max_tokens;
  OptionalText workspace_id;
  OptionalText project_id;
};
const types::json::Record& describe(const SessionSummaryInput*);

struct SessionCompressInput {
  std::string content;
  OptionalText workspace_id;
  OptionalText project_id;
  std::optional<std::vector<std::string>> extract_types;
};
const types::json::Record& describe(const SessionCompressInput*);

struct SessionRememberInput {
  std::string content;
  OptionalText importance;
  OptionalText workspace_id;
  OptionalText project_id;
  std::optional<bool> await_indexing;
};
const types::json::Record& describe(const SessionRememberInput*);

struct SessionSmartSearchInput {
  std::string query;
  std::optional<bool> include_related;
  std::optional<bool> include_decisions;
  std::optional<std::int64_t> limit;
  OptionalText workspace_id;
  OptionalText project_id;
};
const types::json::Record& describe(const SessionSmartSearchInput*);

struct SessionDecisionTraceInput {
  std::string query;
  std::optional<bool> include_impact;
  std::optional<std::int64_t> limit;
  OptionalText workspace_id;
  OptionalText project_id;
};
const types::json::Record& describe(const SessionDecisionTraceInput*);

struct SessionRestoreContextInput {
  OptionalText snapshot_id;
  std::optional<std::int64_t> max_snapshots;
  OptionalText session_id;
  OptionalText workspace_id;
  OptionalText project_id;
  OptionalText trigger;
  std::optional<bool> include_durable_context;
};
const types::json::Record& describe(const SessionRestoreContextInput*);

struct SessionGetLessonsInput {
  OptionalText query;
  OptionalText category;
  OptionalText severity;
  std::optional<std::int64_t> limit;
  OptionalText workspace_id;
  OptionalText project_id;
};
const types::json::Record& describe(const SessionGetLessonsInput*);

// Declaration order is the order of the array form (10 elements).
struct SessionCaptureInput {
  OptionalText workspace_id;
  OptionalText project_id;
  OptionalText event_type;
  std::string title;
  std::string content;
  OptionalText importance;
  std::optional<std::vector<std::string>> tags;
  OptionalText session_id;
  std::optional<types::JsonValue> provenance;
  std::optional<std::vector<types::JsonValue>> code_refs;
};
const types::json::Record& describe(const SessionCaptureInput*);

struct SessionCaptureLessonInput {
  std::string title;
  std::string trigger;
  std::string impact;
  std::string prevention;
  OptionalText severity;
  OptionalText category;
  std::optional<std::vector<std::string>> keywords;
  OptionalText workspace_id;
  OptionalText project_id;
};
const types::json::Record& describe(const SessionCaptureLessonInput*);

struct CapturePlanInput {
  std::string title;
  OptionalText description;
  ListOrJsonString<std::string> goals;
  PlanStepList steps;
  PlanTaskList tasks;
  std::optional<bool> create_tasks;
  ListOrJsonString<std::string> tags;
  ListOrJsonString<types::JsonValue> linked_items;
  OptionalText workspace_id;
  OptionalText project_id;
  std::optional<bool> is_personal;
};
const types::json::Record& describe(const CapturePlanInput*);

struct GetPlanInput {
  OptionalText plan_id;
  OptionalText query;
  OptionalText title;
  OptionalText status;
  std::optional<std::int64_t> limit;
  std::optional<bool> include_tasks;
  OptionalText workspace_id;
  OptionalText project_id;
};
const types::json::Record& describe(const GetPlanInput*);

// `goals` and `steps` take an array only; `linked_items` also a string
// holding one.
struct UpdatePlanInput {
  OptionalText plan_id;
  OptionalText query;
  OptionalText title_query;
  OptionalText workspace_id;
  OptionalText project_id;
  std::optional<std::int64_t> limit;
  OptionalText title;
  OptionalText description;
  OptionalText status;
  std::optional<std::vector<std::string>> goals;
  std::optional<std::vector<PlanStep>> steps;
  ListOrJsonString<types::JsonValue> linked_items;
};
const types::json::Record& describe(const UpdatePlanInput*);

struct ListPlansInput {
  OptionalText workspace_id;
  OptionalText project_id;
  OptionalText query;
  OptionalText status;
  std::optional<std::int64_t> limit;
  std::optional<bool> include_tasks;
};
const types::json::Record& describe(const ListPlansInput*);

}  // namespace qx::tools
