/*
 * Answers a memory search from two sources, the document lookup and the memory service, and ranks
 * their hits together on one integer scale. `memory_search_poll` drives it: it checks the input,
 * settles the scope, tries the local cache, queries both sources, merges the matches and may read
 * one document in full. The helpers before it turn loosely typed JSON into uniform match records,
 * with placeholders for absent members. Failed document lookups and passing memory failures lead
 * to a degraded answer with a note, and such answers are not cached.
 */
#include "mcp-tools/domains/memory/search.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "mcp-client/calls/memory_docs.hpp"
#include "mcp-client/calls/memory_search.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/doc_match.hpp"
#include "mcp-tools/domains/memory/docs.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/records.hpp"
#include "mcp-tools/local_result_cache.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using types::ClientError;
using types::Uuid;

constexpr std::int64_t kDefaultMatchLimit = 10;
// An upper clamp and not a refusal: a request for 100 is answered with at most 25 matches.
constexpr std::int64_t kMaxMatchLimit = 25;
// Counted in Unicode scalar values, not bytes; the dots added after a cut come on top.
constexpr std::size_t kPreviewChars = 150;
constexpr std::uint64_t kMemoryTimeoutSeconds = 6;
// The figure named in the timeout error. The waiting itself is bounded by `services.limits`.
constexpr std::uint64_t kDocTimeoutSeconds = 1;
// Part of the cache key, so changing it makes replies stored under the old value unreachable.
constexpr std::string_view kCacheVersion = "memory-search-local:v2";
constexpr std::string_view kUnknownMatchText = "unknown";

constexpr std::string_view kCachedHead =
    "[MEMORY_CACHED] Same memory search as the previous identical call (<30s ago); returning "
    "cached result. Change query/node_type/limit to refresh.\n\n";
constexpr std::string_view kMemoryDegradedNote =
    "[MEMORY_DEGRADED] Some memory retrieval stages were unavailable; returning scoped fallback "
    "evidence without replaying failed requests.";
constexpr std::string_view kDocsDegradedNote =
    "[DOCS_DEGRADED] Document lookup was unavailable; returning scoped memory matches.";

constexpr std::string_view kMemoryUnavailable = "memory_search_unavailable";
// The reasons reported by name in `memory_degraded_reason`; a different text from the service is
// replaced there by a general one.
constexpr std::string_view kKnownDegradedReasons[] = {kMemoryUnavailable, "vector_unavailable",
                                                      "vector_timeout"};

using SearchJsonResult = Result<nlohmann::json, ClientError>;
using SearchDocsResult = Result<std::vector<nlohmann::json>, ClientError>;

ClientError search_refusal(std::string text) { return ClientError::Validation{std::move(text)}; }

// The pointer borrows from `value`, so it is good only while that value lives and is not changed.
// Null covers a value that is no object, a missing member and a member that is no string.
const std::string* match_string(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string match_string_or(const nlohmann::json& value, std::string_view name,
                            std::string_view fallback) {
  const std::string* text = match_string(value, name);
  return text != nullptr ? *text : std::string(fallback);
}

const nlohmann::json* metadata_object(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find("metadata");
  return it != value.end() && it->is_object() ? &*it : nullptr;
}

// A JSON integer within the signed 64-bit range; 0 for anything else.
std::int64_t json_integer_score(const nlohmann::json& value) {
  // Unsigned values come first because nlohmann also calls them integers; reading one above the
  // signed maximum as signed would make it negative. Such a score counts as 0.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

std::int64_t match_score_of(const nlohmann::json& match) {
  if (!match.is_object()) return 0;
  const auto it = match.find("score");
  return it == match.end() ? 0 : json_integer_score(*it);
}

// A relevance in 0..1 on the docs' integer scale: times 300, rounded half
// away from zero, saturated.
std::int64_t scaled_memory_score(const nlohmann::json& hit) {
  if (!hit.is_object()) return 0;
  const auto it = hit.find("score");
  if (it == hit.end() || !it->is_number()) return 0;
  // Puts relevances beside the documents' integer scores: 0.5 becomes 150 and 0.42 becomes 126.
  const double scaled = std::round(it->get<double>() * 300.0);
  // NaN compares false with both bounds below and would reach the cast, where the result is
  // undefined.
  if (std::isnan(scaled)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  // A double outside the target range must not be cast, so both ends are settled first. The test
  // includes equality because 2^63 itself is already one too large.
  if (scaled >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

// Gives a document the same members a memory match has, except `doc_type` in place of `node_type`.
// Its score is taken as it stands, without the scaling that memory scores get.
nlohmann::json doc_search_match(const nlohmann::json& doc) {
  nlohmann::json match = nlohmann::json::object();
  match["entity_type"] = "doc";
  match["id"] = match_string_or(doc, "id", kUnknownMatchText);
  match["title"] = match_string_or(doc, "title", "Untitled");
  const std::string* content = match_string(doc, "content");
  // A document without string content gets a null preview, while blank content gives an empty
  // string; the renderer prints no preview line for either.
  match["preview"] =
      content != nullptr ? nlohmann::json(make_match_preview(*content)) : nlohmann::json();
  const auto score = doc.is_object() ? doc.find("match_score") : doc.end();
  match["score"] = doc.is_object() && score != doc.end() ? json_integer_score(*score) : 0;
  match["match_source"] = match_string_or(doc, "match_source", kUnknownMatchText);
  match["doc_type"] = match_string_or(doc, "doc_type", kUnknownMatchText);
  return match;
}

std::string memory_hit_id(const nlohmann::json& hit) {
  if (!hit.is_object()) return std::string(kUnknownMatchText);
  // The presence of `id` decides, not its type. A hit with a numeric `id` therefore skips its own
  // `node_id` and goes on to the one in `metadata`, then to the placeholder.
  const char* name = hit.contains("id") ? "id" : "node_id";
  if (const std::string* id = match_string(hit, name)) return *id;
  if (const nlohmann::json* metadata = metadata_object(hit)) {
    if (const std::string* id = match_string(*metadata, "node_id")) return *id;
  }
  return std::string(kUnknownMatchText);
}

// The first source with non-blank text wins, the hit's own members before those of `metadata`. For
// example, a blank `content` beside a `details` of "Use tabs" gives "Use tabs".
nlohmann::json memory_hit_preview(const nlohmann::json& hit) {
  const nlohmann::json* metadata = metadata_object(hit);
  const std::pair<const nlohmann::json*, std::string_view> sources[] = {
      {&hit, "content"},     {&hit, "details"},     {&hit, "description"},    {metadata, "summary"},
      {metadata, "content"}, {metadata, "details"}, {metadata, "description"}};
  for (const auto& [where, name] : sources) {
    // A hit without a metadata object leaves null in these rows, which must be skipped before the
    // dereference.
    if (where == nullptr) continue;
    if (const std::string* text = match_string(*where, name)) {
      std::string preview = make_match_preview(*text);
      if (!preview.empty()) return preview;
    }
  }
  if (hit.is_object()) {
    const auto highlights = hit.find("highlights");
    // The last resort, and only the first highlight is looked at. The emptiness test has to come
    // before `front()`, which is undefined on an empty array.
    if (highlights != hit.end() && highlights->is_array() && !highlights->empty() &&
        highlights->front().is_string()) {
      std::string preview = make_match_preview(highlights->front().get_ref<const std::string&>());
      if (!preview.empty()) return preview;
    }
  }
  return nlohmann::json();
}

// The order is the priority: specific names on the hit, then those in `metadata`, and
// `result_type` only when nothing else gave a non-blank string. The value is returned trimmed.
std::string memory_hit_node_type(const nlohmann::json& hit) {
  const nlohmann::json* metadata = metadata_object(hit);
  const std::pair<const nlohmann::json*, std::string_view> sources[] = {
      {&hit, "node_type"},         {&hit, "type"},
      {&hit, "event_type"},        {metadata, "node_type"},
      {metadata, "original_type"}, {metadata, "event_type"},
      {metadata, "type"},          {&hit, "result_type"}};
  for (const auto& [where, name] : sources) {
    if (where == nullptr) continue;
    if (const std::string* text = match_string(*where, name)) {
      const std::string_view trimmed = types::trim_white_space(*text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::string(kUnknownMatchText);
}

nlohmann::json memory_search_match(const nlohmann::json& hit) {
  nlohmann::json match = nlohmann::json::object();
  match["entity_type"] = "memory";
  match["id"] = memory_hit_id(hit);
  match["title"] = derive_display_title(hit);
  match["preview"] = memory_hit_preview(hit);
  // The same function ranks the hits in `best_search_matches`, so the score shown agrees with the
  // position.
  match["score"] = scaled_memory_score(hit);
  match["match_source"] = "memory_search";
  match["node_type"] = memory_hit_node_type(hit);
  return match;
}

// The hits: the `results` array of the record, else whatever list the
// reply's envelope holds; none when there is neither.
const nlohmann::json* memory_hits(const nlohmann::json& reply) {
  const nlohmann::json& record = unwrap_record_object(reply, {"results"});
  if (record.is_object()) {
    const auto results = record.find("results");
    if (results != record.end() && results->is_array()) return &*results;
  }
  return unwrap_list_envelope(reply);
}

// The hits a reply's lists held past what the reading kept of them: for
// each cut list, the best `limit` by the score their matches take, earlier
// ones first among equals. Only those can still reach the cut list of
// matches, and they come after every kept hit in the reply's order.
class PastMemoryHits {
 public:
  // `keep` is the bound's.
  PastMemoryHits(std::size_t limit, std::size_t keep) : limit_(limit), keep_(keep) {}

  // Keeps a heap of at most `limit_` hits per list. With a limit of 2, scores 90 and 60 fill it; a
  // following 75 pushes out 60, and a second 75 is refused because its index is higher.
  void offer(const void* list, std::size_t index, nlohmann::json&& hit) {
    std::vector<Entry>& best = lists_[list];
    if (index == keep_) best.clear();  // a new list where a freed one was
    // Braced initialisers are evaluated left to right, so the score is read before the hit is
    // moved away. Swapping the members of `Entry` would break that.
    Entry entry{scaled_memory_score(hit), index, std::move(hit)};
    if (best.size() < limit_) {
      best.push_back(std::move(entry));
      std::push_heap(best.begin(), best.end(), better);
    } else if (limit_ != 0 && better(entry, best.front())) {
      // `pop_heap` moves the worst hit to the back, where it is overwritten, and `push_heap` then
      // restores the heap order.
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = std::move(entry);
      std::push_heap(best.begin(), best.end(), better);
    }
  }

  // Those of `list` in the reply's order; none for a list that was not cut.
  std::vector<nlohmann::json> take(const void* list) {
    std::vector<nlohmann::json> out;
    const auto it = lists_.find(list);
    if (list == nullptr || it == lists_.end()) return out;
    std::vector<Entry>& best = it->second;
    // Heap order means nothing to the caller. Sorting by index lets the later stable sort keep
    // equal scores in the order of the reply.
    std::sort(best.begin(), best.end(),
              [](const Entry& a, const Entry& b) { return a.index < b.index; });
    out.reserve(best.size());
    // The hits are moved out and their entries stay behind, so a list should be taken only once.
    for (Entry& entry : best) out.push_back(std::move(entry.hit));
    return out;
  }

 private:
  struct Entry {
    std::int64_t score;
    std::size_t index;
    nlohmann::json hit;
  };
  // The heap keeps the worst kept hit in front.
  static bool better(const Entry& a, const Entry& b) {
    // Indexes within one list differ, so the tie-break leaves no two entries equal and the choice
    // does not depend on the heap's layout.
    return a.score != b.score ? a.score > b.score : a.index < b.index;
  }

  std::size_t limit_;
  std::size_t keep_;
  // The address serves only as a key and is never dereferenced, so it may outlive the list it came
  // from.
  std::unordered_map<const void*, std::vector<Entry>> lists_;
};

// The first `limit` of the documents' and the hits' matches in the order
// sort_search_matches gives them. A hit's match is made only once it is
// kept: its title is as long as the hit's, and the hits can be thousands.
std::vector<nlohmann::json> best_search_matches(const std::vector<nlohmann::json>& docs,
                                                const nlohmann::json& hits,
                                                const std::vector<nlohmann::json>& past,
                                                std::size_t limit) {
  struct Candidate {
    std::int64_t score;
    // Points into `hits` or `past`, which must stay unchanged until the matches are made.
    const nlohmann::json* hit;  // null for a document, whose match is made
    nlohmann::json match;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(docs.size() + hits.size() + past.size());
  for (const nlohmann::json& doc : docs) {
    nlohmann::json match = doc_search_match(doc);
    const std::int64_t score = match_score_of(match);
    candidates.push_back({score, nullptr, std::move(match)});
  }
  // Kept hits go in before the past ones, in the order of the reply, because the stable sort below
  // uses that order for equal scores.
  for (const nlohmann::json& hit : hits) candidates.push_back({scaled_memory_score(hit), &hit, {}});
  for (const nlohmann::json& hit : past) candidates.push_back({scaled_memory_score(hit), &hit, {}});
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.score != b.score) return a.score > b.score;
                     // On equal scores a document goes first: a document at 150 precedes a memory
                     // hit of relevance 0.5, which also scales to 150.
                     return a.hit == nullptr && b.hit != nullptr;
                   });
  std::vector<nlohmann::json> matches;
  matches.reserve(std::min(limit, candidates.size()));
  // Stops at whichever is smaller, the limit or the number of candidates, so few candidates or
  // none need no special case.
  for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) {
    Candidate& c = candidates[i];
    matches.push_back(c.hit != nullptr ? memory_search_match(*c.hit) : std::move(c.match));
  }
  return matches;
}

std::optional<std::string> memory_degraded_reason(const nlohmann::json& reply) {
  const nlohmann::json& payload =
      unwrap_record_object(reply, {"results", "degraded", "degraded_reason"});
  if (!payload.is_object()) return std::nullopt;
  const auto degraded = payload.find("degraded");
  // Only the JSON boolean true counts; the string "true" or the number 1 does not mark the reply
  // as degraded.
  if (degraded == payload.end() || *degraded != nlohmann::json(true)) return std::nullopt;
  if (const std::string* reason = match_string(payload, "degraded_reason")) {
    for (std::string_view known : kKnownDegradedReasons) {
      if (*reason == known) return *reason;
    }
  }
  // Still reports the degradation when the reason is missing, is no string or is not on the list.
  return "memory_search_degraded";
}

// Decides whether a failed memory search may be replaced by document matches. Timeouts, network
// errors and the listed statuses may; others, such as 401 or 404, end the whole call with their
// error.
bool is_transient_memory_failure(const ClientError& error) {
  switch (error.kind()) {
    case types::ClientErrorKind::Timeout:
    case types::ClientErrorKind::Network:
      return true;
    case types::ClientErrorKind::Http: {
      const std::uint16_t status = error.get<ClientError::Http>()->status;
      return status == 408 || status == 500 || status == 502 || status == 503 || status == 504;
    }
    default:
      return false;
  }
}

// Has the form of a real degraded reply, so the steps that look for hits and for the degraded
// reason need no separate path after a failure.
nlohmann::json memory_fallback_reply() {
  return nlohmann::json{{"degraded", true},
                        {"degraded_reason", kMemoryUnavailable},
                        {"results", nlohmann::json::array()},
                        {"total", 0}};
}

// The workspace and project the search covers: the input's when they are
// UUIDs, else the request's; an explicit other workspace drops the
// request's project.
struct SearchScope {
  std::optional<Uuid> workspace;
  std::optional<Uuid> project;
};

// An id text that is not a UUID is treated like an absent one and does not cause a refusal.
SearchScope search_scope_of(const MemorySearchInput& input) {
  const std::optional<Uuid> given_workspace = Uuid::parse_optional(input.workspace_id);
  const std::optional<Uuid> given_project = Uuid::parse_optional(input.project_id);
  const std::optional<client::RequestContext> context = client::current_request_context();
  SearchScope scope;
  scope.workspace =
      given_workspace ? given_workspace : (context ? context->workspace_id : std::nullopt);
  if (given_project) {
    scope.project = given_project;
  } else if (context && !(given_workspace && context->workspace_id != given_workspace)) {
    scope.project = context->project_id;
  }
  return scope;
}

std::int64_t search_match_limit(std::optional<std::int64_t> limit) {
  // No limit gives 10, while 0 and negative numbers become 1. The result is at least 1, so the
  // later cast to an unsigned size is sound.
  return limit ? std::clamp(*limit, std::int64_t{1}, kMaxMatchLimit) : kDefaultMatchLimit;
}

types::ToolResult search_reply(std::string text, nlohmann::json structured,
                               const MemorySearchServices& services) {
  // An explicit switch in the services takes the place of the reply builder's own default.
  if (services.structured) {
    return tool_result_from_text_and_json(std::move(text), std::move(structured),
                                          *services.structured);
  }
  return tool_result_from_text_and_json(std::move(text), std::move(structured));
}

// Runs `work` on the blocking pool and waits until `deadline`; none when it
// has not finished by then (it runs on unseen). Without a runtime it runs
// here, unbounded.
template <class R, class F>
std::optional<R> run_search_part_until(types::Runtime* runtime, types::Deadline deadline, F work) {
  if (runtime == nullptr) return std::optional<R>(work());
  // With no time left the work is not started at all, and the caller sees the same empty result as
  // for a wait that ran out.
  if (deadline.expired()) return std::nullopt;
  // The work may go on after this function has returned, so it must own what it uses and hold no
  // references to the caller's locals.
  auto task = runtime->spawn_blocking(std::move(work));
  return task.join_for(deadline);
}

// Both members at their defaults mean that no document was singled out, which is no failure.
// `failed` is set only when a read was due and gave nothing.
struct NamedDocDetail {
  std::optional<nlohmann::json> doc;
  bool failed = false;
};

NamedDocDetail read_named_doc(const client::McpClient& client, const MemorySearchDocs& docs,
                              const std::vector<nlohmann::json>& doc_list, std::string_view query,
                              types::Runtime* runtime, types::Deadline limit_end,
                              std::chrono::milliseconds detail_limit) {
  const std::optional<nlohmann::json> picked = docs.pick(doc_list, query);
  if (!picked) return {};
  const std::string* id_text = match_string(*picked, "id");
  const auto id = Uuid::parse(id_text != nullptr ? *id_text : std::string());
  // A picked document without a valid id cannot be read, so the answer falls back to the plain
  // ranked list without a degraded note.
  if (!id) return {};
  // The earlier of the two ends applies: with a detail limit of 1000 ms and 300 ms left until
  // `limit_end`, the wait is 300 ms.
  const types::Deadline deadline = types::Deadline::after(detail_limit).min(limit_end);
  std::optional<SearchJsonResult> read;
  if (!deadline.expired()) {
    // Client, operation and id are captured by value because the read can outlast this call.
    read = run_search_part_until<SearchJsonResult>(
        runtime, deadline, [client, get = docs.get, id = *id] { return get(client, id); });
  }
  if (read && read->ok()) return {std::move(read->value()), false};
  // An empty `read` means that the wait ran out or was never begun; both are reported as a
  // timeout.
  const ClientError error =
      read ? std::move(read->error()) : ClientError(ClientError::Timeout{kDocTimeoutSeconds});
  spdlog::warn("document detail lookup unavailable; preserving ranked matches error={}",
               types::to_string(error));
  return {std::nullopt, true};
}

}  // namespace

// The pointer parameter is unnamed and unread; its type alone selects this overload. The tables
// are static, so the returned reference stays valid.
const types::json::Record& describe(const MemorySearchInput*) {
  namespace j = types::json;
  static constexpr std::string_view kNodeTypes[] = {
      "fact", "decision", "preference", "constraint", "habit", "lesson", "goal", "risk", "term"};
  static constexpr j::Field fields[] = {
      j::field<&MemorySearchInput::query>("query").facts({.description = "Search query"}),
      j::field<&MemorySearchInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID. Reuse the current workspace_id from "
                                 "init/context when overriding session scope.",
                  .format = "uuid"}),
      j::field<&MemorySearchInput::project_id>("project_id")
          .facts({.description = "Project ID. Reuse the current project_id returned by "
                                 "init/context for project-scoped memory lookups.",
                  .format = "uuid"}),
      j::field<&MemorySearchInput::node_type>("node_type")
          .facts({.description = "Filter by node type", .words = kNodeTypes}),
      j::field<&MemorySearchInput::limit>("limit").facts({.description = "Maximum results"}),
  };
  static constexpr j::Record record{"MemorySearchInput", fields};
  return record;
}

nlohmann::json memory_search_input_to_json(const MemorySearchInput& input) {
  // Absent options are written as null and not left out, so the object has the same five keys for
  // any input.
  nlohmann::json out = nlohmann::json::object();
  out["limit"] = input.limit ? nlohmann::json(*input.limit) : nlohmann::json();
  out["node_type"] = types::json_or_null(input.node_type);
  out["project_id"] = types::json_or_null(input.project_id);
  out["query"] = input.query;
  out["workspace_id"] = types::json_or_null(input.workspace_id);
  return out;
}

// The real operations, used when the services bring none of their own. Keeping them as replaceable
// functions lets the search run without the document calls.
MemorySearchDocs memory_search_docs_of_client() {
  MemorySearchDocs docs;
  docs.search = [](const client::McpClient& client, const std::optional<Uuid>& workspace_id,
                   const std::optional<Uuid>& project_id, const std::string& query,
                   std::optional<std::int64_t> limit) {
    DocSearchRequest request;
    request.limit = limit;
    request.query = query;
    request.workspace_id = workspace_id;
    request.project_id = project_id;
    return search_memory_docs(client, request);
  };
  docs.pick = [](const std::vector<nlohmann::json>& ranked,
                 std::string_view query) -> std::optional<nlohmann::json> {
    const nlohmann::json* picked = pick_confident_doc(ranked, query);
    if (picked == nullptr) return std::nullopt;
    // Hands back a copy, so the picked document does not depend on how long the ranked list lives.
    return *picked;
  };
  docs.get = [](const client::McpClient& client, const Uuid& doc_id) -> SearchJsonResult {
    auto reply = client::client_get_doc(client, doc_id);
    if (!reply) return qx::err(std::move(reply).error());
    return std::move(reply->get());
  };
  docs.render = [](const nlohmann::json& reply) { return render_doc(reply); };
  return docs;
}

// Returns an error for undecodable input, a blank query, a memory failure that is not transient,
// or a transient one while the documents failed too. In the remaining cases the caller gets a
// reply, possibly degraded.
Result<types::ToolResult, ClientError> memory_search_poll(const client::McpClient& client,
                                                          nlohmann::json input,
                                                          const MemorySearchServices& services) {
  auto decoded = types::json::from_value<MemorySearchInput>(std::move(input));
  if (!decoded) return qx::err(search_refusal(std::move(decoded).error().message));
  const MemorySearchInput& search = *decoded;
  if (types::trim_white_space(search.query).empty()) {
    return qx::err(search_refusal(std::string(QUERY_REQUIRED)));
  }

  const SearchScope scope = search_scope_of(search);
  std::optional<std::string> node_type = search.node_type;
  // The guess applies only when the input names no type. It then goes into both the cache key and
  // the memory request, exactly like a given one.
  if (!node_type) {
    if (auto guessed = client::classify_memory_query(search.query))
      node_type = std::string(*guessed);
  }
  // This clamped limit cuts the shown list. The input's own limit, unclamped and possibly absent,
  // is what both sources and the cache key receive.
  const std::int64_t limit = search_match_limit(search.limit);

  LocalResultCache& cache = services.cache != nullptr ? *services.cache : memory_search_cache();
  const std::optional<std::string> caller = client::request_user_scope_key();
  const std::optional<std::string> key = memory_search_cache_key(
      caller, scope.workspace, scope.project, search.query, node_type, search.limit);
  // Without a known caller and workspace there is no key, and the cache is then neither read nor
  // written.
  if (key) {
    if (auto cached = local_result_cache_get(cache, *key)) {
      spdlog::debug("memory search cache hit: key={}", *key);
      // The notice is added on the way out and is not part of the stored text, so repeated hits do
      // not pile it up.
      std::string text(kCachedHead);
      text.append(cached->text);
      return search_reply(std::move(text), std::move(cached->structured.get()), services);
    }
  }

  const MemorySearchDocs docs = services.docs ? *services.docs : memory_search_docs_of_client();
  types::Runtime* runtime = types::Runtime::current();
  // One start time for both deadlines, so the two waits overlap and do not add up.
  const auto t0 = types::Deadline::Clock::now();
  const types::Deadline memory_deadline = types::Deadline::at(t0 + services.limits.memory);
  const types::Deadline docs_deadline = types::Deadline::at(t0 + services.limits.docs);

  // Both sources at once: the docs on the blocking pool, the memory search
  // from here (it keeps its own deadline).
  auto docs_work = [client, search_docs = docs.search, scope, query = search.query,
                    given_limit = search.limit] {
    return search_docs(client, scope.workspace, scope.project, query, given_limit);
  };
  types::Task<SearchDocsResult> docs_task;
  // The work is copied and not moved, because without a runtime the same object is called directly
  // further down.
  if (runtime != nullptr) docs_task = runtime->spawn_blocking(docs_work);
  client::MemorySearchRequest memory_request;
  memory_request.query = search.query;
  memory_request.workspace_id = scope.workspace;
  memory_request.project_id = scope.project;
  memory_request.node_type = node_type;
  memory_request.limit = search.limit;
  // A reply of far more hits than any answer shows is not held whole: its
  // lists keep their first elements and, of the rest, what can still rank.
  auto past_hits =
      std::make_shared<PastMemoryHits>(static_cast<std::size_t>(limit), client::REPLY_LIST_KEEP);
  auto bound = std::make_shared<types::ListBound>();
  bound->keep = client::REPLY_LIST_KEEP;
  // The callback shares ownership of the collector, so the collector lives as long as the bound
  // that may still call it.
  bound->past = [past_hits](const void* list, std::size_t index, nlohmann::json&& hit) {
    past_hits->offer(list, index, std::move(hit));
  };
  SearchJsonResult memory =
      client::memory_search_cached(client, memory_request, memory_deadline, bound);
  // The wait counts from the common start, so time already spent on the memory search is not
  // granted again. Without a runtime the lookup runs only now, in this thread and without a time
  // limit.
  std::optional<SearchDocsResult> doc_outcome =
      runtime != nullptr ? docs_task.join_for(docs_deadline) : std::optional(docs_work());
  // A lookup that did not finish becomes an ordinary timeout error, so the code below has just two
  // cases to handle.
  SearchDocsResult doc_list =
      doc_outcome ? std::move(*doc_outcome)
                  : SearchDocsResult(qx::err(ClientError::Timeout{kDocTimeoutSeconds}));

  bool memory_failed = false;
  bool docs_failed = false;
  nlohmann::json memory_reply;
  if (!memory) {
    // An empty document list still counts as an answer: a transient memory failure then gives a
    // degraded reply with no matches instead of an error.
    if (!doc_list || !is_transient_memory_failure(memory.error()))
      return qx::err(std::move(memory).error());
    spdlog::warn("memory search API unavailable; returning scoped document fallback error={}",
                 types::to_string(memory.error()));
    memory_failed = true;
    memory_reply = memory_fallback_reply();
  } else {
    memory_reply = std::move(*memory);
  }
  std::vector<nlohmann::json> doc_matches_list;
  if (doc_list) {
    doc_matches_list = std::move(*doc_list);
  } else {
    spdlog::warn("document lookup unavailable; preserving memory search results error={}",
                 types::to_string(doc_list.error()));
    docs_failed = true;
  }

  // Points into `memory_reply`, which must therefore not be moved or changed until the past hits
  // have been taken.
  const nlohmann::json* hits_list = memory_hits(memory_reply);
  // Copied because the structured value carries both this list and the whole reply.
  nlohmann::json hits = hits_list != nullptr ? *hits_list : nlohmann::json::array();
  std::vector<nlohmann::json> past;
  // After a failure the collector may hold hits of a reply that was never completed, so it is left
  // alone.
  if (!memory_failed) {
    // The key must come from the list inside the reply, since the copy in `hits` is a different
    // list to the collector.
    past = past_hits->take(hits_list != nullptr ? types::list_key(*hits_list) : nullptr);
    if (bound->dropped != 0) {
      spdlog::warn("memory search reply too long to hold: kept {} hits of each list, dropped {} "
                   "elements past them",
                   client::REPLY_LIST_KEEP, bound->dropped);
    }
  }
  std::optional<std::string> reason = memory_degraded_reason(memory_reply);
  if (memory_failed && !reason) reason = std::string(kMemoryUnavailable);

  std::vector<nlohmann::json> matches =
      best_search_matches(doc_matches_list, hits, past, static_cast<std::size_t>(limit));

  // Runs after both sources because it picks from the ranked documents. Passing the memory
  // deadline keeps this extra read within the time already allowed to the search.
  const NamedDocDetail detail =
      read_named_doc(client, docs, doc_matches_list, search.query, runtime, memory_deadline,
                     services.limits.doc_detail);

  std::string body;
  if (detail.doc) {
    body = "Resolved doc query \"" + search.query + "\".\n\n" + docs.render(*detail.doc) +
           "\n\nRelated matches:\n\n" + render_memory_search_matches(search.query, matches);
  } else {
    body = render_memory_search_matches(search.query, matches);
  }

  const bool memory_degraded = memory_failed || reason.has_value();
  std::vector<std::string_view> notes;
  nlohmann::json degraded_sources = nlohmann::json::array();
  if (memory_degraded) {
    notes.push_back(kMemoryDegradedNote);
    degraded_sources.push_back("memory");
  }
  // The list tells a failed lookup from a failed detail read, while the text uses one shared note
  // for both, added once even if both occurred.
  if (docs_failed) degraded_sources.push_back("docs");
  if (detail.failed) degraded_sources.push_back("doc_detail");
  if (docs_failed || detail.failed) notes.push_back(kDocsDegradedNote);
  std::string text;
  for (std::string_view note : notes) {
    if (!text.empty()) text.push_back('\n');
    text.append(note);
  }
  // The blank line separates notes from the body; without notes the text starts directly with the
  // body.
  if (!text.empty()) text.append("\n\n");
  text.append(body);

  const bool degraded = !degraded_sources.empty();
  nlohmann::json structured = nlohmann::json::object();
  structured["query"] = search.query;
  // The matches are moved here, so the body has to be rendered before this point.
  structured["results"] = nlohmann::json(std::move(matches));
  structured["doc_matches"] = nlohmann::json(std::move(doc_matches_list));
  structured["resolved_doc"] = detail.doc ? *detail.doc : nlohmann::json();
  // Holds the hits kept in the reply itself. A hit from past the cut shows up in `results` if it
  // ranked high enough, but not here.
  structured["memory_results"] = std::move(hits);
  structured["raw_memory_search"] = std::move(memory_reply);
  structured["degraded"] = degraded;
  structured["degraded_sources"] = std::move(degraded_sources);
  structured["memory_degraded_reason"] = reason ? nlohmann::json(*reason) : nlohmann::json();

  // A degraded answer is not stored, so the next identical call asks the sources again and can
  // recover.
  if (!degraded && key && caller) {
    if (local_cache_entry_fits(text.size(), structured)) {
      // Stores copies, because the reply below still needs the text and the structured value.
      local_result_cache_put(cache, *caller, *key, CachedReply{text, types::JsonValue(structured)},
                             local_cache::MEMORY_SEARCH.partition_limit);
    } else {
      spdlog::debug("{}", local_cache::MEMORY_SEARCH.oversize_message);
    }
  }
  return search_reply(std::move(text), std::move(structured), services);
}

std::string make_match_preview(std::string_view text) {
  std::string out(types::trim_white_space(text));
  // Puts the preview on one line for the numbered list. It follows the trim, so line breaks at the
  // ends vanish and do not become spaces.
  std::replace(out.begin(), out.end(), '\n', ' ');
  // Fewer bytes than characters needed cannot reach the cut.
  if (out.size() <= kPreviewChars || types::count_scalar_values(out) <= kPreviewChars) return out;
  // Cuts between characters, so a multi-byte one is not split. A text of 200 characters gives 150
  // plus three dots, while 100 characters of three bytes each pass whole despite their 300 bytes.
  std::string cut = types::take_first_chars(out, kPreviewChars);
  cut.append("...");
  return cut;
}

std::string render_memory_search_matches(std::string_view query,
                                         std::span<const nlohmann::json> matches) {
  const std::string_view trimmed = types::trim_white_space(query);
  std::string out;
  if (matches.empty()) {
    out.append("No memory or doc matches found for \"").append(trimmed).append("\".");
    return out;
  }
  out.append("Found ")
      .append(std::to_string(matches.size()))
      .append(" memory/doc matches for \"")
      .append(trimmed)
      .append("\":\n\n");
  std::size_t number = 0;
  for (const nlohmann::json& match : matches) {
    ++number;
    std::string label;
    if (const std::string* kind = match_string(match, "entity_type");
        kind != nullptr && *kind == "doc") {
      label = "doc/" + match_string_or(match, "doc_type", kUnknownMatchText);
    } else {
      label = match_string_or(match, "node_type", kUnknownMatchText);
    }
    // A document match of type "spec" comes out as "1. [doc/spec] **Plan** (id: 42)", and a memory
    // match has its bare node type in the brackets.
    out.append(std::to_string(number))
        .append(". [")
        .append(label)
        .append("] **")
        .append(match_string_or(match, "title", "Untitled"))
        .append("** (id: ")
        .append(match_string_or(match, "id", kUnknownMatchText))
        .append(")\n");
    // A null preview is no string and yields no pointer, so such a match gets only its heading
    // line.
    if (const std::string* preview = match_string(match, "preview");
        preview != nullptr && !types::trim_white_space(*preview).empty()) {
      out.append("   ").append(*preview).push_back('\n');
    }
    out.push_back('\n');
  }
  return out;
}

void sort_search_matches(std::vector<nlohmann::json>& matches) {
  const auto is_doc = [](const nlohmann::json& match) {
    const std::string* kind = match_string(match, "entity_type");
    return kind != nullptr && *kind == "doc";
  };
  // `best_search_matches` applies this same order to scores alone, before the matches exist, so a
  // change to the order has to be made in both places. Being stable, the sort leaves full ties as
  // they came.
  std::stable_sort(matches.begin(), matches.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) {
                     const std::int64_t sa = match_score_of(a);
                     const std::int64_t sb = match_score_of(b);
                     if (sa != sb) return sa > sb;
                     return is_doc(a) && !is_doc(b);
                   });
}

std::optional<std::string> memory_search_cache_key(
    const std::optional<std::string>& caller_identity, const std::optional<Uuid>& workspace_id,
    const std::optional<Uuid>& project_id, std::string_view query,
    const std::optional<std::string>& node_type, std::optional<std::int64_t> limit) {
  // A reply must not be shared between callers or workspaces, so without either of them nothing is
  // cached.
  if (!caller_identity || !workspace_id) return std::nullopt;
  // This string and the two below are named locals because the key parts are views into them and
  // must stay valid until the key is built.
  const std::string workspace = workspace_id->to_string();
  const std::optional<std::string> project =
      project_id ? std::optional(project_id->to_string()) : std::nullopt;
  const std::optional<std::string> limit_text =
      limit ? std::optional(std::to_string(*limit)) : std::nullopt;
  const auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    // An absent part is passed on as absent and not as an empty string.
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  // The limit enters as given, so a call without one and a call with 10 have separate entries
  // although both show at most 10 matches.
  return local_cache_key(local_cache::MEMORY_SEARCH.key_prefix,
                         {{"version", kCacheVersion},
                          {"caller_identity", std::string_view(*caller_identity)},
                          {"workspace_id", std::string_view(workspace)},
                          {"project_id", view(project)},
                          {"query", query},
                          {"node_type", view(node_type)},
                          {"limit", view(limit_text)}});
}

}  // namespace qx::tools
