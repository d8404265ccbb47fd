/*
 * Declares how the project tool's JSON arguments map onto ProjectInput and decodes them. One
 * static table ties each member to its key and to the facts published about it: description,
 * format and permitted words. project_input_from_value runs the generic decoder for that type and
 * turns its failure into the client's Validation error, so callers deal with one error type.
 */
#include "mcp-tools/domains/project/input.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

namespace j = types::json;

// The words listed for `action` in the table below, where the two sort lists serve `sort_by` and
// `sort_order` in the same way.
constexpr std::string_view kProjectInputActions[] = {
    "list",          "get",          "create",        "update",         "merge",
    "combine",       "index",        "delete",        "purge",          "forget_local",
    "remove_paths",  "overview",     "statistics",    "files",          "index_status",
    "index_history", "ingest_local", "team_projects", "recent_changes",
};
constexpr std::string_view kProjectInputSortFields[] = {"path", "indexed", "size"};
constexpr std::string_view kProjectInputSortOrders[] = {"asc", "desc"};

}  // namespace

// The pointer parameter is unnamed and never read; its type alone selects this overload for
// ProjectInput.
const j::Record& describe(const ProjectInput*) {
  using P = ProjectInput;
  // Each entry pairs a member pointer with its JSON key, so renaming a key here changes what
  // callers must send. Notes such as "(for files)" and the default and maximum of `limit` are
  // description text; the entries themselves set no such bound and tie no field to an action.
  // `path` and `folder_path` fill two separate members, and nothing here merges them.
  static constexpr j::Field fields[] = {
      j::field<&P::action>("action").facts(
          {.description = "Operation to perform", .words = kProjectInputActions}),
      j::field<&P::name>("name").facts({.description = "Project name (for create/update)"}),
      j::field<&P::description>("description")
          .facts({.description = "Project description (for create/update)"}),
      j::field<&P::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&P::project_id>("project_id").facts({.description = "Project ID", .format = "uuid"}),
      j::field<&P::source_project_id>("source_project_id")
          .facts({.description = "Source project ID to merge into project_id (for merge/combine)",
                  .format = "uuid"}),
      j::field<&P::page>("page").facts(
          {.description = "Page number (for list/files/index_history/team_projects)"}),
      j::field<&P::page_size>("page_size").facts({.description = "Results per page"}),
      j::field<&P::path_pattern>("path_pattern")
          .facts({.description = "Filter by file path pattern (for files)"}),
      j::field<&P::paths>("paths").facts(
          {.description = "Exact indexed file paths (relative to the project root) to de-index "
                          "(for remove_paths)"}),
      j::field<&P::sort_by>("sort_by").facts(
          {.description = "Sort field (for files)", .words = kProjectInputSortFields}),
      j::field<&P::sort_order>("sort_order")
          .facts({.description = "Sort order (for files)", .words = kProjectInputSortOrders}),
      j::field<&P::since>("since").facts(
          {.description = "ISO timestamp - filter after this time (for index_history)"}),
      j::field<&P::until>("until").facts(
          {.description = "ISO timestamp - filter before this time (for index_history)"}),
      j::field<&P::machine_id>("machine_id")
          .facts({.description = "Filter by machine ID (for index_history)"}),
      j::field<&P::branch>("branch").facts(
          {.description = "Filter by git branch (for index_history)"}),
      j::field<&P::limit>("limit").facts(
          {.description = "Maximum commits to return (for recent_changes, default: 10, max: 50)"}),
      j::field<&P::path>("path").facts(
          {.description = "Checkout path for index/ingest_local; index uses it to resolve exact "
                          "checkout routing"}),
      j::field<&P::folder_path>("folder_path")
          .facts({.description = "Alias for path (for index/ingest_local)"}),
      j::field<&P::force>("force").facts(
          {.description = "Force re-index all files (for ingest_local)"}),
      j::field<&P::generate_editor_rules>("generate_editor_rules")
          .facts({.description = "Generate editor rules (for ingest_local)"}),
      j::field<&P::skip_project_creation>("skip_project_creation")
          .facts({.description = "When true, ingest_local / folder index do not auto-create a "
                                 "project if scope is missing"}),
  };
  // Static like the table it is built on, so the returned reference stays valid after the call.
  static constexpr j::Record record{"ProjectInput", fields};
  return record;
}

// Takes the arguments as an rvalue and moves them into the decoder, so the caller should not use
// them afterwards.
Result<ProjectInput, types::ClientError> project_input_from_value(nlohmann::json&& arguments) {
  auto decoded = j::from_value<ProjectInput>(std::move(arguments));
  if (!decoded) {
    // Only the decoder's message is carried over into the new error.
    return err(
        types::ClientError(types::ClientError::Validation{std::move(decoded).error().message}));
  }
  return std::move(decoded).value();
}

}  // namespace qx::tools
