/*
 * Works out which folder, workspace and project a tool call was about, and accepts the answer only
 * when the call, its response and the folder's binding file do not contradict each other.
 * capture_binding_from_tool_call settles the folder first, takes both ids from the binding file,
 * and uses ids found in the call or response solely to reject a mismatch. persist_hook_binding
 * takes such a binding, compares it with the hook configuration and with the project the service
 * returns, and records it last. The remaining public functions are tests of a call's name and
 * response, and the folder resolution that capturing relies on.
 */
#include "mcp-server/hook_handlers/binding_capture.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/binding_checks.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::Uuid;

// Order matters here, because first_present stops at the first key it finds. The id keys below are
// all read, so their order does not.
constexpr std::array<std::string_view, 3> kFolderKeys{"path", "folder_path", "folderPath"};
constexpr std::array<std::string_view, 4> kCallWorkspaceKeys{
    "workspace_id", "workspaceId", "resolved_workspace_id", "resolvedWorkspaceId"};
constexpr std::array<std::string_view, 4> kCallProjectKeys{
    "project_id", "projectId", "resolved_project_id", "resolvedProjectId"};

std::string lossy(const fs::path& path) { return types::utf8_lossy(path.string()); }

bool blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// The first of `keys` the object has, whatever its value.
const json* first_present(const json& value, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const json* member = types::json_member(value, key)) return member;
  }
  return nullptr;
}

// A number or object is no id. collect_scope_id treats that as malformed and rejects, while
// first_uuid_member passes over it and tries the other spelling.
std::optional<Uuid> uuid_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return session::parse_trimmed_uuid(value.get_ref<const std::string&>());
}

// The first of the two spellings of an id that holds one.
std::optional<Uuid> first_uuid_member(const client::CheckoutBindingFile& config,
                                      client::BindingMember first, client::BindingMember second) {
  for (client::BindingMember which : {first, second}) {
    if (const json* member = config.member(which)) {
      if (auto id = uuid_of(*member)) return id;
    }
  }
  return std::nullopt;
}

// Absent, one id, or invalid (a malformed value, or two that differ).
struct ScopeId {
  // Once set this stays set, and `id` may still hold an earlier good value, so it has to be tested
  // before `id` is used.
  bool invalid = false;
  std::optional<Uuid> id;
};

// Reads every spelling and then the nested object's "id", instead of stopping at the first, so
// that a disagreement shows. With workspace_id A and workspace.id B the result is invalid; with A
// in both places it is A.
ScopeId collect_scope_id(const json& value, std::span<const std::string_view> keys,
                         std::string_view nested) {
  ScopeId out;
  if (!value.is_object()) return out;
  const auto take = [&out](const json& member) {
    // An explicit null counts as absent, not as malformed.
    if (member.is_null()) return;
    const auto id = uuid_of(member);
    if (!id || (out.id && *out.id != *id)) {
      out.invalid = true;
      return;
    }
    out.id = id;
  };
  for (std::string_view key : keys) {
    if (const json* member = types::json_member(value, key)) take(*member);
  }
  if (const json* object = types::json_member(value, nested); object && object->is_object()) {
    if (const json* id = types::json_member(*object, "id")) take(*id);
  }
  return out;
}

std::optional<std::string> nested_scope_name(std::optional<std::string> candidate, const json& value,
                                             std::string_view nested) {
  if (candidate) return candidate;
  if (const json* object = types::json_member(value, nested); object && object->is_object()) {
    if (const std::string* name = types::json_string_member(*object, "name")) return *name;
  }
  return std::nullopt;
}

// The body's own name member (the first present of the two, when text),
// else the nested object's name, else the config's.
std::optional<std::string> display_name(const json& body, std::string_view snake,
                                        std::string_view camel, std::string_view nested,
                                        const std::optional<std::string>& configured) {
  std::optional<std::string> own;
  const std::array<std::string_view, 2> keys{snake, camel};
  if (const json* member = first_present(body, keys); member && member->is_string()) {
    own = member->get<std::string>();
  }
  // If the first name key present holds something other than text, the second spelling is not
  // tried: with workspace_name null and workspaceName "X", the search moves on to the nested
  // object and then to the configured name.
  auto found = nested_scope_name(std::move(own), body, nested);
  return found ? found : configured;
}

// A folder key of the value naming another folder than `folder`.
bool names_other_folder(const json& value, const std::string& folder, std::string_view cwd) {
  // Only the first folder key present is judged. A value without one, or with a blank or non-text
  // one, names no folder and so raises no objection.
  const json* member = first_present(value, kFolderKeys);
  if (member == nullptr || !member->is_string()) return false;
  const auto& text = member->get_ref<const std::string&>();
  if (blank(text)) return false;
  const auto named = resolve_binding_folder(text, cwd);
  // A named folder that cannot be resolved counts as a different one, which makes the caller drop
  // the binding.
  return !named || *named != folder;
}

std::optional<std::string> config_string(const client::CheckoutBindingFile& config,
                                         client::BindingMember which) {
  if (const std::string* text = config.string_member(which)) return *text;
  return std::nullopt;
}

}  // namespace

// Judges success by shape, since a response may be an object, a list or plain text. Null, numbers
// and booleans never count as success, nor does anything empty or blank.
bool tool_response_succeeded(const json& response) {
  if (response.is_object()) {
    if (response.empty()) return false;
    const json* flag = types::json_member(response, "isError");
    // The second spelling is consulted only when the first is absent, so isError false wins over
    // is_error true.
    if (flag == nullptr) flag = types::json_member(response, "is_error");
    if (flag != nullptr && flag->is_boolean() && flag->get<bool>()) return false;
    // The mere presence of an "error" key means failure, even when its value is null.
    return !response.contains("error");
  }
  if (response.is_array()) return !response.empty();
  if (response.is_string()) return !blank(response.get_ref<const std::string&>());
  return false;
}

bool is_binding_tool_call(std::string_view tool, std::string_view action) {
  // `init` qualifies whatever its action. launch_after_binding tests for the same two action
  // names, so a new indexing action has to be added in both places.
  return tool == "init" || (tool == "project" && (action == "ingest_local" || action == "index"));
}

std::optional<std::string> resolve_binding_folder(std::string_view candidate,
                                                  std::string_view cwd) {
  // A candidate without a leading slash is joined to the working folder: "src" with "/w" becomes
  // "/w/src".
  const fs::path path = candidate.starts_with('/')
                            ? fs::path(std::string(candidate))
                            : fs::path(std::string(cwd)) / std::string(candidate);
  const auto settle = [](const fs::path& folder) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    // When canonicalising fails the path is kept as it stands; capture_binding_from_tool_call
    // canonicalises again and gives up there if that fails too.
    return lossy(ec ? folder : canonical);
  };
  std::error_code ec;
  if (fs::is_directory(path, ec)) return settle(path);
  // The parent by components: trailing separators name no component.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // For a file "/w/a.txt/" the stripped text is "/w/a.txt" and its parent "/w"; with the slash
  // left on, parent_path would return the file itself. Only one level is climbed, so a path whose
  // parent is missing too resolves to nothing.
  const fs::path trimmed(text);
  if (!trimmed.has_relative_path()) return std::nullopt;
  const fs::path parent = trimmed.parent_path();
  if (parent.empty() || !fs::is_directory(parent, ec)) return std::nullopt;
  return settle(parent);
}

std::optional<ToolCallBinding> capture_binding_from_tool_call(const json& input,
                                                              const json& response,
                                                              std::string_view cwd) {
  // The working folder stands in when the call names no folder, or gives a blank or non-text one.
  std::string candidate(cwd);
  if (const json* member = first_present(input, kFolderKeys);
      member && member->is_string() && !blank(member->get_ref<const std::string&>())) {
    candidate = member->get<std::string>();
  }
  auto folder = resolve_binding_folder(candidate, cwd);
  if (!folder) return std::nullopt;

  // Points at the structured content when the response carries one, else at the response itself. A
  // null structuredContent leaves it at the response.
  const json* body = &response;
  if (response.is_object()) {
    const json* structured = types::json_member(response, "structuredContent");
    if (structured == nullptr) structured = types::json_member(response, "structured_content");
    if (structured != nullptr && !structured->is_null()) body = structured;
  }
  // Both levels are checked, because the outer response may name a folder that the structured
  // content does not mention, or the reverse.
  if (names_other_folder(response, *folder, cwd) || names_other_folder(*body, *folder, cwd)) {
    return std::nullopt;
  }

  std::error_code ec;
  // Unlike the resolution above, this insists on a canonical path. persist_hook_binding later
  // compares the folder as text with the configuration's checkout root, so two spellings of one
  // folder would not match.
  const fs::path root = fs::canonical(fs::path(*folder), ec);
  if (ec) return std::nullopt;
  ToolCallBinding binding;
  binding.folder = lossy(root);

  using client::BindingMember;
  const auto read = client::read_checkout_binding_file(client::checkout_binding_file_path(root),
                                                       {.links = client::BindingLinks::NotTheFile});
  if (!read) return std::nullopt;
  const client::CheckoutBindingFile& config = *read;
  const auto project_id =
      first_uuid_member(config, BindingMember::ProjectId, BindingMember::ProjectIdAlias);
  const auto workspace_id =
      first_uuid_member(config, BindingMember::WorkspaceId, BindingMember::WorkspaceIdAlias);
  if (!project_id || !workspace_id) return std::nullopt;
  // The workspace this check yields for the folder and project has to equal the one in the file;
  // no result at all is a mismatch as well, since workspace_id is known to be set.
  if (session::verify_checkout_local_binding(binding.folder, *project_id) != workspace_id) {
    return std::nullopt;
  }

  // Missing ids pass, as the binding file has already supplied both. One malformed or differing id
  // in the arguments, the structured content or the outer response drops the whole binding. When
  // there is no structured content, the response is simply read twice.
  for (const json* value : {&input, body, &response}) {
    const ScopeId workspace = collect_scope_id(*value, kCallWorkspaceKeys, "workspace");
    const ScopeId project = collect_scope_id(*value, kCallProjectKeys, "project");
    if (workspace.invalid || project.invalid) return std::nullopt;
    if ((workspace.id && *workspace.id != *workspace_id) ||
        (project.id && *project.id != *project_id)) {
      return std::nullopt;
    }
  }

  // Names are for display and cause no rejection. They come from the response body first, then
  // from the binding file; the call's arguments are not consulted.
  binding.workspace_name = display_name(*body, "workspace_name", "workspaceName", "workspace",
                                        config_string(config, BindingMember::WorkspaceName));
  binding.project_name = display_name(*body, "project_name", "projectName", "project",
                                      config_string(config, BindingMember::ProjectName));
  binding.workspace_id = *workspace_id;
  binding.project_id = *project_id;
  return binding;
}

HookFlow persist_hook_binding(const ToolCallBinding& binding, std::string_view cwd) {
  const auto config = load_hook_config(fs::path(binding.folder), fs::path(std::string(cwd)));
  // The client below is built from this configuration, so it must describe the same checkout,
  // project and workspace as the binding. Otherwise the project would be looked up with settings
  // that belong elsewhere.
  if (!config || config->checkout_root != binding.folder ||
      config->project_id != binding.project_id || config->workspace_id != binding.workspace_id) {
    return HookFlow::Finished;
  }
  auto client = client_from_hook_config(*config);
  if (!client) return HookFlow::Finished;
  // Local files can only claim that the project exists; this asks the service. An error of
  // whatever kind ends the hook with a warning and nothing recorded.
  const auto project = client::get_project(*client, binding.project_id);
  if (!project) {
    spdlog::warn(
        "hook ingest skipped because project validation failed project_id={} workspace_id={} "
        "error={}",
        binding.project_id.to_string(), binding.workspace_id.to_string(), types::to_string(project.error()));
    return HookFlow::Finished;
  }
  // The project may exist but belong to another workspace. The configuration's workspace already
  // equals the binding's here, so this compares the service's answer with both.
  if (project->workspace_id != config->workspace_id) return HookFlow::Finished;
  // Recording comes last, so each earlier return leaves the session's state untouched by this
  // function.
  session::record_hook_binding(binding);
  return HookFlow::Continue;
}

}  // namespace qx::server::hooks
