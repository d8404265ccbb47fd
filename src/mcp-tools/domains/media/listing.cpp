// The list and search actions: the project scope first and, when it finds
// nothing and no project was named, the session's related projects one at
// a time until one has results.
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/media.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/media/call.hpp"
#include "mcp-tools/domains/media/render.hpp"
#include "mcp-tools/domains/memory/input.hpp"
#include "mcp-tools/domains/scope/request_log.hpp"

namespace qx::tools {
namespace {

// The parts in which listing and searching differ; the flow itself is shared by run_media_listing.
// `tool` and `route` go to the logs, the rest into the reply text.
struct MediaListingKind {
  std::string_view tool;
  std::string_view route;
  std::string_view noun;
  std::string_view found;       // "Found {} {}." words after the count
  std::string_view widened;     // the note's words before the project id
  std::string_view empty_hint;  // after the zero-count sentence
};

constexpr MediaListingKind kMediaListKind{
    "media.list",
    "workspaces/content",
    "media asset(s)",
    "media assets",
    "Project-first scope returned no assets; auto-expanded to related project `",
    " No media assets are currently visible in this scope. If upload was recent, re-check with "
    "media(action=\"status\", content_id=\"...\") once indexing completes."};

constexpr MediaListingKind kMediaSearchKind{
    "media.search",
    "workspaces/content/search",
    "media result(s)",
    "media results",
    "Project-first scope returned no media hits; auto-expanded to related project `",
    " No indexed media matched yet. If this was recently uploaded, call media(action=\"list\") "
    "and media(action=\"status\", content_id=\"...\") while indexing completes."};

// A reply that is no array counts as zero, so an unexpected shape takes the same path as an empty
// result: widening first, then the empty hint.
std::size_t media_listing_count(const nlohmann::json& items) {
  return items.is_array() ? items.size() : 0;
}

std::string media_listing_id_text(const std::optional<types::Uuid>& id) {
  return id ? id->to_string() : std::string("none");
}

// `search_text` none: the listing; else the search with that query.
ToolOutcome run_media_listing(const MediaCall& call, const MediaListingKind& kind,
                              const std::optional<std::string>& search_text) {
  // Kept mutable because widening reuses it: only `project_id` is replaced there, so content
  // types, workspace and limit stay the same for related projects.
  client::WorkspaceContentQuery query{.content_types = call.content_types,
                                      .workspace_id = call.scope.workspace_id,
                                      .project_id = call.scope.project_id,
                                      .limit = call.input.limit};
  const auto fetch = [&](const client::WorkspaceContentQuery& q) {
    return search_text ? client::search_workspace_content(call.handles.client, *search_text, q)
                       : client::list_workspace_content(call.handles.client, q);
  };

  // Logged once, before the first request; the related-project attempts below write no events of
  // their own.
  log_mcp_request_event(kind.tool, kind.route, call.scope.workspace_id, call.scope.project_id,
                        search_text.value_or(""));
  auto first = fetch(query);
  if (!first) return err(std::move(first).error());
  nlohmann::json items = extract_media_items(first->take());
  // The count logged is that of the project scope, taken before widening. A log line with 0 can
  // therefore belong to a reply that lists assets.
  log_mcp_response_event(kind.tool, true, std::nullopt, media_listing_count(items));

  std::optional<std::string> note;
  // A project the caller named is a deliberate choice, so an empty result there is reported as it
  // is and not replaced by another project's assets.
  if (media_listing_count(items) == 0 && !call.has_explicit_project) {
    for (const types::Uuid& related : call.related_project_ids) {
      // The scope's own project was just asked and gave nothing; skipping it saves a repeated
      // request.
      if (call.scope.project_id && related == *call.scope.project_id) continue;
      query.project_id = related;
      auto attempt = fetch(query);
      // A failed related request fails the whole call, although the first request had succeeded
      // with zero records.
      if (!attempt) return err(std::move(attempt).error());
      nlohmann::json widened = extract_media_items(attempt->take());
      if (media_listing_count(widened) == 0) continue;
      items = std::move(widened);
      // `kind.widened` ends with an opening backtick, and this closes it around the id. Changing
      // one side needs the same change on the other.
      note = std::string(kind.widened) + related.to_string() + "`.";
      break;
    }
  }

  // Counted again because widening may have replaced `items`.
  const std::size_t count = media_listing_count(items);
  // The level is tested first because the arguments, including the full JSON dump, would be built
  // before spdlog could drop the message. A count of 0 here means no related project helped
  // either, so `items` is still the first reply.
  if (!search_text && count == 0 && spdlog::should_log(spdlog::level::debug)) {
    spdlog::debug("[media.list] workspace_id={} project_id={} returned 0 assets. Response "
                  "payload: {}",
                  media_listing_id_text(call.scope.workspace_id),
                  media_listing_id_text(call.scope.project_id),
                  json_text_or_serialize_error(items));
  }

  std::string text = "Found " + std::to_string(count) + " " + std::string(kind.found) + ".";
  if (count > 0) {
    const std::string listed =
        render_media_list(kind.noun, items, call.scope.workspace_id, call.handles.client);
    // Records alone give "Found 2 media assets." and then the numbered list on the next line.
    if (!listed.empty()) text += "\n" + listed;
  } else {
    text += kind.empty_hint;
  }
  // The note comes first so that the reader knows the assets are from another project before
  // reading them.
  if (note) text = *note + "\n" + text;
  // The text must be finished before `items` is moved. The JSON part carries all the records,
  // while the rendered list stops at its own limit.
  return tool_result_from_text_and_json(std::move(text), std::move(items));
}

}  // namespace

ToolOutcome run_media_list(const MediaCall& call) {
  return run_media_listing(call, kMediaListKind, std::nullopt);
}

ToolOutcome run_media_search(const MediaCall& call) {
  // Checked before anything is logged or requested, so a refused query costs no network call.
  auto query = require_query_for_search(call.input.query);
  if (!query) return err(std::move(query).error());
  return run_media_listing(call, kMediaSearchKind, *query);
}

}  // namespace qx::tools
