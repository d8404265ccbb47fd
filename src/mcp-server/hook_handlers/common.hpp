// Small helpers the hook handlers share: the folder a hook works in, what
// the service's replies name, the age label of a captured item, the request
// bodies several hooks send, an agent's text with its keys marked,
// transcript message text and git's pre-push lines.
#pragma once

#include <algorithm>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::types::json {
struct Record;
}

namespace qx::server::hooks {

// The member of installation.json that names the editors `uninstall` took
// our hooks out of, each kept until setup or update-hooks installs that
// editor's hooks again.
inline constexpr std::string_view kHooksUninstalledMember = "hooks_uninstalled";

// A hook run by an editor the user uninstalled us from, whatever entry or
// script of theirs still runs it, answers as having nothing to do, in that
// editor's dialect, and reads, writes and sends nothing else: the answer
// written (or the failed write), none where the hook runs on. The editor
// is told by its payload; a payload that names none is taken for any
// editor, so that it goes unanswered only once every one with hooks is
// uninstalled or was never set up. Git's hooks are the checkout's, not an
// editor's, and always run.
std::optional<Result<void, std::string>> answer_if_uninstalled(std::string_view hook_name);

// `cwd`, first of `workspace_roots`, first of `workspaceRoots`, the current
// folder, else the empty text.
std::string hook_working_folder(const nlohmann::json& payload);
// The members hook_working_folder reads, which a handler reading only some
// members of its payload keeps.
inline constexpr std::string_view kWorkingFolderKeys[] = {"cwd", "workspace_roots",
                                                          "workspaceRoots"};
constexpr bool keeps_working_folder_keys(std::span<const std::string_view> kept) {
  return std::ranges::all_of(kWorkingFolderKeys, [kept](std::string_view key) {
    return std::ranges::find(kept, key) != kept.end();
  });
}

// The id of the record a reply describes: `id`, or the `id` of its `data`,
// `task` or `plan` object.
std::optional<std::string> response_record_id(const nlohmann::json& reply);

// The first array among the reply itself, `items`, `data.items`, `data`
// and `tasks`.
std::vector<nlohmann::json> response_task_items(const nlohmann::json& reply);

// " (5m old)" from an item's `captured_at`; empty without a readable one.
std::string captured_age_suffix(const nlohmann::json& item);
std::string captured_age_suffix(const nlohmann::json& item, const types::Timestamp& now);

// A transcript archived by a hook; the scope is the configuration's, each
// id left out when not configured.
struct HookTranscriptBody {
  std::string session_id;
  types::JsonValue messages;  // the transcript's message objects as built
  std::string started_at;
  std::string source_type;
  std::string title;
  types::JsonValue metadata;  // each hook's own record
  std::vector<std::string> tags;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};
const types::json::Record& describe(const HookTranscriptBody*);

// What a hook asks the context service for; a member that is not known is
// left out.
struct HookContextBody {
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::string hook_type;
  std::optional<std::string> folder_path;
  std::string editor;
  std::optional<std::string> source;
  std::optional<std::string> agent_type;
};
const types::json::Record& describe(const HookContextBody*);

// `text` with each private key in it replaced by its mark, for a text the
// agent gave that a hook is about to cut to a preview, split into lines or
// write into another text: a fragment of a key is no key to the scan each
// request gets on its way out, so the key is judged while it is whole. A
// text without a key comes back as it was.
std::string private_keys_marked(std::string text);

// `value` written as JSON text (as types::json::dump writes it) to be
// nested in another string, with each private key in it marked, the text
// still JSON; the same bytes as the plain dump when it holds none.
std::string json_text_keys_marked(const nlohmann::json& value);

// The text of a transcript message's `content`: a string, the texts of an
// array's parts joined by line feeds, or an object's `text`.
std::optional<std::string> message_content_text(const nlohmann::json* content);

struct PrePushUpdates {
  std::vector<std::string> remote_refs;  // of the lines that do not delete
  std::optional<std::string> local_sha;  // of the first such line

  friend bool operator==(const PrePushUpdates&, const PrePushUpdates&) = default;
};
// Git's pre-push lines: local ref, local sha, remote ref, remote sha.
PrePushUpdates parse_pre_push_updates(std::string_view text);

}  // namespace qx::server::hooks
