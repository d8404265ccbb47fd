/*
 * Builds the search URL for a workspace and fetches it with GET, returning the reply as generic
 * JSON.
 */
#include "mcp-client/calls/vcs_search.hpp"

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

std::string vcs_search_path(const types::Uuid& workspace_id, std::string_view query) {
  std::string path = "/integrations/workspaces/" + workspace_id.to_string() + "/vcs/search?q=";
  // Encoding keeps a query such as "a&b" from starting a new parameter.
  percent_encode_component(path, query);
  path += "&per_page=" + std::to_string(kVcsSearchPageSize);
  return path;
}

Result<types::JsonValue, types::ClientError> vcs_search(const McpClient& client, const types::Uuid& workspace_id,
                                                        std::string_view query, const RequestOptions& options) {
  // The null argument stands where other requests pass a body.
  return client.request<types::JsonValue>("GET", vcs_search_path(workspace_id, query), nullptr, options);
}

}  // namespace qx::client
