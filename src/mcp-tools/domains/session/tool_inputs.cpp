#include "mcp-tools/domains/session/tool_inputs.hpp"

namespace qx::tools {

namespace j = types::json;

namespace {

constexpr std::string_view kInputLevels[] = {"low", "medium", "high", "critical"};
constexpr std::string_view kInputLessonCategories[] = {"workflow", "code_quality", "verification",
                                                       "communication", "project_specific"};
constexpr std::string_view kCaptureEventTypes[] = {
    "decision",     "preference",        "insight",        "uncategorized", "note",
    "general",      "manual_note",       "implementation", "operation",     "command_execution",
    "file_operation", "task",            "bug",            "feature",       "correction",
    "lesson",       "warning",           "frustration",    "conversation",  "session_snapshot"};
constexpr std::string_view kCodeRefItems =
    R"({"properties":{"file_path":{"type":"string"},"symbol_id":{"type":"string"},)"
    R"("symbol_name":{"type":"string"}},"required":["file_path"],"type":"object"})";
constexpr std::string_view kUuidFormat = "uuid";

}  // namespace

// Every record here is written whole: handed on as a tool's arguments, an
// absent value is null rather than a missing key.

const j::Record& describe(const SessionDeltaInput*) {
  using T = SessionDeltaInput;
  static constexpr j::Field fields[] = {
      j::field<&T::since>("since"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::limit>("limit"),
  };
  static constexpr j::Record record{"SessionDeltaInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionRecallInput*) {
  using T = SessionRecallInput;
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::include_related>("include_related"),
      j::field<&T::include_decisions>("include_decisions"),
  };
  static constexpr j::Record record{"SessionRecallInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionSummaryInput*) {
  using T = SessionSummaryInput;
  static constexpr j::Field fields[] = {
      j::field<&T::max_tokens>("max_tokens").facts({.description = "Maximum tokens for summary"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionSummaryInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCompressInput*) {
  using T = SessionCompressInput;
  static constexpr j::Field fields[] = {
      j::field<&T::content>("content"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::extract_types>("extract_types"),
  };
  static constexpr j::Record record{"SessionCompressInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionRememberInput*) {
  using T = SessionRememberInput;
  static constexpr j::Field fields[] = {
      j::field<&T::content>("content").facts({.description = "Content to remember"}),
      j::field<&T::importance>("importance")
          .facts({.description = "Importance level", .words = kInputLevels}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
      j::field<&T::await_indexing>("await_indexing")
          .facts({.description = "Wait for content to be indexed before returning"}),
  };
  static constexpr j::Record record{"SessionRememberInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionSmartSearchInput*) {
  using T = SessionSmartSearchInput;
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query").facts({.description = "Search query"}),
      j::field<&T::include_related>("include_related")
          .facts({.description = "Include related context"}),
      j::field<&T::include_decisions>("include_decisions")
          .facts({.description = "Include related decisions"}),
      j::field<&T::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionSmartSearchInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionDecisionTraceInput*) {
  using T = SessionDecisionTraceInput;
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query").facts({.description = "Decision or topic to trace"}),
      j::field<&T::include_impact>("include_impact")
          .facts({.description = "Include impact analysis"}),
      j::field<&T::limit>("limit").facts({.description = "Maximum number of results"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionDecisionTraceInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionRestoreContextInput*) {
  using T = SessionRestoreContextInput;
  static constexpr j::Field fields[] = {
      j::field<&T::snapshot_id>("snapshot_id")
          .facts({.description = "Specific snapshot ID to restore", .format = kUuidFormat}),
      j::field<&T::max_snapshots>("max_snapshots")
          .facts({.description = "Number of recent snapshots to consider"}),
      j::field<&T::session_id>("session_id")
          .facts({.description = "Session ID to restore context for"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
      j::field<&T::trigger>("trigger").facts(
          {.description = "Restore trigger, e.g. manual_post_compact or token_drop_post_compact"}),
      j::field<&T::include_durable_context>("include_durable_context")
          .facts({.description = "Include durable snapshots/transcripts/docs/decisions in "
                                 "restore payload (default true)"}),
  };
  static constexpr j::Record record{"SessionRestoreContextInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionGetLessonsInput*) {
  using T = SessionGetLessonsInput;
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query").facts({.description = "Filter lessons by keyword"}),
      j::field<&T::category>("category")
          .facts({.description = "Filter by category", .words = kInputLessonCategories}),
      j::field<&T::severity>("severity")
          .facts({.description = "Filter by minimum severity", .words = kInputLevels}),
      j::field<&T::limit>("limit").facts({.description = "Maximum lessons to return"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionGetLessonsInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCaptureInput*) {
  using T = SessionCaptureInput;
  static constexpr j::Field fields[] = {
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
      j::field<&T::event_type>("event_type")
          .facts({.description = "Event type", .words = kCaptureEventTypes}),
      j::field<&T::title>("title").facts({.description = "Short descriptive title"}),
      j::field<&T::content>("content").facts({.description = "Full content/body"}),
      j::field<&T::importance>("importance")
          .facts({.description = "Importance level", .words = kInputLevels}),
      j::field<&T::tags>("tags").facts({.description = "Tags for categorization"}),
      j::field<&T::session_id>("session_id").facts({.description = "Session identifier"}),
      j::field<&T::provenance>("provenance")
          .facts({.description = "Source provenance (repo, branch, commit_sha, pr_url, "
                                 "issue_url, slack_thread_url)",
                  .type = j::SchemaType::object,
                  .open = true}),
      j::field<&T::code_refs>("code_refs")
          .facts({.description = "Code references (file_path, symbol_id, symbol_name)",
                  .items_json = kCodeRefItems}),
  };
  static constexpr j::Record record{"SessionCaptureInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCaptureLessonInput*) {
  using T = SessionCaptureLessonInput;
  static constexpr j::Field fields[] = {
      j::field<&T::title>("title").facts({.description = "Short title for the lesson"}),
      j::field<&T::trigger>("trigger").facts({.description = "What caused the problem"}),
      j::field<&T::impact>("impact").facts({.description = "What went wrong"}),
      j::field<&T::prevention>("prevention").facts({.description = "How to prevent in future"}),
      j::field<&T::severity>("severity")
          .facts({.description = "Severity level", .words = kInputLevels}),
      j::field<&T::category>("category")
          .facts({.description = "Category", .words = kInputLessonCategories}),
      j::field<&T::keywords>("keywords").facts({.description = "Keywords for matching"}),
      j::field<&T::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = kUuidFormat}),
      j::field<&T::project_id>("project_id")
          .facts({.description = "Project ID", .format = kUuidFormat}),
  };
  static constexpr j::Record record{"SessionCaptureLessonInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const CapturePlanInput*) {
  using T = CapturePlanInput;
  // A positional array may end before a flexible list (none), not before
  // another field.
  static constexpr j::Field fields[] = {
      j::field<&T::title>("title"),
      j::field<&T::description>("description"),
      j::defaulted<&T::goals>("goals"),
      j::defaulted<&T::steps>("steps"),
      j::defaulted<&T::tasks>("tasks"),
      j::field<&T::create_tasks>("create_tasks"),
      j::defaulted<&T::tags>("tags"),
      j::defaulted<&T::linked_items>("linked_items"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::is_personal>("is_personal"),
  };
  static constexpr j::Record record{"CapturePlanInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const GetPlanInput*) {
  using T = GetPlanInput;
  static constexpr j::Field fields[] = {
      j::field<&T::plan_id>("plan_id"),
      j::field<&T::query>("query"),
      j::field<&T::title>("title"),
      j::field<&T::status>("status"),
      j::field<&T::limit>("limit"),
      j::field<&T::include_tasks>("include_tasks"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
  };
  static constexpr j::Record record{"GetPlanInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const UpdatePlanInput*) {
  using T = UpdatePlanInput;
  static constexpr j::Field fields[] = {
      j::field<&T::plan_id>("plan_id"),
      j::field<&T::query>("query"),
      j::field<&T::title_query>("title_query"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::limit>("limit"),
      j::field<&T::title>("title"),
      j::field<&T::description>("description"),
      j::field<&T::status>("status"),
      j::field<&T::goals>("goals"),
      j::field<&T::steps>("steps"),
      j::defaulted<&T::linked_items>("linked_items"),
  };
  static constexpr j::Record record{"UpdatePlanInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const ListPlansInput*) {
  using T = ListPlansInput;
  static constexpr j::Field fields[] = {
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::query>("query"),
      j::field<&T::status>("status"),
      j::field<&T::limit>("limit"),
      j::field<&T::include_tasks>("include_tasks"),
  };
  static constexpr j::Record record{"ListPlansInput", fields, nullptr, true};
  return record;
}

}  // namespace qx::tools
