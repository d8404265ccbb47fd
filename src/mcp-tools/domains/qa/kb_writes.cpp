// Creating and changing one knowledge-base item: the scope comes from the
// input alone, and the confirmation shows what the service stored.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/qa.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/qa/call.hpp"
#include "mcp-tools/domains/qa/checks.hpp"
#include "mcp-tools/domains/qa/records.hpp"
#include "mcp-tools/domains/qa/text.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Trimmed; none when absent or blank.
std::optional<std::string> kb_write_trimmed(const std::optional<std::string>& text) {
  // Must come before the dereference below, since absent and blank text both end as none but only
  // blank text can be trimmed.
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the caller's text, so a copy is made that can outlive it and be
  // moved into a request.
  return std::string(trimmed);
}

// Pairs the confirmation line with the whole item as JSON, so the caller has to build the line
// from the same item it passes.
types::ToolResult kb_write_result(std::string line, const QaKbItem& item) {
  nlohmann::json value;
  types::json::to_value(item, value);
  return tool_result_from_text_and_json(std::move(line), std::move(value));
}

}  // namespace

// Checks run in a fixed order (title, content, kind, workspace, project) and the first failure
// ends the call before anything is sent. With several bad members the agent therefore hears about
// one at a time.
ToolOutcome save_kb_item(const QaCall& call) {
  const QaInput& in = call.input;
  auto title = kb_write_trimmed(in.title);
  if (!title) return err(qa_validation("title is required for action=save_kb"));
  auto content = kb_write_trimmed(in.content);
  if (!content) return err(qa_validation("content is required for action=save_kb"));
  // A blank kind is reported as missing rather than as an invalid word. The two dereferences of
  // the kind further down rely on this check having passed.
  if (!kb_write_trimmed(in.kind)) return err(qa_validation("kind is required for action=save_kb"));
  auto kind = known_kb_kind(*in.kind);
  if (!kind) {
    // The message shows the word trimmed and lower-cased, so a kind given as " Memo " is reported
    // as "memo".
    return err(qa_validation(
        invalid_kb_kind_message(types::unicode_lowercase(types::trim_white_space(*in.kind)))));
  }
  auto workspace = parse_optional_uuid_arg(in.workspace_id, "workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  // Unlike the update, this goes through the helper that reads a blank project as none, so "  "
  // saves the item without a project.
  auto project = parse_optional_project_id(in.project_id);
  if (!project) return err(std::move(project).error());

  // Title, content and kind are moved into the request and are empty shells from here on; the
  // confirmation reads the returned item instead.
  const client::QaKbCreateRequest request{
      .title = std::move(*title),
      .content = std::move(*content),
      .kind = std::move(*kind),
      .workspace_id = *workspace,
      .project_id = *project,
      .tags = in.tags,
      .metadata = in.metadata,
  };
  auto item = client::qa_create_kb<QaKbItem>(call.client, request);
  if (!item) return err(std::move(item).error());
  std::string line = fmt::format("\u2713 {} saved \u00b7 id={} \u00b7 kind={} \u00b7 scope={}", item->kind,
                                 item->id.to_string(), item->kind,
                                 kb_scope_label(item->workspace_id, item->project_id));
  return kb_write_result(std::move(line), *item);
}

// Needs an id but no other member, and does not read workspace_id. The project goes through the
// general UUID check here, not through the project helper that saving uses.
ToolOutcome update_kb_item(const QaCall& call) {
  const QaInput& in = call.input;
  auto id = parse_required_uuid_arg(in.id, "id");
  if (!id) return err(std::move(id).error());
  auto project = parse_optional_uuid_arg(in.project_id, "project_id");
  if (!project) return err(std::move(project).error());
  if (auto refused = refuse_unknown_kb_kind(in.kind)) return err(std::move(*refused));

  // Only what the agent gave, each as given: an update may clear a title to
  // "" or send a kind with its blanks.
  const client::QaKbUpdateRequest request{
      .title = in.title,
      .content = in.content,
      .kind = in.kind,
      .tags = in.tags,
      .metadata = in.metadata,
      .project_id = *project,
  };
  // A failed request is passed on as it is, so no confirmation is written unless the service
  // returned an item.
  auto item = client::qa_update_kb<QaKbItem>(call.client, *id, request);
  if (!item) return err(std::move(item).error());
  // Kind and scope come from the reply, so they are present even when the agent changed only the
  // title.
  std::string line = fmt::format("\u2713 updated \u00b7 id={} \u00b7 kind={} \u00b7 scope={}", item->id.to_string(),
                                 item->kind, kb_scope_label(item->workspace_id, item->project_id));
  return kb_write_result(std::move(line), *item);
}

}  // namespace qx::tools
