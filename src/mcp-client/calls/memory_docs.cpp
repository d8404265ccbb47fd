/*
 * Reads, lists, updates and deletes documents through the client, with the two reads going through
 * its response cache. A read builds its cache key first, returns a hit without a request, and
 * otherwise sends a GET and stores the reply under that same key. A listing first completes its
 * filter from the configuration, and both the key and the request path are then derived from that
 * completed filter. The two writes send their request and clear the cached document answers only
 * when it succeeded.
 */
#include "mcp-client/calls/memory_docs.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// The configured project only ever comes with the configured workspace.
DocListFilter resolved_doc_filter(const McpClient& client, DocListFilter filter) {
  // A filter that names its workspace is returned untouched, even when it has no project:
  // workspace W alone lists all of W although a default project is configured.
  if (filter.workspace_id) return filter;
  const types::ClientConfig config = client.effective_config();
  // The workspace can still be unset after this, in which case the listing goes out without a
  // workspace_id parameter. A project given by the caller is kept beside the configured workspace.
  filter.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
  if (!filter.project_id) filter.project_id = types::Uuid::parse_optional(config.default_project_id);
  return filter;
}

// An unset query and a blank one both give nullopt, so they share a cache key and a path; "
// roadmap " becomes "roadmap". The result is an owned copy because the trimmed view points into
// the argument.
std::optional<std::string> trimmed_doc_query(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*query);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The key and the path both take their text from here, so the two spell the flag alike.
const char* doc_flag_text(bool flag) { return flag ? "true" : "false"; }

std::string doc_path(const types::Uuid& doc_id) {
  return "/docs/" + percent_encode_component(doc_id.to_string());
}

}  // namespace

// The pointer only selects the overload and is not read. The tables are static, so the returned
// reference stays valid after the call.
const types::json::Record& describe(const UpdateDocRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&UpdateDocRequest::title>("title"),
      json::field<&UpdateDocRequest::content>("content"),
      json::field<&UpdateDocRequest::doc_type>("doc_type"),
  };
  static constexpr json::Record record{"UpdateDocRequest", fields};
  return record;
}

// Zero and negative limits become 1 and 250 becomes 100, while 25 stays. The listing key uses the
// clamped value too, so limits of 100 and 500 share one entry.
std::int64_t docs_per_page(std::int64_t limit) {
  if (limit <= 1) return 1;
  if (limit >= 100) return 100;
  return limit;
}

std::optional<std::string> doc_get_cache_key(const std::optional<std::string>& scope_key,
                                             const types::Uuid& doc_id) {
  const std::string id = doc_id.to_string();
  const CacheKeyPart parts[] = {{"doc_id", id}};
  return scoped_response_cache_key(cache_kind::DOCS_GET, scope_key, parts);
}

std::optional<std::string> docs_list_cache_key(const std::optional<std::string>& scope_key,
                                               const DocListFilter& filter) {
  // These strings own the text that the key parts below only view, so they must live until the key
  // is built.
  std::optional<std::string> workspace, project, limit;
  if (filter.workspace_id) workspace = filter.workspace_id->to_string();
  if (filter.project_id) project = filter.project_id->to_string();
  if (filter.limit) limit = std::to_string(docs_per_page(*filter.limit));
  const std::optional<std::string> query = trimmed_doc_query(filter.query);
  // Takes its argument by reference on purpose: a by-value parameter would leave the returned view
  // pointing at a destroyed copy.
  auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
    if (!v) return std::nullopt;
    return std::string_view(*v);
  };
  // Three states are kept apart: unset, "true" and "false". The text is a literal, so it needs no
  // owner here.
  std::optional<std::string_view> personal;
  if (filter.is_personal) personal = doc_flag_text(*filter.is_personal);
  // Each filter member that shapes the path has a part here, and an unset one is passed as
  // nullopt. A new filter parameter must be added in both places, or two different listings would
  // share an entry.
  const CacheKeyPart parts[] = {
      {"workspace_id", view(workspace)}, {"project_id", view(project)},
      {"doc_type", view(filter.doc_type)}, {"is_personal", personal},
      {"query", view(query)},             {"limit", view(limit)},
  };
  return scoped_response_cache_key(cache_kind::DOCS_LIST, scope_key, parts);
}

// With workspace W, query " api " and limit 500 the parameters are workspace_id=W, query=api and
// per_page=100, in that order. Free text is percent-encoded before it joins the list.
std::string docs_list_path(const DocListFilter& filter) {
  std::vector<std::string> params;
  if (filter.workspace_id) params.push_back("workspace_id=" + filter.workspace_id->to_string());
  if (filter.project_id) params.push_back("project_id=" + filter.project_id->to_string());
  if (filter.doc_type) params.push_back("doc_type=" + percent_encode_component(*filter.doc_type));
  if (filter.is_personal) params.push_back(std::string("is_personal=") + doc_flag_text(*filter.is_personal));
  if (auto query = trimmed_doc_query(filter.query)) {
    params.push_back("query=" + percent_encode_component(*query));
  }
  if (filter.limit) params.push_back("per_page=" + std::to_string(docs_per_page(*filter.limit)));
  return path_with_query("/docs", params);
}

Result<types::JsonValue, types::ClientError> client_get_doc(const McpClient& client,
                                                            const types::Uuid& doc_id) {
  // The scope key is read once, so the reply is stored under the same caller partition that was
  // looked up.
  const auto key = doc_get_cache_key(request_user_scope_key(), doc_id);
  if (auto hit = response_cache_get(client.cache(), key)) return types::JsonValue(std::move(*hit));
  auto reply = client.get<types::JsonValue>(doc_path(doc_id));
  // Only a successful reply is stored; after a failure the next call asks the service again.
  if (reply) {
    response_cache_insert(client.cache(), key, reply->get(), cache_kind::DOCS_GET.lifetime);
  }
  return reply;
}

Result<types::JsonValue, types::ClientError> client_list_docs(const McpClient& client,
                                                              const DocListFilter& filter) {
  const DocListFilter sent = resolved_doc_filter(client, filter);
  // Built from the completed filter, not the caller's, so a change of the configured workspace
  // leads to a different entry.
  const auto key = docs_list_cache_key(request_user_scope_key(), sent);
  const std::string path = docs_list_path(sent);
  if (auto hit = response_cache_get(client.cache(), key)) return types::JsonValue(std::move(*hit));
  auto reply = client.get<types::JsonValue>(path);
  if (reply) {
    response_cache_insert(client.cache(), key, reply->get(), cache_kind::DOCS_LIST.lifetime);
  }
  return reply;
}

Result<types::JsonValue, types::ClientError> client_update_doc(const McpClient& client,
                                                               const types::Uuid& doc_id,
                                                               const UpdateDocRequest& update) {
  const auto body = OutgoingBody::from_record(update);
  auto reply = client.request<types::JsonValue>("PATCH", doc_path(doc_id), &body);
  // A failed update leaves the cached answers in place.
  if (reply) invalidate_doc_caches(client);
  return reply;
}

Result<types::JsonValue, types::ClientError> client_delete_doc(const McpClient& client,
                                                               const types::Uuid& doc_id) {
  auto reply = client.request<types::JsonValue>("DELETE", doc_path(doc_id));
  if (reply) invalidate_doc_caches(client);
  return reply;
}

void invalidate_doc_caches(const McpClient& client) {
  invalidate_user_scope_cache(client.cache(), cache_kind::AFTER_DOCUMENT_WRITE);
}

}  // namespace qx::client
