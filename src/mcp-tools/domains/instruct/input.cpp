#include "mcp-tools/domains/instruct/input.hpp"

namespace qx::tools {
namespace {
namespace j = types::json;
}  // namespace

const j::Record& describe(const FlashInput*) {
  using I = FlashInput;
  static constexpr j::Field fields[] = {
      j::field<&I::action>("action").facts(
          {.description = "Action to perform", .words = INSTRUCT_ACTIONS}),
      j::field<&I::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Pass the current workspace_id returned by "
                                 "init/context. Hosted instruct(get) fails closed when omitted so "
                                 "client defaults cannot resurrect stale scope.",
                  .format = "uuid"}),
      j::field<&I::project_id>("project_id")
          .facts({.description = "Project ID (for get). Pass the current project_id returned by "
                                 "init/context. Omission is workspace-only on hosted HTTP; local "
                                 "stdio may inherit an exact matching active session.",
                  .format = "uuid"}),
      // Published as required; a missing one is refused by the dispatcher
      // with its own message, not by the decoder.
      j::field<&I::session_id>("session_id")
          .facts({.description = "Session identifier", .required = true}),
      j::field<&I::limit>("limit").facts({.description = "Maximum entries (for get)"}),
      j::field<&I::entries>("entries").facts({.description = "Entries to push (for push)"}),
      j::field<&I::increment_turn>("increment_turn")
          .facts({.description = "Increment turn counter (for push)"}),
      j::field<&I::force_version_bump>("force_version_bump")
          .facts({.description = "Force version bump even with no new entries (for push)"}),
      j::field<&I::ids>("ids").facts({.description = "Entry IDs to acknowledge (for ack)"}),
      j::field<&I::expected_version>("expected_version")
          .facts({.description = "Expected version for checkpoint verify"}),
  };
  static constexpr j::Record record{"FlashInput", fields};
  return record;
}

}  // namespace qx::tools
