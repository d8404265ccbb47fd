// Documents of the project memory: read one, list or search, update,
// delete. The two reads sit behind ten-second entries of the client's
// response cache, partitioned by the caller's user scope key; every
// successful write drops the listing entries and then the read entries of
// every caller, so a read that starts after a write reaches the service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// PATCH body: only the members that are set, in this order; "{}" when none.
struct UpdateDocRequest {
  std::optional<std::string> title{};
  std::optional<std::string> content{};
  std::optional<std::string> doc_type{};
};
const types::json::Record& describe(const UpdateDocRequest*);

struct DocListFilter {
  std::optional<types::Uuid> workspace_id{};  // else the configured workspace
  // Else the configured project, but only together with the configured
  // workspace.
  std::optional<types::Uuid> project_id{};
  std::optional<std::string> doc_type{};
  std::optional<bool> is_personal{};
  std::optional<std::string> query{};  // trimmed; blank sends nothing
  std::optional<std::int64_t> limit{};  // sent as per_page, clamped to 1..100
};

// The page size a limit asks for: 1..100, compared signed.
std::int64_t docs_per_page(std::int64_t limit);

// Cache keys; none without a user scope key.
std::optional<std::string> doc_get_cache_key(const std::optional<std::string>& scope_key,
                                             const types::Uuid& doc_id);
// `filter` as resolved against the configuration (the ids sent).
std::optional<std::string> docs_list_cache_key(const std::optional<std::string>& scope_key,
                                               const DocListFilter& filter);

// The request path of a listing, filter as resolved.
std::string docs_list_path(const DocListFilter& filter);

// GET /docs/{id}, served from the doc-get cache while fresh.
Result<types::JsonValue, types::ClientError> client_get_doc(const McpClient& client,
                                                            const types::Uuid& doc_id);
// GET /docs?..., served from the docs-list cache while fresh.
Result<types::JsonValue, types::ClientError> client_list_docs(const McpClient& client,
                                                              const DocListFilter& filter);
// PATCH /docs/{id}; on success clears the docs-list and doc-get entries.
Result<types::JsonValue, types::ClientError> client_update_doc(const McpClient& client,
                                                               const types::Uuid& doc_id,
                                                               const UpdateDocRequest& update);
// DELETE /docs/{id}; on success clears the docs-list and doc-get entries.
Result<types::JsonValue, types::ClientError> client_delete_doc(const McpClient& client,
                                                               const types::Uuid& doc_id);

// What a successful document write clears, in this order: "docs:list:",
// then "docs:get:".
void invalidate_doc_caches(const McpClient& client);

}  // namespace qx::client
