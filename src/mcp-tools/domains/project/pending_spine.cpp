// PLACEHOLDER owned by the spine helper: delete this file when the decoder,
// the dispatcher and the scope resolutions land. The read-only resolution
// here is the least that lets the other actions be tested meanwhile: the
// explicit project, else the effective one, looked up through the cache.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/projects.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/project/scope.hpp"

namespace qx::tools {

// The pointer only selects the overload and is never read, so null will do. The entries follow the
// declaration order of ProjectInput, which is also the order of the array form: a new field has to
// be added at the same position in both places.
const types::json::Record& describe(const ProjectInput*) {
  using P = ProjectInput;
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&P::action>("action"),
      j::field<&P::name>("name"),
      j::field<&P::description>("description"),
      j::field<&P::workspace_id>("workspace_id"),
      j::field<&P::project_id>("project_id"),
      j::field<&P::source_project_id>("source_project_id"),
      j::field<&P::page>("page"),
      j::field<&P::page_size>("page_size"),
      j::field<&P::path_pattern>("path_pattern"),
      j::field<&P::paths>("paths"),
      j::field<&P::sort_by>("sort_by"),
      j::field<&P::sort_order>("sort_order"),
      j::field<&P::since>("since"),
      j::field<&P::until>("until"),
      j::field<&P::machine_id>("machine_id"),
      j::field<&P::branch>("branch"),
      j::field<&P::limit>("limit"),
      j::field<&P::path>("path"),
      j::field<&P::folder_path>("folder_path"),
      j::field<&P::force>("force"),
      j::field<&P::generate_editor_rules>("generate_editor_rules"),
      j::field<&P::skip_project_creation>("skip_project_creation"),
  };
  // Static like the table it is built from, because a reference to it leaves the function.
  static constexpr j::Record record{"ProjectInput", fields};
  return record;
}

// Only the action reaches the text, as in "project_id is required for overview."; the workspace
// and the folder do not affect it.
types::ClientError project_scope_required_error(std::string_view action,
                                                const std::optional<types::Uuid>&,
                                                const std::optional<std::string>&) {
  return types::ClientError(
      types::ClientError::Validation{"project_id is required for " + std::string(action) + "."});
}

Result<client::Project, types::ClientError> resolve_read_only_project_scope(
    const ProjectToolHandles& handles, std::string_view action,
    const std::optional<std::string>& folder_path, const std::optional<types::Uuid>& workspace,
    const std::optional<types::Uuid>& explicit_project,
    const std::optional<types::Uuid>& effective_project) {
  // With explicit project A and effective project B the lookup is for A. B is used only when no
  // explicit project was given.
  const auto id = explicit_project ? explicit_project : effective_project;
  // Without either id the call ends here, before any lookup. The folder and the workspace are not
  // used to find a project; they are only passed to the error.
  if (!id) return err(project_scope_required_error(action, workspace, folder_path));
  // The id is looked up, not just handed back, so a failed lookup reaches the caller as an error.
  return client::get_project_cached(handles.client, *id);
}

// Ends in the same Validation error for any arguments, even when an explicit project is passed.
Result<LocalFolderProjectScope, types::ClientError> resolve_local_folder_project_scope(
    const ProjectToolHandles&, std::string_view action, const std::optional<std::string>& folder,
    const std::optional<types::Uuid>& workspace, const std::optional<types::Uuid>&,
    const std::optional<types::Uuid>&, bool) {
  return err(project_scope_required_error(action, workspace, folder));
}

Result<void, types::ClientError> guard_local_ingest_folder(std::string_view, bool) { return {}; }

// Gives back the whole path, not its last part: "/work/app" stays "/work/app".
std::string folder_display_name(std::string_view folder_path) { return std::string(folder_path); }

std::shared_ptr<BoundTool> make_project_tool(ProjectToolHandles) { return nullptr; }

}  // namespace qx::tools
