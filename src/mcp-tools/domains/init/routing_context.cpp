/*
 * Turns a routing verdict into the text that asks the agent to confirm its project, and remembers
 * which text was last given for each scope. A verdict passes through a filter that may silence it,
 * then through the choice of an action sentence, and is written in a one-line or a multi-line
 * form. Init's entry point decodes the verdict from the reply, renders it and records the result
 * under a key made from user, workspace, project and folder. The memory is shared by the whole
 * process and guarded by its own mutex, while the rendering functions keep no state.
 */
#include "mcp-tools/domains/init/routing_context.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/init/init_matching.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using nlohmann::json;

namespace {

constexpr std::string_view kDefaultRoutingAction =
    "Confirm the project scope before project-scoped search or writes.";

// An absent text becomes an empty string, which equals none of the statuses compared below.
std::string routing_lowered(const std::optional<std::string>& text) {
  return text ? types::ascii_lowercase(types::trim_white_space(*text)) : std::string();
}

// The comparison is exact apart from surrounding white space: unlike the status, the reason is not
// lowercased first.
bool reason_names_other_project(const std::optional<std::string>& reason) {
  if (!reason) return false;
  const std::string_view trimmed = types::trim_white_space(*reason);
  return trimmed == "folder_bound_to_different_project" ||
         trimmed == "folder_is_registered_root_of_different_project";
}

std::string routing_action(const client::ProjectRoutingContext& r, const std::string& status) {
  std::string action =
      r.suggested_action ? *r.suggested_action : std::string(kDefaultRoutingAction);
  // A suggestion to switch is turned round when the verdict is only uncertain or ambiguous, a
  // current project is known and no switch was signalled; otherwise the agent would be told to
  // leave its project on weak grounds. With status "ambiguous" and the suggestion "Switch project
  // scope to X", the action becomes "Keep current project scope ...". With "switch_suggested" the
  // suggestion passes through unchanged.
  if (r.current_project_id && !r.project_switch_signal &&
      (status == "uncertain" || status == "ambiguous") && r.suggested_action &&
      routing_lowered(r.suggested_action).starts_with("switch project scope")) {
    const std::string id = r.current_project_id->to_string();
    // The id is part of the label in both cases, because a blank name would leave the agent
    // nothing to pass on.
    const std::string label =
        r.current_project_name && !types::trim_white_space(*r.current_project_name).empty()
            ? *r.current_project_name + " (" + id + ")"
            : id;
    action = "Keep current project scope " + label +
             " unless the user explicitly switches projects; pass the target project_id "
             "explicitly if switching.";
  }
  return action;
}

std::uint64_t notice_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (const char c : text) {
    // The cast matters where char is signed: a byte above 0x7F would be sign-extended and flip the
    // upper bits of the hash as well.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

std::optional<std::string> project_scope_confirmation(
    const std::optional<client::ProjectRoutingContext>& routing, bool concise,
    bool scope_settled) {
  if (!routing || !routing_needs_confirmation(*routing)) return std::nullopt;
  const client::ProjectRoutingContext& r = *routing;
  const std::string status = routing_lowered(r.status);
  // A settled scope silences just the three soft statuses, and only with a current project, no
  // switch signal and a reason that does not place the folder in another project. Failing one of
  // these conditions, the confirmation is still shown.
  if (scope_settled && r.current_project_id && !r.project_switch_signal && r.status &&
      (status == "uncertain" || status == "ambiguous" || status == "switch_suggested") &&
      !reason_names_other_project(r.reason)) {
    return std::nullopt;
  }
  const std::string action = routing_action(r, status);
  // The status is printed as received; the lowercased copy serves comparisons only.
  const std::string shown_status = r.status ? *r.status : std::string("unresolved");
  const std::string reason = r.reason.value_or("");
  const auto ranked = rank_routing_candidates(r);

  std::string out;
  if (concise) {
    out = "[PROJECT_ROUTING] status=" + shown_status;
    if (!reason.empty()) out += " reason=" + collapse_whitespace_and_cut(reason, 160);
    if (r.current_project_name) {
      out += " current_project=" + collapse_whitespace_and_cut(*r.current_project_name, 80);
    }
    if (r.current_project_id) out += " current_project_id=" + r.current_project_id->to_string();
    if (r.folder_path) out += " folder=" + collapse_whitespace_and_cut(*r.folder_path, 120);
    out += " action=" + collapse_whitespace_and_cut(action, 180);
    if (!ranked.empty()) {
      out += " candidates=";
      for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
        if (i > 0) out += " | ";
        out += format_routing_candidate(*ranked[i], true);
      }
    }
    return out;
  }
  out = "\U0001F9ED [PROJECT_ROUTING] Project scope needs confirmation\n";
  out += "Status: " + shown_status + "\n";
  if (!reason.empty()) out += "Reason: " + collapse_whitespace_and_cut(reason, 500) + "\n";
  if (r.current_project_name) out += "Current project: " + *r.current_project_name + "\n";
  if (r.current_project_id) out += "Current project_id: " + r.current_project_id->to_string() + "\n";
  if (r.folder_path) out += "Folder: " + *r.folder_path + "\n";
  out += "Action: " + collapse_whitespace_and_cut(action, 500) + "\n";
  if (!ranked.empty()) {
    out += "Candidates:\n";
    for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) {
      out += std::to_string(i + 1) + ". " + format_routing_candidate(*ranked[i], false) + "\n";
    }
  }
  out +=
      "Before project-scoped memory, session, skill, index, or search calls, pass the selected "
      "workspace_id/project_id or rerun init/context with the correct folder_path.";
  return out;
}

std::string routing_notice_key(const std::optional<types::Uuid>& workspace,
                               const std::optional<types::Uuid>& project,
                               const std::optional<std::string>& folder) {
  const std::optional<std::string> scope = client::request_user_scope_key();
  if (!scope || scope->empty()) return "unscoped:" + types::Uuid::new_v4().to_string();
  json key = json::array();
  key.push_back(*scope);
  // Absent ids are stored as null to keep each value in its place, so a workspace without a
  // project cannot give the same key as a project without a workspace.
  key.push_back(workspace ? json(workspace->to_string()) : json());
  key.push_back(project ? json(project->to_string()) : json());
  key.push_back(folder ? json(*folder) : json());
  return types::json::dump(key);
}

bool RoutingNoticeMemory::remember(const std::string& key, std::string_view notice, bool force) {
  const std::uint64_t hash = notice_hash(notice);
  std::lock_guard lock(mu_);
  // The size is tested before the insert, so the map can reach 257 entries. The next call then
  // empties it, and its key counts as new even if it was known a moment earlier.
  if (hashes_.size() > kMaxKeys) hashes_.clear();
  auto [it, inserted] = hashes_.try_emplace(key, hash);
  if (inserted) return true;
  const bool changed = it->second != hash;
  // The newest hash replaces the old one even when forced, so texts A, B, A under one key are each
  // reported as changed.
  it->second = hash;
  return force || changed;
}

std::size_t RoutingNoticeMemory::size() const {
  std::lock_guard lock(mu_);
  return hashes_.size();
}

RoutingNoticeMemory& routing_notice_memory() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive at once.
  static RoutingNoticeMemory memory;
  return memory;
}

bool remember_routing_notice(const std::string& key, std::string_view notice, bool force) {
  return routing_notice_memory().remember(key, notice, force);
}

std::optional<std::string> init_scope_confirmation(const json& reply, bool concise,
                                                   std::string_view scope_source,
                                                   const std::optional<types::Uuid>& workspace,
                                                   const std::optional<types::Uuid>& project,
                                                   const std::optional<std::string>& folder) {
  const json* member = types::json_member(reply, "project_routing");
  if (member == nullptr) return std::nullopt;
  auto decoded = types::json::from_value<client::ProjectRoutingContext>(json(*member));
  if (!decoded) return std::nullopt;
  // The result is ignored because a forced call returns true in any case. The call is made for its
  // record: a later unforced call with the same key and text then gets false.
  auto text = project_scope_confirmation(std::move(decoded).value(), concise,
                                         scope_source != "unresolved");
  if (!text) return std::nullopt;
  (void)remember_routing_notice(routing_notice_key(workspace, project, folder), *text, true);
  return text;
}

}  // namespace qx::tools
