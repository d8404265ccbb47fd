/*
 * Turns a search request into a normalized JSON body, answers it from the response cache when it
 * can, and otherwise posts it under a deadline. The body is built first because its JSON also
 * forms the cache key, so requests that differ only in the spelling of their type filters share an
 * entry. A reply that fails the degraded check or the list-bound check still goes to the caller
 * but is not stored. Query classification stands apart from that path: it compares the wording
 * with fixed cue tables and sends nothing.
 */
#include "mcp-client/calls/memory_search.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

using types::ClientError;

// Trimming comes before the replacement, so outer blanks vanish instead of becoming underscores: "
// File-Operation " gives "file_operation". Inner runs are not collapsed; two spaces give two
// underscores.
std::string normalize_type_name(std::string_view name) {
  std::string out = types::ascii_lowercase(types::trim_white_space(name));
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '-' || c == ' '; }, '_');
  // Joined spellings of the two two-word types.
  if (out == "fileoperation") {
    // Index 4 is the end of "file" and index 7 below the end of "command"; the results must match
    // the spellings in KNOWN_MEMORY_EVENT_TYPES.
    out.insert(4, 1, '_');
  } else if (out == "commandexecution") {
    out.insert(7, 1, '_');
  }
  return out;
}

// The comparison is exact, so the name must already be normalized: "decision" is found, "Decision"
// is not.
bool is_known_event_type(std::string_view name) {
  return std::find(std::begin(KNOWN_MEMORY_EVENT_TYPES), std::end(KNOWN_MEMORY_EVENT_TYPES),
                   name) != std::end(KNOWN_MEMORY_EVENT_TYPES);
}

namespace json = types::json;

// An empty type list goes out as null, as the service reads "no filter".
struct MemorySearchBody {
  std::optional<std::vector<std::string>> event_types;
  std::optional<std::int64_t> limit;
  std::optional<std::vector<std::string>> node_types;
  std::optional<types::Uuid> project_id;
  std::string query;
  std::optional<types::Uuid> workspace_id;
};

// The unnamed pointer only selects the overload. The record is returned by reference, so it and
// its field table are static. Unset optionals are written as null, which gives each search the
// same six members.
const json::Record& describe(const MemorySearchBody*) {
  using R = MemorySearchBody;
  static constexpr json::Field fields[] = {
      json::field<&R::event_types>("event_types").written_as_null(),
      json::field<&R::limit>("limit").written_as_null(),
      json::field<&R::node_types>("node_types").written_as_null(),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::query>("query"),
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
  };
  static constexpr json::Record record{"MemorySearchBody", fields};
  return record;
}

std::optional<std::vector<std::string>> memory_search_type_list(std::vector<std::string> names) {
  if (names.empty()) return std::nullopt;
  return names;
}

// The type is tested before get<bool>, which throws on anything but a boolean. The string "true"
// or the number 1 therefore counts as not degraded.
bool has_degraded_true(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  const auto it = value.find("degraded");
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

// The result points into `value` and is good only while that stays alive and unchanged. Null
// covers both a missing member and one that is not an object.
const nlohmann::json* object_member_named(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it != value.end() && it->is_object() ? &*it : nullptr;
}

// `bound` may be null. It is borrowed here, as is `body`, so the caller must keep both alive until
// the request returns.
Result<nlohmann::json, ClientError> post_search(const McpClient& client, const OutgoingBody& body,
                                                types::ListBound* bound) {
  RequestOptions options;
  options.list_bound = bound;
  auto reply = client.request<types::JsonValue>("POST", "/memory/search", &body, options);
  if (!reply) return qx::err(std::move(reply).error());
  return std::move(reply->get());
}

// The request runs on the blocking pool so that the caller can stop waiting
// at the deadline; what answers later is dropped unseen.
Result<nlohmann::json, ClientError> post_search_until(const McpClient& client, OutgoingBody body,
                                                      types::Deadline deadline,
                                                      std::shared_ptr<types::ListBound> bound) {
  types::Runtime* runtime = types::Runtime::current();
  // Without a runtime nothing can wait on the side, so the deadline is not consulted, not even one
  // that has already passed.
  if (runtime == nullptr) return post_search(client, body, bound.get());
  if (deadline.expired()) {
    return qx::err(
        ClientError::Timeout{static_cast<std::uint64_t>(MEMORY_SEARCH_TIME_LIMIT.count())});
  }
  // The task can outlive this call once the wait times out, so it holds its own copy of the
  // client, the moved body and a share of the bound. Captured references could dangle.
  auto task = runtime->spawn_blocking([client, body = std::move(body), bound = std::move(bound)] {
    return post_search(client, body, bound.get());
  });
  auto outcome = task.join_for(deadline);
  // No outcome means the deadline came first. The error reports the constant 6 seconds, even when
  // the caller's deadline was shorter.
  if (!outcome) {
    return qx::err(
        ClientError::Timeout{static_cast<std::uint64_t>(MEMORY_SEARCH_TIME_LIMIT.count())});
  }
  return std::move(*outcome);
}

// Lower-case ASCII words joined by single spaces; every other character,
// one per scalar value, separates words.
std::string normalize_cue_text(std::string_view text) {
  // "What's the term" becomes "what s the term" with either apostrophe: the ASCII one gives one
  // space, and the three-byte curly one gives a space for its lead byte and nothing for the other
  // two.
  std::string spaced;
  spaced.reserve(text.size());
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 'A' && byte <= 'Z') {
      spaced.push_back(static_cast<char>(byte - 'A' + 'a'));
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      spaced.push_back(ch);
    } else if ((byte & 0xC0) != 0x80) {
      spaced.push_back(' ');  // a continuation byte belongs to the space already written
    }
  }
  std::string out;
  out.reserve(spaced.size());
  for (std::string_view word : types::split_white_space(spaced)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

// Cues go through normalize_cue_text before comparison, so they may hold punctuation. Each needs
// an ASCII letter or digit, since a cue that normalizes to nothing would be found in every
// non-empty query.
constexpr std::string_view kDecisionCues[] = {"decision",
                                              "decisions",
                                              "decided",
                                              "tradeoff",
                                              "trade off",
                                              "rationale",
                                              "architectural decision"};
constexpr std::string_view kPreferenceCues[] = {"preference", "preferences",  "prefer",
                                                "preferred",  "coding style", "style guide",
                                                "convention", "conventions"};
constexpr std::string_view kGoalCues[] = {"goal", "goals", "objective",  "objectives",
                                          "okr",  "okrs",  "key result", "key results"};
constexpr std::string_view kRiskCues[] = {"risk",   "risks",  "vulnerability", "vulnerabilities",
                                          "threat", "threats"};
constexpr std::string_view kTermCues[] = {"definition", "definitions",      "glossary",
                                          "what does",  "what is the term", "what's the term"};

// Both members are views and own nothing; they must refer to constants that live as long as the
// program, like the tables above.
struct CueRow {
  std::string_view category;
  std::span<const std::string_view> cues;
};

// Tested in this order.
constexpr CueRow kCueRows[] = {{"decision", kDecisionCues},
                               {"preference", kPreferenceCues},
                               {"goal", kGoalCues},
                               {"risk", kRiskCues},
                               {"term", kTermCues}};

}  // namespace

std::vector<std::string> normalize_memory_type_filters(std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string normalized = normalize_type_name(name);
    // Repeats are judged after normalization: {"Fact", "file-operation", "fact "} gives {"fact",
    // "file_operation"}.
    if (normalized.empty() || std::find(out.begin(), out.end(), normalized) != out.end()) continue;
    out.push_back(std::move(normalized));
  }
  return out;
}

OutgoingBody memory_search_request_body(const McpClient& client,
                                        const MemorySearchRequest& request) {
  const types::ClientConfig config = client.config();
  std::optional<types::Uuid> workspace = request.workspace_id;
  std::optional<types::Uuid> project = request.project_id;
  // The default project is considered only when the request names no workspace, so it is not
  // paired with a workspace it may not belong to. A project in the request is kept either way.
  if (!workspace) {
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }

  std::vector<std::string> wanted_nodes = request.node_types.value_or(std::vector<std::string>{});
  if (request.node_type) wanted_nodes.push_back(*request.node_type);
  const std::vector<std::string> node_types = normalize_memory_type_filters(wanted_nodes);
  std::vector<std::string> event_types =
      normalize_memory_type_filters(request.event_types.value_or(std::vector<std::string>{}));
  // Tested after normalization, so a list of blank names counts as no event types. Node types
  // {"Fact", "Decision"} then give event types {"decision"}, while the node list still carries
  // both; if no name is known, the event list goes out as null.
  if (event_types.empty()) {
    for (const std::string& name : node_types) {
      if (is_known_event_type(name)) event_types.push_back(name);
    }
  }

  const MemorySearchBody body{.event_types = memory_search_type_list(std::move(event_types)),
                              .limit = request.limit,
                              .node_types = memory_search_type_list(node_types),
                              .project_id = project,
                              .query = request.query,
                              .workspace_id = workspace};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

bool memory_search_reply_degraded(const nlohmann::json& reply) {
  if (has_degraded_true(reply)) return true;
  const nlohmann::json* data = object_member_named(reply, "data");
  if (data == nullptr) return false;
  if (has_degraded_true(*data)) return true;
  const nlohmann::json* inner = object_member_named(*data, "data");
  return inner != nullptr && has_degraded_true(*inner);
}

Result<nlohmann::json, ClientError> memory_search_cached(const McpClient& client,
                                                         const MemorySearchRequest& request,
                                                         types::Deadline deadline,
                                                         std::shared_ptr<types::ListBound> bound) {
  OutgoingBody body = memory_search_request_body(client, request);
  // The key must be made before `body` is moved into the request below. It stays empty when the
  // caller has no user scope.
  std::optional<std::string> key;
  if (auto scope = request_user_scope_key()) {
    key = search_cache_key(cache_kind::MEMORY_SEARCH, *scope, body.value.get());
  }
  if (auto cached = response_cache_get(client.cache(), key)) return std::move(*cached);

  // The check holds a plain pointer to the bound. The request is given a copy of the shared
  // pointer, so this function's own share keeps the object alive until check.keeps() is asked.
  const ReplyCacheCheck check(bound.get());
  auto reply = post_search_until(client, std::move(body), deadline, bound);
  // Errors and timeouts leave here, so they are not cached and the next call tries again.
  if (!reply) return reply;
  if (check.keeps() && !memory_search_reply_degraded(*reply)) {
    response_cache_insert(client.cache(), key, *reply, cache_kind::MEMORY_SEARCH.lifetime);
  }
  return reply;
}

Result<nlohmann::json, ClientError> memory_search_cached(const McpClient& client,
                                                         const MemorySearchRequest& request) {
  return memory_search_cached(client, request, types::Deadline::after(MEMORY_SEARCH_TIME_LIMIT));
}

// Cues match as substrings of the normalized text, so "prefer" also hits "preferred". "Key results
// for Q3" gives "goal"; "risks of our coding style" names both preference and risk and gives
// nothing. Since a second match ends the search empty-handed, the row order does not affect the
// answer.
std::optional<std::string_view> classify_memory_query(std::string_view query) {
  const std::string text = normalize_cue_text(query);
  if (text.empty()) return std::nullopt;
  std::optional<std::string_view> found;
  for (const CueRow& row : kCueRows) {
    const bool matches = std::any_of(row.cues.begin(), row.cues.end(), [&](std::string_view cue) {
      return text.find(normalize_cue_text(cue)) != std::string::npos;
    });
    if (!matches) continue;
    if (found) return std::nullopt;  // two kinds named: no guess
    // The view refers to a string literal in the table, not to the query, so it stays valid after
    // the return.
    found = row.category;
  }
  return found;
}

}  // namespace qx::client
