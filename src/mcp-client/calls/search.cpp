/*
 * Turns a search request and the client configuration into a JSON body, posts it and reads back a
 * typed reply, with a cache in front for the bodies that may be kept. The describe functions give
 * the JSON layer the member names of each record. client_search_cached judges and keys the
 * finished body, looks in the cache and goes to the service on a miss. explore_search tries its
 * own path first and may fall back to client_search. Guided search and the checkout refresh build
 * their own bodies and bypass the cache.
 */
#include "mcp-client/calls/search.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

using types::ClientError;
using types::Uuid;

constexpr std::string_view kLearningOptIn = "code_rerank_learning_opt_in";
constexpr std::string_view kLearningRequestId = "code_rerank_learning_request_id";

// EXPLORE is absent because its type word is also "hybrid": a lookup by word could not tell it
// from HYBRID. TEAM is listed although its `cached` flag is false, so being in this table says
// nothing about caching.
constexpr SearchPath kDirectPaths[] = {search_path::HYBRID,     search_path::SEMANTIC,
                                       search_path::KEYWORD,    search_path::PATTERN,
                                       search_path::EXHAUSTIVE, search_path::REFACTOR,
                                       search_path::CRAWL,      search_path::TEAM};

// With file types the service wants every filter list, the others empty;
// without, an empty object.
struct SearchFilters {
  // Optional, so that an unset list is left out while a set but empty list is still written.
  std::optional<std::vector<std::string>> content_types;
  std::optional<std::vector<std::string>> exclude_paths;
  std::optional<std::vector<std::string>> file_paths;
  std::optional<std::vector<std::string>> file_types;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::vector<std::string>> tags;
};

// The pointer is unnamed and never read; its type alone picks the overload. The record is returned
// by reference and built over `fields`, so both are static and outlive the call.
const types::json::Record& describe(const SearchFilters*) {
  namespace json = types::json;
  using R = SearchFilters;
  static constexpr json::Field fields[] = {
      json::field<&R::content_types>("content_types"),
      json::field<&R::exclude_paths>("exclude_paths"),
      json::field<&R::file_paths>("file_paths"),
      json::field<&R::file_types>("file_types"),
      json::field<&R::languages>("languages"),
      json::field<&R::tags>("tags"),
  };
  static constexpr json::Record record{"SearchFilters", fields};
  return record;
}

// The wire form of a search. Optional members drop out when unset, while `filters`, `limit`,
// `query` and `search_type` are plain members and have a value in each body.
struct SearchBody {
  std::optional<bool> auto_mode;  // the explore path's own
  std::optional<std::string> checkout_locator;
  std::optional<bool> code_rerank_learning_opt_in;
  std::optional<Uuid> code_rerank_learning_request_id;
  std::optional<std::uint64_t> content_max_chars;
  std::optional<std::uint32_t> context_lines;
  std::optional<std::string> cursor;
  std::optional<double> exact_match_boost;
  // Repeats the list that `filters` carries; hosted_search_body sets both from the same request
  // member.
  std::optional<std::vector<std::string>> file_types;
  SearchFilters filters;
  std::optional<SearchHotPathsHint> hot_paths_hint;
  std::optional<bool> include_content;
  std::optional<bool> include_memory;
  std::optional<Uuid> installation_id;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> offset;
  std::optional<std::string> output_format;
  std::optional<Uuid> project_id;
  std::string query;
  std::string search_type;
  std::optional<std::string> session_id;
  std::optional<Uuid> workspace_id;
};

// The names of the two learning members and "project_id" must stay equal to those that
// search_body_cacheable and client_search_cache_key look up. A rename here alone would let
// learning or project searches into the cache.
const types::json::Record& describe(const SearchBody*) {
  namespace json = types::json;
  using R = SearchBody;
  static constexpr json::Field fields[] = {
      json::field<&R::auto_mode>("auto_mode"),
      json::field<&R::checkout_locator>("checkout_locator"),
      json::field<&R::code_rerank_learning_opt_in>("code_rerank_learning_opt_in"),
      json::field<&R::code_rerank_learning_request_id>("code_rerank_learning_request_id"),
      json::field<&R::content_max_chars>("content_max_chars"),
      json::field<&R::context_lines>("context_lines"),
      json::field<&R::cursor>("cursor"),
      json::field<&R::exact_match_boost>("exact_match_boost"),
      json::field<&R::file_types>("file_types"),
      json::field<&R::filters>("filters"),
      json::field<&R::hot_paths_hint>("hot_paths_hint"),
      json::field<&R::include_content>("include_content"),
      json::field<&R::include_memory>("include_memory"),
      json::field<&R::installation_id>("installation_id"),
      json::field<&R::limit>("limit"),
      json::field<&R::offset>("offset"),
      json::field<&R::output_format>("output_format"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::query>("query"),
      json::field<&R::search_type>("search_type"),
      json::field<&R::session_id>("session_id"),
      json::field<&R::workspace_id>("workspace_id"),
  };
  static constexpr json::Record record{"SearchBody", fields};
  return record;
}

// Both members are plain values, so a refresh cannot be built with half a scope.
struct RefreshExpectedScope {
  Uuid workspace_id;
  std::string checkout_locator;
};

const types::json::Record& describe(const RefreshExpectedScope*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&RefreshExpectedScope::workspace_id>("workspace_id"),
      json::field<&RefreshExpectedScope::checkout_locator>("checkout_locator"),
  };
  static constexpr json::Record record{"RefreshExpectedScope", fields};
  return record;
}

// The project is not a member, as it travels in the URL. `installation_id` sits beside the
// expected scope, not inside it.
struct RefreshRequestBody {
  RefreshExpectedScope expected_scope;
  bool force = false;
  std::string reason;
  std::string source;
  Uuid installation_id;
};

const types::json::Record& describe(const RefreshRequestBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&RefreshRequestBody::expected_scope>("expected_scope"),
      json::field<&RefreshRequestBody::force>("force"),
      json::field<&RefreshRequestBody::reason>("reason"),
      json::field<&RefreshRequestBody::source>("source"),
      json::field<&RefreshRequestBody::installation_id>("installation_id"),
  };
  static constexpr json::Record record{"RefreshRequestBody", fields};
  return record;
}

// Used when the caller gives no path at all; the next message is for a path that was given but
// yields no checkout scope.
constexpr std::string_view kNoCheckoutPath =
    "Hosted checkout refresh requires an active checkout path; refusing an ambiguous "
    "project-wide refresh";
constexpr std::string_view kNoManagedIdentity =
    "Hosted checkout refresh requires an absolute checkout path and a managed installation "
    "identity; refusing an ambiguous project-wide refresh";

}  // namespace

// The comparison is exact and case-sensitive: "keyword" gives the KEYWORD path, while "Keyword"
// and "explore" give none.
std::optional<SearchPath> direct_search_path(std::string_view mode_word) {
  for (const SearchPath& path : kDirectPaths) {
    if (path.search_type == mode_word) return path;
  }
  return std::nullopt;
}

const types::json::Record& describe(const SearchHotPathEntry*) {
  namespace json = types::json;
  using R = SearchHotPathEntry;
  static constexpr json::Field fields[] = {
      json::field<&R::path>("path"),
      json::field<&R::score>("score"),
      json::field<&R::source>("source"),
  };
  static constexpr json::Record record{"SearchHotPathEntry", fields};
  return record;
}

const types::json::Record& describe(const SearchHotPathsHint*) {
  namespace json = types::json;
  using R = SearchHotPathsHint;
  static constexpr json::Field fields[] = {
      json::field<&R::confidence>("confidence"),
      json::field<&R::entries>("entries"),
      json::field<&R::generated_at>("generated_at"),
      json::field<&R::profile_version>("profile_version"),
  };
  static constexpr json::Record record{"SearchHotPathsHint", fields};
  return record;
}

namespace {

// Shared by the ordinary and the explore bodies. An `auto_mode` of nullopt leaves that member out,
// which differs from sending false.
OutgoingBody hosted_search_body(const SearchRequest& request, const types::ClientConfig& config,
                                std::string_view search_type, std::optional<bool> auto_mode) {
  SearchBody body;
  body.auto_mode = auto_mode;
  body.query = request.query;
  // Only an absent limit takes the configured one: with 20 configured, no limit sends 20, but an
  // explicit 0 is sent as 0.
  body.limit = request.limit.value_or(config.search_limit);
  body.search_type = search_type;
  // Tests presence, not content, so a present but empty file type list still fills all six
  // filters.
  if (request.file_types) {
    const std::vector<std::string> none;
    body.filters = {.content_types = none,
                    .exclude_paths = none,
                    .file_paths = none,
                    .file_types = request.file_types,
                    .languages = none,
                    .tags = none};
    body.file_types = request.file_types;
  }
  body.cursor = request.cursor;
  // The request's own id wins. Without one, the configured default is parsed, unless
  // `default_workspace` is false, in which case the member stays unset and is not sent.
  body.workspace_id = request.workspace_id || !request.default_workspace
                          ? request.workspace_id
                          : Uuid::parse_optional(config.default_workspace_id);
  // Same choice for the project. A default filled in here counts like one the caller named:
  // search_body_cacheable sees the finished body and will not cache it.
  body.project_id = request.project_id || !request.default_project
                        ? request.project_id
                        : Uuid::parse_optional(config.default_project_id);
  // An installation without a locator, or the reverse, is dropped silently, so the body never
  // carries half of the checkout identity.
  if (request.installation_id && request.checkout_locator) {
    body.installation_id = request.installation_id;
    body.checkout_locator = request.checkout_locator;
  }
  body.output_format = request.output_format;
  body.include_content = request.include_content;
  body.context_lines = request.context_lines;
  body.content_max_chars = request.content_max_chars;
  body.exact_match_boost = request.exact_match_boost;
  body.offset = request.offset;
  body.include_memory = request.include_memory;
  body.code_rerank_learning_opt_in = request.code_rerank_learning_opt_in;
  body.code_rerank_learning_request_id = request.code_rerank_learning_request_id;
  body.hot_paths_hint = request.hot_paths_hint;
  body.session_id = request.session_id;
  // The cache judges and keys the body by its value, so it goes out in the
  // value's form: members by name.
  return OutgoingBody::from_record(body, BodyText::by_name);
}

}  // namespace

OutgoingBody search_request_body(const SearchRequest& request, const types::ClientConfig& config,
                                 std::string_view search_type) {
  return hosted_search_body(request, config, search_type, std::nullopt);
}

OutgoingBody build_search_body(const McpClient& client, const SearchRequest& request,
                               std::string_view search_type) {
  // config() copies under the read lock and releases it at once.
  return search_request_body(request, client.config(), search_type);
}

// Works on the finished body, so configured defaults count too. A body that is not an object has
// neither member to object to and passes.
bool search_body_cacheable(const nlohmann::json& body) {
  if (!body.is_object()) return true;
  // Only the boolean true blocks caching; false, null or the text "true" does not. The type is
  // tested first because get<bool>() throws on other types.
  if (const auto opt_in = body.find(kLearningOptIn);
      opt_in != body.end() && opt_in->is_boolean() && opt_in->get<bool>()) {
    return false;
  }
  // A project of "  " trims to nothing and leaves the body cacheable, as does null; an id such as
  // "p1" does not.
  if (const auto project = body.find("project_id"); project != body.end() && project->is_string()) {
    const auto& text = project->get_ref<const std::string&>();
    if (!types::trim_white_space(text).empty()) return false;
  }
  return true;
}

// Bodies that differ only in the learning members share a key. The same query with opt-in false
// and request id A, with request id B, or with neither member, finds the same entry.
std::optional<std::string> client_search_cache_key(const std::optional<std::string>& scope_key,
                                                   std::string_view path,
                                                   const nlohmann::json& body) {
  if (!scope_key) return std::nullopt;
  std::string request_body;
  if (body.is_object() && (body.contains(kLearningOptIn) || body.contains(kLearningRequestId))) {
    // The caller's body is const and is also what gets sent, so the members are removed from a
    // copy. Erasing a name that is not there does nothing, so one test covers either member.
    nlohmann::json trimmed = body;
    trimmed.erase(std::string(kLearningOptIn));
    trimmed.erase(std::string(kLearningRequestId));
    request_body = cache_key_request_body(trimmed);
  } else {
    request_body = cache_key_request_body(body);
  }
  // The parts hold views, not copies, so `request_body` has to live until the key is built.
  // Including the path keeps equal bodies sent to different endpoints apart.
  const CacheKeyPart parts[] = {{"endpoint", path}, {"request_body", request_body}};
  return response_cache_key(cache_kind::SEARCH, *scope_key, parts);
}

namespace {

// No reply shows more hits than this; a longer list is not held whole.
types::ListBound search_list_bound() {
  types::ListBound bound;
  bound.keep = REPLY_LIST_KEEP;
  return bound;
}

// The bound is the caller's, passed by reference, so that client_search_cached can read
// `text_bytes` after the reply is in.
Result<SearchResponse, ClientError> post_search_request(const McpClient& client,
                                                        std::string_view path,
                                                        const OutgoingBody& body,
                                                        types::ListBound& bound) {
  RequestOptions options;
  // The options carry a pointer, so the bound must outlive the request.
  options.list_bound = &bound;
  return client.request<SearchResponse>("POST", path, &body, options);
}

}  // namespace

Result<SearchResponse, ClientError> send_search_request(const McpClient& client,
                                                        std::string_view path,
                                                        const OutgoingBody& body) {
  // Needed to limit the hit list; what it measured is dropped, since nothing is stored here.
  types::ListBound bound = search_list_bound();
  return post_search_request(client, path, body, bound);
}

// Cacheability and key are settled before anything is sent, and the same two values govern both
// the lookup and the store. A search that may not be read from the cache is therefore not written
// to it either.
Result<SearchResponse, ClientError> client_search_cached(const McpClient& client,
                                                         std::string_view path,
                                                         const OutgoingBody& body) {
  const bool cacheable = search_body_cacheable(body.value.get());
  const std::optional<std::string> key =
      client_search_cache_key(request_user_scope_key(), path, body.value.get());
  // Without a caller scope there is no key, and the search goes straight to the service.
  if (cacheable && key) {
    if (auto hit = response_cache_get(client.cache(), key)) {
      if (auto decoded = search_response_from_value(std::move(*hit))) {
        return std::move(decoded).value();
      }
      // A stored reply that no longer reads is a miss: drop it and ask again.
      client.cache().remove(*key);
    }
  }
  types::ListBound bound = search_list_bound();
  // Reached on a miss, on an evicted entry and for searches that bypass the cache.
  auto reply = post_search_request(client, path, body, bound);
  // The size test has to follow the request, which fills in `text_bytes`. A text of exactly the
  // limit is still stored. Errors are not stored, so a failed search is asked again next time.
  if (reply && cacheable && key && bound.text_bytes <= RESPONSE_CACHE_REPLY_LIMIT) {
    // Stores the decoded reply turned back into a value, the form search_response_from_value reads
    // on a later hit.
    response_cache_insert(client.cache(), key, search_response_to_value(*reply),
                          cache_kind::SEARCH.lifetime);
  }
  return reply;
}

Result<SearchResponse, ClientError> client_search(const McpClient& client,
                                                  const SearchRequest& request) {
  // Type and path both come from HYBRID; taking them from different entries would send a body
  // whose "search_type" does not match its endpoint.
  const OutgoingBody body = build_search_body(client, request, search_path::HYBRID.search_type);
  return client_search_cached(client, search_path::HYBRID.path, body);
}

Result<SearchResponse, ClientError> client_search_explore(const McpClient& client,
                                                          const SearchRequest& request) {
  // The type word is "hybrid" here as well; the path and "auto_mode": true set it apart from a
  // plain hybrid search.
  const OutgoingBody body =
      hosted_search_body(request, client.config(), search_path::EXPLORE.search_type, true);
  return send_search_request(client, search_path::EXPLORE.path, body);
}

Result<SearchResponse, ClientError> explore_search(const McpClient& client,
                                                   const SearchRequest& request) {
  auto explored = client_search_explore(client, request);
  if (explored) return explored;
  // Null when the error is of another kind than Http; such an error is returned as it is, without
  // a second search.
  const auto* http = explored.error().get<ClientError::Http>();
  // A 404 falls through to the hybrid search, while a 500 or 403 goes back to the caller.
  if (http == nullptr || (http->status != 404 && http->status != 405 && http->status != 501)) {
    return explored;
  }
  // Builds a new body from the request, without "auto_mode", and may be answered from the cache.
  return client_search(client, request);
}

RequestOptions guided_search_request_options(std::chrono::milliseconds time_left,
                                             const std::optional<Uuid>& workspace) {
  RequestOptions options;
  options.timeout = time_left;
  // With no retries, the time left is spent on one attempt.
  options.max_retries = 0;
  options.workspace = workspace;
  return options;
}

// Posts the request record itself; configuration defaults are not filled in here, unlike in
// hosted_search_body.
Result<GuidedSearchApiResponse, ClientError> client_guided_search(
    const McpClient& client, const GuidedSearchRequest& request, const RequestOptions& options) {
  const OutgoingBody body = OutgoingBody::from_record(request);
  types::ListBound bound;
  bound.keep = REPLY_LIST_KEEP;
  // The caller's options are const, so the bound is attached to a copy. It replaces any list bound
  // the caller had set, while timeout, retries and workspace are kept.
  RequestOptions bounded = options;
  bounded.list_bound = &bound;
  return client.request<GuidedSearchApiResponse>("POST", search_path::GUIDED_PATH.path, &body,
                                                 bounded);
}

// Both refusals come before the request is built, so a Validation error from here means nothing
// was sent.
Result<types::JsonValue, ClientError> client_request_project_refresh_as(
    const McpClient& client, const std::optional<Uuid>& installation_id, const Uuid& project_id,
    const Uuid& workspace_id, const std::optional<std::string>& checkout_path,
    std::string_view reason, bool force) {
  if (!checkout_path) return qx::err(ClientError::Validation{std::string(kNoCheckoutPath)});
  auto checkout = request_checkout_scope(installation_id, *checkout_path);
  // One result covers a bad path and a missing identity, which is why the message names both.
  if (!checkout) return qx::err(ClientError::Validation{std::string(kNoManagedIdentity)});

  // Locator and installation id are both taken from `checkout`, not from the parameter, so the two
  // describe the same checkout.
  const RefreshRequestBody body{
      .expected_scope = {.workspace_id = workspace_id,
                         .checkout_locator = std::move(checkout->checkout_locator)},
      .force = force,
      .reason = std::string(reason),
      .source = "hosted_mcp",
      .installation_id = checkout->installation_id};
  const OutgoingBody out = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>(
      "POST", "/projects/" + project_id.to_string() + "/refresh-requests", &out);
}

Result<types::JsonValue, ClientError> client_request_project_refresh(
    const McpClient& client, const Uuid& project_id, const Uuid& workspace_id,
    const std::optional<std::string>& checkout_path, std::string_view reason, bool force) {
  // No path: refused before the installation identity is even looked up.
  if (!checkout_path) return qx::err(ClientError::Validation{std::string(kNoCheckoutPath)});
  // The called function repeats the path test for those who call it directly with an identity of
  // their own.
  return client_request_project_refresh_as(client, resolve_installation_id(), project_id,
                                           workspace_id, checkout_path, reason, force);
}

}  // namespace qx::client
