/*
 * Holds the tables that tie the members of Project and Workspace to their JSON names. Neither
 * record is given an extra map, so members of other names are not kept.
 */
#include "mcp-client/records/project_workspace.hpp"

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const Project*) {
  using R = Project;
  // Uses field throughout, without the defaulted form that the paging members use; id and name are
  // the two whose types have no absent state.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::name>("name"),
      json::field<&R::description>("description"),
      json::field<&R::repository_url>("repository_url"),
      json::field<&R::repository_type>("repository_type"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::path>("path"),
      json::field<&R::created_at>("created_at"),
      json::field<&R::updated_at>("updated_at"),
      json::field<&R::indexed_at>("indexed_at"),
      json::field<&R::file_count>("file_count"),
  };
  static constexpr json::Record record{"Project", fields};
  return record;
}

const json::Record& describe(const Workspace*) {
  using R = Workspace;
  // The times here are plain strings, so unlike in Project they cannot be held as absent.
  static constexpr json::Field fields[] = {
      json::field<&R::id>("id"),
      json::field<&R::name>("name"),
      json::field<&R::description>("description"),
      json::field<&R::visibility>("visibility"),
      json::field<&R::created_at>("created_at"),
      json::field<&R::updated_at>("updated_at"),
  };
  static constexpr json::Record record{"Workspace", fields};
  return record;
}

}  // namespace qx::client
