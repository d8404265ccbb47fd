/*
 * Carries out the import, export and share actions of the skill tool. Each action checks its
 * input, resolves the ids it needs, sends its request through the client and turns the reply into
 * text; a failed step returns its error at once, so the request is not sent after a refusal.
 * Import has an extra stage first, where a named file is read under size, type and encoding
 * checks. A missing or oddly typed reply field changes the wording or a count, but does not turn
 * success into failure.
 */
#include "mcp-tools/domains/skill/transfer.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/request_shapes.hpp"
#include "mcp-client/calls/skills.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

types::ClientError skill_import_failure(const std::string& detail) {
  return skill_refusal("Failed to read file: " + detail);
}

std::uint64_t skill_transfer_count(const json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto n = it->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

SkillChecked<std::string> read_skill_import_file(const std::string& path,
                                                 const std::optional<std::string>& not_read,
                                                 const types::UploadPlaces& places) {
  const std::string quoted = "refusing '" + path + "' because ";
  if (not_read) return err(skill_import_failure(quoted + *not_read + "; pass content instead"));
  const auto too_large = [&](std::uint64_t n) {
    return skill_import_failure(quoted + "it is " + std::to_string(n) + " bytes, over the " +
                                std::to_string(SKILL_IMPORT_FILE_LIMIT) + "-byte import limit");
  };
  // Refused alike whether the open or the read found it; a file that grew
  // past the limit while read is known only by the byte past it.
  const auto refused = [&](const types::GuardedReadError& e) {
    if (e.failure == types::GuardedFailure::NotRegular) {
      return skill_import_failure(quoted + "it is not a regular file");
    }
    // With the limit at 2097152 bytes this reports 2097153, the smallest size known to be over it.
    if (e.failure == types::GuardedFailure::TooLarge) return too_large(SKILL_IMPORT_FILE_LIMIT + 1);
    if (types::is_upload_refusal(e.failure)) {
      return skill_import_failure(quoted + types::describe(e, SKILL_IMPORT_FILE_LIMIT));
    }
    // What remains is neither a wrong file type, nor a size, nor an upload rule, so the message
    // drops the "refusing" prefix and prefers the underlying error's own words when there are any.
    return skill_import_failure(e.source ? e.source.message()
                                         : types::describe(e, SKILL_IMPORT_FILE_LIMIT));
  };
  // Opened without blocking and checked on the open descriptor, so a FIFO or
  // a device in the file's place cannot hold the call or feed it forever;
  // the text goes to the service, so the upload rules hold as for media.
  auto file =
      types::open_guarded(path, {.limit = types::kNoSizeCap, .for_upload = true, .places = places});
  if (!file) return err(refused(file.error()));
  const auto size = static_cast<std::uint64_t>(file->status().st_size);
  // The open sets no size cap so that this check can name the file's real size. Exactly 2097152
  // bytes still passes. The read below carries the limit again, because the file can grow after
  // this status was taken.
  if (size > SKILL_IMPORT_FILE_LIMIT) return err(too_large(size));
  auto bytes = file->read_all(SKILL_IMPORT_FILE_LIMIT);
  if (!bytes) return err(refused(bytes.error()));
  // Judged on the complete bytes, since a partial read could split a character. Text that is not
  // UTF-8 could not go into a JSON body: by default the library's dump throws on it.
  if (!types::valid_utf8(*bytes)) {
    return err(skill_import_failure("stream did not contain valid UTF-8"));
  }
  return std::move(bytes).value();
}

namespace {

// A text of the caller's with its private keys marked: judged once here, as
// the text it is, and not again escaped in the body that carries it.
std::optional<std::string> keys_marked(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (auto marked = types::without_private_keys(*text)) return marked;
  return text;
}

}  // namespace

// When both file_path and content are given the file wins and content is not looked at. With
// neither, the call is refused before a workspace is resolved.
ToolOutcome skill_import_action(const SkillCall& call, const SkillInput& input) {
  client::SkillImportRequestBody request;
  if (input.file_path) {
    const auto not_read = named_file_refusal_reason(call.handles.client.config().gateway_mode);
    // Skills are brought in from other tools, so their rules files and
    // folders count beside the project.
    types::UploadPlaces places{.project_root = std::nullopt,
                               .editors = types::editor_places(),
                               .editor_rules = true,
                               .anywhere = false};
    // Without a session manager the project root stays unset, and the file is judged by the editor
    // places and rules alone.
    if (call.handles.sessions)
      places.project_root = call.handles.sessions->snapshot_state().folder_path;
    auto text = read_skill_import_file(*input.file_path, not_read, places);
    if (!text) return err(std::move(text).error());
    request.content = std::move(text).value();
  } else if (input.content) {
    // The dereference holds because content is set in this branch, and keys_marked returns an
    // empty optional only when it is given one.
    request.content = *keys_marked(input.content);
  } else {
    return err(skill_refusal("Either 'content' or 'file_path' is required for import"));
  }
  request.format = keys_marked(input.format);
  request.source_tool = keys_marked(input.source_tool);
  // An explicit source_file wins; otherwise the imported path is recorded as the source. With
  // inline content and neither of them given, the field stays unset.
  request.source_file = keys_marked(input.source_file ? input.source_file : input.file_path);
  request.scope = keys_marked(input.scope);
  request.workspace_id = resolve_skill_workspace(call, input.workspace_id);
  // The last argument tells the client whether the content came from a file or from the caller's
  // own text.
  auto reply = client::import_skills(
      call.handles.client,
      client::skill_import_body(std::move(request), call.handles.client.effective_config()),
      input.file_path.has_value());
  if (!reply) return err(std::move(reply).error());
  return skill_text_result("Import complete: " +
                             std::to_string(skill_transfer_count(reply->get(), "imported")) +
                             " imported, " +
                             std::to_string(skill_transfer_count(reply->get(), "skipped")) +
                             " skipped (duplicates).");
}

ToolOutcome skill_export_action(const SkillCall& call, const SkillInput& input) {
  client::SkillExportBody body{.skill_ids = std::nullopt,
                               .format = input.format,
                               .scope = input.scope,
                               .workspace_id = resolve_skill_workspace(call, input.workspace_id)};
  // Without a list in the input skill_ids stays unset, while a given list is set even if it ends
  // up empty, so the body keeps the two cases apart.
  if (input.skill_ids.items) {
    // Entries that are no UUID are dropped without a word.
    auto& ids = body.skill_ids.emplace();
    for (const std::string& text : *input.skill_ids.items) {
      if (auto id = types::Uuid::parse(text)) ids.push_back(id->to_string());
    }
  }
  // The configured default is consulted only when nothing was resolved above, so it cannot
  // override a workspace already found.
  if (!body.workspace_id) {
    body.workspace_id =
        types::Uuid::parse_optional(call.handles.client.effective_config().default_workspace_id);
  }
  auto reply = client::export_skills(call.handles.client, body);
  if (!reply) return err(std::move(reply).error());
  const json& value = reply->get();
  // A string under "content" is returned as it stands, so exported text is not quoted or escaped.
  // Any other reply is shown whole, as JSON indented by two spaces.
  if (value.is_object()) {
    if (const auto it = value.find("content"); it != value.end() && it->is_string()) {
      return skill_text_result(it->get<std::string>());
    }
  }
  return skill_text_result(value.dump(2));
}

ToolOutcome skill_share_action(const SkillCall& call, const SkillInput& input) {
  auto id = resolve_skill_id(call, input, "share");
  if (!id) return err(std::move(id).error());
  if (!input.scope) return err(skill_refusal("'scope' is required for share"));
  // Normalised before the comparisons, so " Team " counts as "team", and the normalised word is
  // also what gets sent.
  const std::string scope = types::ascii_lowercase(types::trim_white_space(*input.scope));
  if (scope == "team") {
    // A precondition only: the workspace is not sent.
    if (!resolve_skill_workspace(call, input.workspace_id)) {
      return err(skill_refusal(
          "scope='team' requires an active workspace. Run init(folder_path=\"...\") or pass "
          "workspace_id."));
    }
  } else if (scope != "public") {
    return err(skill_refusal(
        "share only accepts scope='team' or scope='public'. Use update(action='update') for "
        "personal/draft scope changes."));
  }
  auto reply = client::share_skill(call.handles.client, *id, scope);
  if (!reply) return err(std::move(reply).error());
  // Starts as the scope that was sent and gives way to the one in the reply, so the message
  // follows the service where it reports a scope.
  std::string shown = scope;
  const json& value = reply->get();
  if (value.is_object()) {
    if (const auto it = value.find("scope"); it != value.end() && it->is_string()) {
      shown = it->get<std::string>();
    }
  }
  return skill_text_result("Skill " + id->to_string() + " shared with scope=" + shown + ".");
}

}  // namespace qx::tools
