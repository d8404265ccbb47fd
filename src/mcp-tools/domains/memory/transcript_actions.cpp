/*
 * Runs the memory tool's transcript actions against the service and turns each reply into text
 * plus structured JSON. The dispatcher's entry gathers handles and input fields into two small
 * structs, then picks an arm by action key; the archive search branches off before that. Each arm
 * refuses bad input before any request is sent and passes client errors on unchanged. Searching
 * does more: it tries a local cache, asks the service, merges fuzzy hits, and stores the finished
 * reply for the next identical call.
 */
#include "mcp-tools/domains/memory/transcript_actions.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/memory_transcripts.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/memory/action_support.hpp"
#include "mcp-tools/domains/memory/archive.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/listing.hpp"
#include "mcp-tools/domains/memory/transcripts.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/local_result_cache.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

// Used for input refused here, so such errors are told apart from those the client reports.
types::ClientError transcript_validation(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// Parsed as sent: a blank before a valid id is refused too.
Result<types::Uuid, types::ClientError> required_transcript_id(const TranscriptArgs& args) {
  // A missing id and a malformed one get different messages; an id that is present but empty goes
  // to the parser.
  if (!args.transcript_id) return qx::err(transcript_validation("transcript_id is required"));
  auto parsed = types::Uuid::parse(*args.transcript_id);
  if (!parsed) return qx::err(transcript_validation("Invalid transcript_id UUID"));
  return *parsed;
}

}  // namespace

Result<types::ToolResult, types::ClientError> memory_list_transcripts_action(
    const TranscriptServices& services, const TranscriptArgs& args) {
  // Positional, so the order must follow the filter's fields: the two time bounds have the same
  // type here and could be swapped unnoticed. No field is required for a listing.
  client::TranscriptListFilter filter{args.workspace_id,  args.project_id,    args.session_id,
                                      args.client_name,   args.started_after, args.started_before,
                                      args.limit};
  auto reply = client::client_list_transcripts(services.client, std::move(filter));
  if (!reply) return qx::err(std::move(reply).error());
  // Render first: take() on the next line hands the JSON over to the result.
  std::string text = render_item_listing("transcripts", reply->get());
  return tool_result_from_text_and_json(std::move(text), reply->take());
}

Result<types::ToolResult, types::ClientError> memory_get_transcript_action(
    const TranscriptServices& services, const TranscriptArgs& args) {
  auto id = required_transcript_id(args);
  if (!id) return qx::err(std::move(id).error());
  auto reply = client::client_get_transcript(services.client, *id);
  if (!reply) return qx::err(std::move(reply).error());
  // Reached only after a successful fetch, so a failed read acknowledges nothing. The test is
  // needed because calling an empty std::function throws.
  if (services.acknowledge_read) services.acknowledge_read();
  std::string text = render_transcript_record(reply->get());
  return tool_result_from_text_and_json(std::move(text), reply->take());
}

Result<types::ToolResult, types::ClientError> memory_delete_transcript_action(
    const TranscriptServices& services, const TranscriptArgs& args) {
  auto id = required_transcript_id(args);
  if (!id) return qx::err(std::move(id).error());
  auto reply = client::client_delete_transcript(services.client, *id);
  if (!reply) return qx::err(std::move(reply).error());
  return tool_result_from_text_and_json("Transcript deleted successfully.", reply->take());
}

Result<types::ToolResult, types::ClientError> memory_search_transcripts_action(
    const TranscriptServices& services, const TranscriptArgs& args) {
  // Only an absent query is refused; an empty string counts as present.
  if (!args.query) return qx::err(transcript_validation("query is required"));
  const std::string& query = *args.query;

  // Looked up before the cache key is built because its presence is part of the key. It stays null
  // without a user scope or a product layer, and the search then runs without fuzzy hits.
  std::shared_ptr<FuzzySearchProvider> provider;
  if (services.user_scope && services.product) {
    provider = services.product->fuzzy_search_provider(*services.user_scope);
  }
  // Without a key, the cache is neither read here nor written below.
  const std::optional<std::string> key =
      transcripts_search_cache_key(services.user_scope, args.workspace_id, args.project_id, query,
                                   args.limit, provider != nullptr);
  if (key) {
    // A hit returns before any request is made. The notice is added only to the returned text,
    // never to the stored one, so repeated hits do not pile up notices.
    if (std::optional<CachedReply> hit = local_result_cache_get(transcripts_search_cache(), *key)) {
      spdlog::debug("transcripts search cache hit: key={}", *key);
      return tool_result_from_text_and_json(std::string(TRANSCRIPTS_CACHED_NOTICE) + hit->text,
                                            hit->structured.take());
    }
  }

  auto reply = client::client_search_transcripts(services.client, query, args.limit,
                                                 args.workspace_id, args.project_id);
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json result = reply->take();
  // The merge cannot fail the search: when no usable fuzzy answer comes, the service's result
  // stands as it is.
  merge_fuzzy_transcript_hits(args.limit, query, result, provider, services.user_scope,
                              args.workspace_id, args.project_id);

  const std::uint64_t found = transcripts_result_count(result);
  std::size_t fuzzy = 0;
  // The merge writes hits only into an object, so for other replies the fuzzy count stays 0. With
  // 3 found and 2 fuzzy hits the text reads "Found 3 matching transcripts (+2 fuzzy hit(s))."
  if (result.is_object()) {
    auto hits = result.find("vexal_search_hits");
    if (hits != result.end() && hits->is_array()) fuzzy = hits->size();
  }
  std::string text = fuzzy > 0
                         ? fmt::format("Found {} matching transcripts (+{} fuzzy hit(s)).", found,
                                       fuzzy)
                         : fmt::format("Found {} matching transcripts.", found);
  // Must come before the return, which moves text and result away. The stored copy already
  // includes the merged fuzzy hits.
  if (key) store_transcripts_search_result(services.user_scope, *key, text, result);
  return tool_result_from_text_and_json(std::move(text), std::move(result));
}

Result<types::ToolResult, types::ClientError> run_memory_transcript_action(const MemoryCall& call) {
  const MemoryInput& input = call.input;
  // Handled first because it takes its own argument struct and needs none of the services built
  // below.
  if (call.action_key == "search_archive") {
    return memory_search_archive_action(
        ArchiveSearchArgs{call.effective_workspace, call.effective_project, input.query,
                          input.scope, input.limit},
        call.acceleration, call.product);
  }
  // The callback keeps a raw pointer. That holds because services is local and call, which owns
  // the handle, outlives it. With no session manager the callback does nothing.
  const session::SessionManager* sessions = call.sessions.get();
  TranscriptServices services{call.client, call.product, call.acceleration,
                              user_scope_key_or_default(), [sessions] {
                                if (sessions != nullptr) acknowledge_memory_read(*sessions);
                              }};
  TranscriptArgs args;
  // Workspace and project come from the call's effective scope, not from the raw input; the
  // remaining fields are copied as sent.
  args.workspace_id = call.effective_workspace;
  args.project_id = call.effective_project;
  args.transcript_id = input.transcript_id;
  args.query = input.query;
  args.scope = input.scope;
  args.session_id = input.session_id;
  args.client_name = input.client_name;
  args.started_after = input.started_after;
  args.started_before = input.started_before;
  args.limit = input.limit;
  if (call.action_key == "list_transcripts") return memory_list_transcripts_action(services, args);
  if (call.action_key == "get_transcript") return memory_get_transcript_action(services, args);
  if (call.action_key == "delete_transcript") {
    return memory_delete_transcript_action(services, args);
  }
  if (call.action_key == "search_transcripts") {
    return memory_search_transcripts_action(services, args);
  }
  // The comparisons use action_key, but the message quotes the action as the caller sent it.
  return qx::err(transcript_validation(unknown_memory_action_message(input.action)));
}

}  // namespace qx::tools
