#include "mcp-client/calls/memory_docs.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

namespace {
types::ClientError unbuilt() { return types::ClientError::Validation{"not built yet"}; }
}  // namespace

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

std::int64_t docs_per_page(std::int64_t limit) { return limit < 1 ? 1 : limit > 100 ? 100 : limit; }
std::optional<std::string> doc_get_cache_key(const std::optional<std::string>&,
                                             const types::Uuid&) {
  return std::nullopt;
}
std::optional<std::string> docs_list_cache_key(const std::optional<std::string>&,
                                               const DocListFilter&) {
  return std::nullopt;
}
std::string docs_list_path(const DocListFilter&) { return "/docs"; }
Result<types::JsonValue, types::ClientError> client_get_doc(const McpClient&, const types::Uuid&) {
  return qx::err(unbuilt());
}
Result<types::JsonValue, types::ClientError> client_list_docs(const McpClient&,
                                                              const DocListFilter&) {
  return qx::err(unbuilt());
}
Result<types::JsonValue, types::ClientError> client_update_doc(const McpClient&,
                                                               const types::Uuid&,
                                                               const UpdateDocRequest&) {
  return qx::err(unbuilt());
}
Result<types::JsonValue, types::ClientError> client_delete_doc(const McpClient&,
                                                               const types::Uuid&) {
  return qx::err(unbuilt());
}
void invalidate_doc_caches(const McpClient&) {}

}  // namespace qx::client
