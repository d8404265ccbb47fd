#include "mcp-client/records/paging.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/records/common.hpp"

namespace qx::client {

namespace json = types::json;

template <PageItem Item>
Decoded<PaginatedResponse<Item>> paginated_response_from_json_text(types::JsonReader& in) {
  return json::read<PaginatedResponse<Item>>(in);
}

template <PageItem Item>
Decoded<PaginatedResponse<Item>> paginated_response_from_json_value(nlohmann::json&& value) {
  return json::from_value<PaginatedResponse<Item>>(std::move(value));
}

template Decoded<ProjectPage> paginated_response_from_json_text<Project>(types::JsonReader&);
template Decoded<WorkspacePage> paginated_response_from_json_text<Workspace>(types::JsonReader&);
template Decoded<ProjectPage> paginated_response_from_json_value<Project>(nlohmann::json&&);
template Decoded<WorkspacePage> paginated_response_from_json_value<Workspace>(nlohmann::json&&);

std::optional<std::string_view> identify_paginated_response_field(std::string_view name) {
  return identify_member_of<ProjectPage>(name);
}

Decoded<std::vector<Project>> project_list_from_json_text(types::JsonReader& in) {
  return json::read<std::vector<Project>>(in);
}
Decoded<std::vector<Project>> project_list_from_json_value(nlohmann::json&& value) {
  return json::from_value<std::vector<Project>>(std::move(value));
}
Decoded<std::vector<Workspace>> workspace_list_from_json_text(types::JsonReader& in) {
  return json::read<std::vector<Workspace>>(in);
}
Decoded<std::vector<Workspace>> workspace_list_from_json_value(nlohmann::json&& value) {
  return json::from_value<std::vector<Workspace>>(std::move(value));
}

}  // namespace qx::client
