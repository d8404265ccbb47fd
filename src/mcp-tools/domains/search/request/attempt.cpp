/*
 * Runs a single search in one mode and returns the reply together with the learning id sent with
 * it. The request is taken by value, so changes to its learning fields stay inside the attempt.
 * Unsupported modes are refused first, then the learning fields are settled, the request is sent,
 * and a successful reply that lists only paths is given results.
 */
#include "mcp-tools/domains/search/request/attempt.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace qx::tools {

namespace {

// A learning id only for an opted-in call scoped to a workspace and a
// project; otherwise neither learning field is sent.
std::optional<types::Uuid> prepare_attempt_learning_fields(client::SearchRequest& request) {
  // Dropping any id already present ensures that each attempt uses a fresh one or none.
  request.code_rerank_learning_request_id.reset();
  if (request.code_rerank_learning_opt_in != std::optional<bool>(true)) return std::nullopt;
  // Opting in without both ids clears the opt-in as well, so consent is not sent without a
  // learning id.
  if (!request.workspace_id || !request.project_id) {
    request.code_rerank_learning_opt_in.reset();
    return std::nullopt;
  }
  const types::Uuid id = types::Uuid::new_v4();
  request.code_rerank_learning_request_id = id;
  return id;
}

}  // namespace

DirectSearchAttempt attempt_direct_api_search(const client::McpClient& client,
                                              client::SearchRequest request, SearchMode mode) {
  if (mode == SearchMode::guided || mode == SearchMode::fuzzy || mode == SearchMode::vector) {
    return {
        qx::err(types::ClientError(types::ClientError::Validation{
            std::string(search_mode_label(mode)) + " is not a direct API search attempt mode"})),
        std::nullopt};
  }
  // Must happen before sending, because both the general call and build_search_body take this
  // request.
  std::optional<types::Uuid> learning_id = prepare_attempt_learning_fields(request);
  const std::optional<client::SearchPath> path =
      client::direct_search_path(search_mode_label(mode));
  Result<client::SearchResponse, types::ClientError> reply = [&] {
    // A mode without a direct path also falls back to the general search call.
    if (mode == SearchMode::hybrid || !path) return client::client_search(client, request);
    const client::OutgoingBody body = client::build_search_body(client, request, path->search_type);
    return path->cached ? client::client_search_cached(client, path->path, body)
                        : client::send_search_request(client, path->path, body);
  }();
  if (reply.ok()) search_results_from_paths(reply.value());
  return {std::move(reply), learning_id};
}

void search_results_from_paths(client::SearchResponse& response) {
  // Existing results are never mixed with or replaced by paths.
  if (!response.results.empty() || response.paths.empty()) return;
  response.results.reserve(response.paths.size());
  for (const auto& path : response.paths) {
    client::SearchResult hit{};
    hit.id = path;
    hit.file_path = path;
    hit.location = path;
    response.results.push_back(std::move(hit));
  }
}

}  // namespace qx::tools
