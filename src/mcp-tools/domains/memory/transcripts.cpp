/*
 * Renders transcripts as text and supports the transcript search with counting, cache keys, fuzzy
 * hits and storing. Reading is tolerant: absent or wrongly typed JSON fields become placeholders
 * or are left out. For a search, the caller builds the key first, merges fuzzy hits into the
 * service's reply, counts, and stores last, so a cached entry holds the merged reply. Fuzzy search
 * is an extra: it is skipped without a provider, user scope or workspace, and a late or failed
 * answer leaves the reply untouched.
 */
#include "mcp-tools/domains/memory/transcripts.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/records.hpp"
#include "mcp-tools/local_result_cache.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kTranscriptNoValue = "\u2014";

// Null for a non-object, a missing field, or a value that is not a string, such as 7 or null. The
// pointer refers into the JSON itself, so it is valid only while that object lives unchanged.
const std::string* transcript_text(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A null value drops the whole line; an empty string still prints its label.
void transcript_append_line(std::string& out, std::string_view label, const std::string* value) {
  if (value == nullptr) return;
  out += '\n';
  out += label;
  out += *value;
}

// Counts Unicode scalar values, not bytes, so a cut never splits a UTF-8 sequence. Content of
// exactly 800 characters is returned whole; at 801 the first 800 are kept and the marker is added.
std::string transcript_message_shown(const std::string& content) {
  if (types::count_scalar_values(content) <= TRANSCRIPT_MESSAGE_CHARS) return content;
  return types::take_first_chars(content, TRANSCRIPT_MESSAGE_CHARS) + "\u2026 [truncated]";
}

// The title and url keys are present even without a value, as null, while content is left out when
// the hit has none.
nlohmann::json fuzzy_hit_to_json(const FuzzySearchHit& hit) {
  nlohmann::json object = nlohmann::json::object();
  object["id"] = hit.id;
  object["collection"] = std::string(search_collection_name(hit.collection));
  object["title"] = hit.title ? nlohmann::json(*hit.title) : nlohmann::json(nullptr);
  object["snippet"] = hit.snippet;
  // JSON has no way to write NaN or infinity, so such a score becomes null.
  object["score"] = std::isfinite(hit.score) ? nlohmann::json(hit.score) : nlohmann::json(nullptr);
  object["url"] = hit.url ? nlohmann::json(*hit.url) : nlohmann::json(nullptr);
  if (hit.content) object["content"] = *hit.content;
  return object;
}

using FuzzyTranscriptOutcome = Result<std::vector<FuzzySearchHit>, FuzzySearchError>;

// The provider's answer when it came within `wait`; none otherwise. Without
// a runtime the provider is asked on this thread and waited for.
std::optional<FuzzyTranscriptOutcome> fuzzy_answer_within(const std::shared_ptr<FuzzySearchProvider>& provider,
                                                std::string query, FuzzySearchRequest request,
                                                std::uint32_t limit,
                                                std::chrono::milliseconds wait) {
  // Captures the shared pointer and its own copies of the query and request, because a task that
  // outlasts the wait goes on running after this function has returned.
  auto ask = [provider, query = std::move(query), request = std::move(request), limit] {
    return provider->search(query, request, limit);
  };
  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) return ask();
  types::Task<FuzzyTranscriptOutcome> task = runtime->spawn_blocking(std::move(ask));
  try {
    return task.join_for(types::Deadline::after(wait));  // a late task is dropped: detached
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::string render_transcript_record(const nlohmann::json& reply) {
  const nlohmann::json& record = unwrap_record_object(reply, {"id", "messages", "session_id"});
  const std::string* title = transcript_text(record, "title");
  const std::string* id = transcript_text(record, "id");
  std::string out = fmt::format("**{}**\nID: {}", title ? std::string_view(*title) : "(no title)",
                                id ? std::string_view(*id) : kTranscriptNoValue);
  transcript_append_line(out, "Session: ", transcript_text(record, "session_id"));
  transcript_append_line(out, "Client: ", transcript_text(record, "client_name"));
  transcript_append_line(out, "Started: ", transcript_text(record, "started_at"));
  transcript_append_line(out, "Ended: ", transcript_text(record, "ended_at"));

  // Null means no usable array, which differs from an empty one: null prints "Messages: 0" and
  // stops after the summary, while an empty array still gets the messages heading.
  const nlohmann::json* messages = nullptr;
  if (record.is_object()) {
    auto it = record.find("messages");
    if (it != record.end() && it->is_array()) messages = &*it;
  }
  // The full count, not the number printed. With 45 messages this line says 45, 40 are printed,
  // and the closing line reports 5 elided.
  out += fmt::format("\nMessages: {}", messages ? messages->size() : 0);
  if (const std::string* summary = transcript_text(record, "summary")) {
    out += "\n\nSummary: ";
    out += *summary;
  }
  if (messages == nullptr) return out;

  out += "\n\n--- Messages ---";
  const std::size_t shown = std::min(messages->size(), TRANSCRIPT_MESSAGES_SHOWN);
  for (std::size_t i = 0; i < shown; ++i) {
    const nlohmann::json& message = (*messages)[i];
    const std::string* role = transcript_text(message, "role");
    const std::string* content = transcript_text(message, "content");
    // Numbering starts at 1. A missing role shows as "?", and content that is missing or not a
    // string as "(empty)".
    out += fmt::format("\n\n[{}] {}: {}", i + 1, role ? std::string_view(*role) : "?",
                       content ? transcript_message_shown(*content) : std::string("(empty)"));
  }
  if (messages->size() > TRANSCRIPT_MESSAGES_SHOWN) {
    out += fmt::format("\n\n\u2026 {} more message(s) elided. Full payload in structured response.",
                       messages->size() - TRANSCRIPT_MESSAGES_SHOWN);
  }
  return out;
}

std::uint64_t transcripts_result_count(const nlohmann::json& reply) {
  // Listed items win over a stated total: 10 items beside a total of 57 count as 10.
  if (const nlohmann::json* list = unwrap_list_envelope(reply)) return list->size();
  if (reply.is_object()) {
    auto total = reply.find("total");
    if (total != reply.end()) {
      // Unsigned values are tested first because is_number_integer is true for them too, and
      // reading a very large one as signed would lose its value. A negative or fractional total
      // falls through to 0.
      if (total->is_number_unsigned()) return total->get<std::uint64_t>();
      if (total->is_number_integer() && total->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(total->get<std::int64_t>());
    }
  }
  return 0;
}

std::optional<std::string> transcripts_search_cache_key(
    const std::optional<std::string>& caller_identity,
    const std::optional<types::Uuid>& workspace_id, const std::optional<types::Uuid>& project_id,
    std::string_view query, std::optional<std::int64_t> limit, bool fuzzy_search_available) {
  if (!caller_identity || !workspace_id) return std::nullopt;
  const std::string workspace = workspace_id->to_string();
  const std::optional<std::string> project =
      project_id ? std::optional<std::string>(project_id->to_string()) : std::nullopt;
  const std::optional<std::string> limit_text =
      limit ? std::optional<std::string>(std::to_string(*limit)) : std::nullopt;
  // Returns a view into its argument, so project and limit_text are named locals that stay alive
  // through the local_cache_key call.
  auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  // Every input that can change the reply has to be a field here, or one search could be answered
  // with another's result. The fuzzy flag keeps replies made without a provider apart from those
  // made with one. The query goes in as sent, so a difference in case or spacing gives another
  // key.
  return local_cache_key(local_cache::TRANSCRIPTS_SEARCH.key_prefix,
                         {{"version", "transcripts-search-local:v2"},
                          {"caller_identity", *caller_identity},
                          {"workspace_id", workspace},
                          {"project_id", view(project)},
                          {"query", query},
                          {"limit", view(limit_text)},
                          {"vexal_search_available", fuzzy_search_available ? "1" : "0"}});
}

std::uint32_t fuzzy_transcript_hit_limit(std::optional<std::int64_t> limit) {
  // The clamp runs on the 64-bit value before the narrowing cast, so a huge limit cannot wrap. For
  // example 0 and -3 give 1, 50 gives 20, and 4294967297 gives 20 rather than 1.
  return limit ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(*limit, 1, 20)) : 10;
}

void merge_fuzzy_transcript_hits(std::optional<std::int64_t> limit, std::string_view query,
                                 nlohmann::json& reply,
                                 const std::shared_ptr<FuzzySearchProvider>& provider,
                                 const std::optional<std::string>& user_scope,
                                 const std::optional<types::Uuid>& workspace_id,
                                 const std::optional<types::Uuid>& project_id,
                                 std::chrono::milliseconds wait) {
  // Checked before the provider is asked, so an incomplete scope costs no waiting time.
  if (!provider || !user_scope || !workspace_id) return;
  FuzzySearchRequest request{{SearchCollection::Transcripts}, *user_scope, *workspace_id,
                             project_id, std::nullopt};
  std::optional<FuzzyTranscriptOutcome> answer = fuzzy_answer_within(
      provider, std::string(query), std::move(request), fuzzy_transcript_hit_limit(limit), wait);
  // Two separate cases: no answer came in time, or the provider answered with an error.
  if (!answer || !answer->ok()) return;
  nlohmann::json hits = nlohmann::json::array();
  for (const FuzzySearchHit& hit : answer->value()) {
    // The request names only the transcripts collection, yet each hit is checked again, so one
    // from another collection is dropped. The order of the rest is kept.
    if (hit.collection == SearchCollection::Transcripts) hits.push_back(fuzzy_hit_to_json(hit));
  }
  // An empty list adds no key, so when this function writes the hits key it holds at least one
  // entry. The object test matters because indexing an array by name throws, and indexing a null
  // would turn it into an object.
  if (hits.empty() || !reply.is_object()) return;
  reply["vexal_search_hits"] = std::move(hits);
  reply["vexal_search_origin"] = "vexal_search_lucene";
}

void store_transcripts_search_result(const std::optional<std::string>& user_scope,
                                     std::string cache_key, std::string text,
                                     const nlohmann::json& structured) {
  if (!user_scope) return;
  // The size test covers both the rendered text and the JSON. An oversized reply is only logged at
  // debug level and not stored; the caller still returns it in full.
  if (!local_cache_entry_fits(text.size(), structured)) {
    spdlog::debug("{}", local_cache::TRANSCRIPTS_SEARCH.oversize_message);
    return;
  }
  // The key and text are moved in, but the JSON is copied because the caller goes on to return its
  // own. The user scope is passed beside the key as the partition, and the limit applies to that
  // partition.
  local_result_cache_put(transcripts_search_cache(), *user_scope, std::move(cache_key),
                         CachedReply{std::move(text), structured},
                         local_cache::TRANSCRIPTS_SEARCH.partition_limit);
}

}  // namespace qx::tools
