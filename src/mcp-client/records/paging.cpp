/*
 * Matches against the ProjectPage table for workspace pages too, as both instantiations list the
 * same names.
 */
#include "mcp-client/records/paging.hpp"

#include "mcp-client/records/common.hpp"

namespace qx::client {

namespace json = types::json;

std::optional<std::string_view> identify_paginated_response_field(std::string_view name) {
  return identify_member_of<ProjectPage>(name);
}

}  // namespace qx::client
