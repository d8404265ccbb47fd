#include "mcp-tools/domains/media/index.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/media/asset_guards.hpp"
#include "mcp-tools/domains/media/normalize.hpp"
#include "mcp-tools/domains/media/render.hpp"
#include "mcp-tools/domains/media/upload.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kMediaBroadIngestVariable = "QUORVELANTRIX_ALLOW_BROAD_INGEST";

// The file's canonical form, found once for the checks here that both ask
// it; none where it has none. The upload resolves the file again as it
// opens it and judges that place by the same rules, so a link changed in
// between is judged there.
std::optional<std::filesystem::path> canonical_of(const std::string& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The reason a file that passed the size checks must still stay local.
std::optional<std::string> media_secret_reason(
    const std::string& path, const std::optional<std::filesystem::path>& canonical) {
  const std::filesystem::path given(path);
  auto sensitive = types::sensitive_folder_in(given);
  if (!sensitive && canonical) sensitive = types::sensitive_folder_in(*canonical);
  if (sensitive) return "it lives inside a sensitive directory (" + *sensitive + ")";
  const std::string name = given.filename().string();
  if (!name.empty() && types::valid_utf8(name) && client::is_excluded_file_name(name, true)) {
    return "'" + name + "' matches the blocked-file filter (secrets, keys, archives, and binaries are never uploaded)";
  }
  return std::nullopt;
}

// Passed without `broad`, the bound folder `root` was found not too broad
// by `known`.
Result<void, types::ClientError> check_local_media_file(const MediaCall& call,
                                                        const std::string& path, bool broad,
                                                        const std::optional<std::string>& root,
                                                        const types::KnownPlaces& known) {
  const std::string quoted = "'" + path + "'";
  if (const auto not_read = named_file_refusal_reason(call.handles.client.config().gateway_mode)) {
    // The caller's session root is the caller's own word here, so no
    // containment could protect this machine's files.
    return err(media_refusal("media(action=\"index\") refuses " + quoted + " because " + *not_read +
                             ". Pass external_url instead."));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const std::error_code ec(errno, std::generic_category());
    return err(media_refusal("media(action=\"index\") cannot access file_path " + quoted + ": " + ec.message()));
  }
  if (!S_ISREG(st.st_mode)) {
    return err(media_refusal(
        "media(action=\"index\") requires file_path to be a regular file, not a directory or special file: " + quoted + "."));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > MEDIA_ASSET_BYTE_LIMIT) {
    return err(media_refusal("media(action=\"index\") refuses " + quoted + ": " + std::to_string(size) +
                             " bytes exceeds the " + std::to_string(MEDIA_ASSET_BYTE_LIMIT) +
                             "-byte single-asset limit."));
  }
  const std::optional<std::filesystem::path> canonical = canonical_of(path);
  if (auto reason = media_secret_reason(path, canonical)) {
    return err(media_refusal("media(action=\"index\") refuses " + quoted + " because " + *reason +
                             ". Secrets and credentials are never uploaded."));
  }
  if (broad) return {};
  const std::string opt_in = "(pass allow_broad=true or set " + std::string(kMediaBroadIngestVariable) + "=1).";
  if (!root || root->empty()) {
    return err(media_refusal("media(action=\"index\") refuses " + quoted +
                             " because there is no active project root to contain it. Initialize a project "
                             "first, or opt in explicitly " + opt_in));
  }
  // The one judgement of an indexing root: a bound folder such as the home
  // folder or "/" holds no project to read from.
  if (const auto wide = types::broad_project_root(*root, known)) {
    // Where no folder below the bound one would do, only the opt-in helps.
    const std::string bind =
        wide->refuses_below
            ? "Opt in "
            : "Bind the project itself with init(folder_path=\"<the project's folder>\"), or opt in ";
    return err(media_refusal("media(action=\"index\") refuses " + quoted +
                             " because the folder bound to this session, '" + *root +
                             "', is too broad to read files from (" +
                             types::describe_broad_root_reason(*wide) + "). " + bind +
                             "explicitly " + opt_in));
  }
  if (!canonical_path_is_within_root(canonical, *root)) {
    return err(media_refusal("media(action=\"index\") refuses " + quoted + " because it is outside the active project root '" +
                             *root + "'. Move the asset into the project, or opt in explicitly " + opt_in));
  }
  return {};
}

std::string media_reply_text(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return "unknown";
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string("unknown");
}

}  // namespace

ToolOutcome index_media_action(const MediaCall& call) {
  const MediaInput& input = call.input;
  if (!input.file_path && !input.external_url) {
    return err(media_refusal("Either file_path or external_url is required for index"));
  }
  const bool broad = input.allow_broad.value_or(false) || client::broad_ingest_allowed();
  // One look at the known places serves the bound folder's check here and
  // the upload's judging of the file's place: each look stats some hundred
  // folders, which a call paid three times.
  std::shared_ptr<const types::KnownPlaces> known;
  // One bound folder for the checks here and the upload's.
  std::optional<std::string> root;
  if (call.handles.sessions) root = call.handles.sessions->snapshot_state().folder_path;
  if (input.file_path) {
    known = std::make_shared<const types::KnownPlaces>(types::KnownPlaces::look_up());
    if (auto checked = check_local_media_file(call, *input.file_path, broad, root, *known);
        !checked) {
      return err(std::move(checked).error());
    }
  }
  // Checked even when the local file is what goes up, so a bad address is
  // never passed over in silence.
  if (input.external_url) {
    if (auto checked = validate_media_external_url(*input.external_url); !checked) {
      return err(std::move(checked).error());
    }
  }
  // The upload opens the file under the same rules, so a file changed
  // since these checks is judged again as it is read.
  MediaUploadOptions upload;
  upload.places.editors = types::editor_places();
  upload.places.anywhere = broad;
  upload.places.known = std::move(known);
  if (root) upload.places.project_root = *root;
  // The check above found the bound folder not too broad by the same known
  // places, which the upload's judging of the file's place need not find
  // again (a walk of its folders, and a listing of the bound one).
  upload.places.root_judged = input.file_path.has_value() && !broad;
  auto reply = upload_media(call.handles.client,
                            MediaIndexRequest{.file_path = input.file_path,
                                              .external_url = input.external_url,
                                              .content_type = call.content_type,
                                              .tags = input.tags,
                                              .workspace_id = call.scope.workspace_id,
                                              .project_id = call.scope.project_id},
                            upload);
  if (!reply) return err(std::move(reply).error());
  nlohmann::json value = reply->take();
  const bool has_content_id = value.is_object() && value.contains("content_id");
  const std::string content_id = media_reply_text(value, has_content_id ? "content_id" : "id");
  const std::string status = media_reply_text(value, "status");
  std::string text = "Media indexed with content_id: " + content_id + " (status: " + status +
                     "). Next: call media(action=\"status\", content_id=\"" + content_id +
                     "\") until indexed, then media(action=\"search\", query=\"...\") or media(action=\"list\").";
  if (auto summary = video_text_extraction_summary(value)) text += " | video_text_extraction: " + *summary;
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools
