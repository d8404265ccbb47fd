/*
 * Maps the workspace records to JSON and holds the checks that actions run on single values.
 * Arguments are decoded through the WorkspaceInput table first; presence and id format are checked
 * separately by the require and parse helpers, so a decoded record can still lack what its action
 * needs. The tables are static constants, so the references returned by describe stay valid for
 * the whole run.
 */
#include "mcp-tools/domains/workspace/input.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

// Serves as the schema's word list, the dispatcher's lookup table and the list in the
// unknown-action text. The dispatcher casts an index into this array to WorkspaceAction, so a new
// action needs its word and its enumerator at the same position.
constexpr std::string_view kWorkspaceActionWords[] = {
    "list",      "get",       "create",       "delete",
    "associate", "bootstrap", "team_members", "index_settings",
};
constexpr std::string_view kWorkspaceBranchPolicies[] = {"default_branch_wins", "newest_wins",
                                                         "feature_branch_wins"};
constexpr std::string_view kWorkspaceConflictResolutions[] = {"newest_timestamp",
                                                              "default_branch", "manual"};

types::ClientError ws_input_validation(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

}  // namespace

// The header's extern declaration gives this const object external linkage; the span only views
// the array above, whose static lifetime keeps it valid.
const std::span<const std::string_view> WORKSPACE_ACTIONS{kWorkspaceActionWords};

// The pointer parameter is unnamed and only selects the overload by type, so nothing is ever read
// through it.
const j::Record& describe(const WorkspaceInput*) {
  using W = WorkspaceInput;
  // Row order sets the positions of the array form: action comes first and conflict_resolution
  // sixteenth, so a row inserted in the middle shifts the meaning of every later element.
  static constexpr j::Field fields[] = {
      j::field<&W::action>("action").facts(
          {.description = "Operation to perform", .words = kWorkspaceActionWords}),
      j::field<&W::name>("name").facts({.description = "Workspace name (for create)"}),
      j::field<&W::description>("description")
          .facts({.description = "Workspace description (for create/bootstrap)"}),
      j::field<&W::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&W::page>("page").facts({.description = "Page number (for list/team_members)"}),
      j::field<&W::page_size>("page_size")
          .facts({.description = "Results per page (for list/team_members)"}),
      j::field<&W::folder_path>("folder_path")
          .facts({.description = "Absolute path to folder (for associate/bootstrap)"}),
      j::field<&W::workspace_name>("workspace_name")
          .facts({.description = "Workspace name (for bootstrap)"}),
      j::field<&W::context_hint>("context_hint")
          .facts({.description = "Context hint for semantic search (for bootstrap)"}),
      j::field<&W::auto_index>("auto_index")
          .facts({.description = "Automatically index on creation (for bootstrap)"}),
      j::field<&W::generate_editor_rules>("generate_editor_rules")
          .facts({.description = "Generate AI editor rules (for bootstrap)"}),
      j::field<&W::auto_sync_enabled>("auto_sync_enabled")
          .facts({.description = "Enable auto-sync from all machines (for index_settings)"}),
      j::field<&W::allowed_machines>("allowed_machines")
          .facts({.description = "List of allowed machine IDs (for index_settings)"}),
      j::field<&W::max_machines>("max_machines")
          .facts({.description = "Maximum machines allowed to index (for index_settings)"}),
      j::field<&W::branch_policy>("branch_policy")
          .facts({.description = "Branch priority policy", .words = kWorkspaceBranchPolicies}),
      j::field<&W::conflict_resolution>("conflict_resolution")
          .facts({.description = "How to resolve conflicts",
                  .words = kWorkspaceConflictResolutions}),
  };
  // Counts table rows, not struct members: a new input needs a member, a row and a higher
  // WORKSPACE_INPUT_FIELD_COUNT together.
  static_assert(std::size(fields) == WORKSPACE_INPUT_FIELD_COUNT);
  static constexpr j::Record record{"WorkspaceInput", fields};
  return record;
}

const j::Record& describe(const WorkspacesListInput*) {
  using L = WorkspacesListInput;
  static constexpr j::Field fields[] = {
      j::field<&L::page>("page").facts({.description = "Page number"}),
      j::field<&L::page_size>("page_size").facts({.description = "Results per page"}),
  };
  static constexpr j::Record record{"WorkspacesListInput", fields};
  return record;
}

const j::Record& describe(const WorkspacesCreateInput*) {
  using C = WorkspacesCreateInput;
  static constexpr j::Field fields[] = {
      j::field<&C::name>("name").facts({.description = "Workspace name"}),
      j::field<&C::description>("description").facts({.description = "Workspace description"}),
  };
  static constexpr j::Record record{"WorkspacesCreateInput", fields};
  return record;
}

Result<WorkspaceInput, types::ClientError> workspace_input_from_value(nlohmann::json&& arguments) {
  auto input = j::from_value<WorkspaceInput>(std::move(arguments));
  // Only the decoder's message is kept, rewrapped as a Validation error so that callers deal with
  // one error type.
  if (!input) return err(ws_input_validation(input.error().message));
  return std::move(input).value();
}

Result<std::string, types::ClientError> require_create_name(
    const std::optional<std::string>& name) {
  if (!name) return err(ws_input_validation("name is required for create"));
  return *name;
}

Result<std::string, types::ClientError> require_workspace_id_for(
    const std::optional<std::string>& workspace_id, std::string_view action) {
  // Only absence is refused: a present but empty id passes here and fails once it reaches
  // parse_workspace_id.
  if (!workspace_id) {
    return err(ws_input_validation("workspace_id is required for " + std::string(action)));
  }
  return *workspace_id;
}

Result<types::Uuid, types::ClientError> parse_workspace_id(const std::string& workspace_id) {
  auto parsed = parse_optional_workspace_uuid(workspace_id);
  if (!parsed) return err(std::move(parsed).error());
  // The first dereference opens the Result, the second the optional id inside it. The second is
  // unchecked and relies on the helper yielding an id whenever it accepts a text that is present.
  return **parsed;
}

}  // namespace qx::tools
