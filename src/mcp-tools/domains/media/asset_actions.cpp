// The actions on one indexed asset: its processing status, a clip of a
// time range, its deletion.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/media.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/media/call.hpp"
#include "mcp-tools/domains/media/normalize.hpp"
#include "mcp-tools/domains/media/render.hpp"

namespace qx::tools {
namespace {

// The hint starts with a space and ends the sentence, because run_media_status appends it straight
// after the status word: "indexed" gives "Media status: indexed (ready for
// media(action="search")).". The match is exact and case-sensitive, and a status outside these
// four, "unknown" included, adds nothing.
std::string_view media_status_hint(std::string_view status) {
  if (status == "pending" || status == "processing" || status == "uploaded") {
    return " (still indexing; continue polling status, or use media(action=\"list\") to view "
           "recent uploads).";
  }
  if (status == "indexed") return " (ready for media(action=\"search\")).";
  return {};
}

}  // namespace

ToolOutcome run_media_status(const MediaCall& call) {
  auto content_id = parse_media_content_id(call.input.content_id);
  if (!content_id) return err(std::move(content_id).error());
  auto reply =
      client::get_media_content(call.handles.client, call.scope.workspace_id, *content_id);
  if (!reply) return err(std::move(reply).error());
  nlohmann::json record = reply->take();

  // The reply's shape is not taken for granted: a record that is no object, lacks "status" or
  // holds a non-string there reads as "unknown" instead of throwing. is_object() is tested again
  // below because an end iterator alone would not tell these cases apart.
  const auto status_it = record.is_object() ? record.find("status") : record.end();
  const std::string status = record.is_object() && status_it != record.end() &&
                                     status_it->is_string()
                                 ? status_it->get<std::string>()
                                 : std::string("unknown");
  std::string text = "Media status: " + status;
  text += media_status_hint(status);
  if (auto summary = video_text_extraction_summary(record)) {
    text += " | video_text_extraction: " + *summary;
  }
  // A usable link is an extra. When none comes back the item is rendered without link and expiry,
  // and the call still succeeds.
  const auto use = resolve_media_use_url(record, call.scope.workspace_id, call.handles.client);
  text += '\n';
  text += render_media_item(1, record, use ? std::optional<std::string>(use->url) : std::nullopt,
                            use ? use->expires_in_seconds : std::nullopt);
  // The record is moved out only here, after the summary, the link and the rendered item have read
  // it.
  return tool_result_from_text_and_json(std::move(text), std::move(record));
}

ToolOutcome run_media_get_clip(const MediaCall& call) {
  auto content_id = parse_media_content_id(call.input.content_id);
  if (!content_id) return err(std::move(content_id).error());
  // Both ends are required and checked before the request, start first, so a call lacking both is
  // told about start.
  auto start = require_clip_start(call.input.start);
  if (!start) return err(std::move(start).error());
  auto end = require_clip_end(call.input.end);
  if (!end) return err(std::move(end).error());
  // A time that does not read is left out; the service decides then.
  const client::MediaClipQuery query{.start_time = client::parse_clip_time_seconds(*start),
                                     .end_time = client::parse_clip_time_seconds(*end),
                                     .format = call.input.output_format,
                                     .fps = call.input.fps};
  auto reply =
      client::get_media_clip(call.handles.client, call.scope.workspace_id, *content_id, query);
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json("Clip details retrieved.", reply->take());
}

// The id is parsed before anything is sent, so a malformed one deletes nothing. The reply text
// prints the parsed id, not the caller's spelling.
ToolOutcome run_media_delete(const MediaCall& call) {
  auto content_id = parse_media_content_id(call.input.content_id);
  if (!content_id) return err(std::move(content_id).error());
  auto reply =
      client::delete_media_content(call.handles.client, call.scope.workspace_id, *content_id);
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json("Media " + content_id->to_string() + " deleted.",
                                        reply->take());
}

}  // namespace qx::tools
