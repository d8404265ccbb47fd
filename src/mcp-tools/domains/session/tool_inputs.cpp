#include "mcp-tools/domains/session/tool_inputs.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

namespace j = types::json;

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
      j::field<&T::max_tokens>("max_tokens"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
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
      j::field<&T::content>("content"),
      j::field<&T::importance>("importance"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::await_indexing>("await_indexing"),
  };
  static constexpr j::Record record{"SessionRememberInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionSmartSearchInput*) {
  using T = SessionSmartSearchInput;
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query"),
      j::field<&T::include_related>("include_related"),
      j::field<&T::include_decisions>("include_decisions"),
      j::field<&T::limit>("limit"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
  };
  static constexpr j::Record record{"SessionSmartSearchInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionDecisionTraceInput*) {
  using T = SessionDecisionTraceInput;
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query"),           j::field<&T::include_impact>("include_impact"),
      j::field<&T::limit>("limit"),           j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
  };
  static constexpr j::Record record{"SessionDecisionTraceInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionRestoreContextInput*) {
  using T = SessionRestoreContextInput;
  static constexpr j::Field fields[] = {
      j::field<&T::snapshot_id>("snapshot_id"),
      j::field<&T::max_snapshots>("max_snapshots"),
      j::field<&T::session_id>("session_id"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::trigger>("trigger"),
      j::field<&T::include_durable_context>("include_durable_context"),
  };
  static constexpr j::Record record{"SessionRestoreContextInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCaptureInput*) {
  using T = SessionCaptureInput;
  static constexpr j::Field fields[] = {
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
      j::field<&T::event_type>("event_type"),
      j::field<&T::title>("title"),
      j::field<&T::content>("content"),
      j::field<&T::importance>("importance"),
      j::field<&T::tags>("tags"),
      j::field<&T::session_id>("session_id"),
      j::field<&T::provenance>("provenance"),
      j::field<&T::code_refs>("code_refs"),
  };
  static constexpr j::Record record{"SessionCaptureInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionGetLessonsInput*) {
  using T = SessionGetLessonsInput;
  static constexpr j::Field fields[] = {
      j::field<&T::query>("query"),
      j::field<&T::category>("category"),
      j::field<&T::severity>("severity"),
      j::field<&T::limit>("limit"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
  };
  static constexpr j::Record record{"SessionGetLessonsInput", fields, nullptr, true};
  return record;
}

const j::Record& describe(const SessionCaptureLessonInput*) {
  using T = SessionCaptureLessonInput;
  static constexpr j::Field fields[] = {
      j::field<&T::title>("title"),
      j::field<&T::trigger>("trigger"),
      j::field<&T::impact>("impact"),
      j::field<&T::prevention>("prevention"),
      j::field<&T::severity>("severity"),
      j::field<&T::category>("category"),
      j::field<&T::keywords>("keywords"),
      j::field<&T::workspace_id>("workspace_id"),
      j::field<&T::project_id>("project_id"),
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
