/*
 * Turns a child project's name into the project id text a tool call goes on with.
 * project_after_target settles the precedence: a non-blank id wins, and otherwise
 * resolve_target_project looks the trimmed name up in the session. Both treat blank text as
 * absent, and both only read the session.
 */
#include "mcp-tools/domains/scope/target_project.hpp"

#include "mcp-session/manager.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

types::ClientError target_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// Shared by both functions, so a missing session manager and a session without a multi-project
// parent are refused in the same words.
types::ClientError no_multi_project_parent(std::string_view target) {
  return target_refusal("target_project '" + std::string(target) +
                        "' requires init from a multi-project parent folder first");
}

}  // namespace

Result<std::optional<std::string>, types::ClientError> resolve_target_project(
    const session::SessionManager& sessions, const std::optional<std::string>& target_project) {
  if (!target_project) return std::optional<std::string>();
  const std::string target(types::trim_white_space(*target_project));
  if (target.empty()) return std::optional<std::string>();
  // Tested before the lookup, so such a session gets the init message and not an "Unknown
  // target_project" with no children to list.
  if (!sessions.session_has_multi_project_parent()) return err(no_multi_project_parent(target));
  if (auto child = sessions.find_session_entry(target)) {
    return std::optional<std::string>(child->project_id);
  }
  // The map is keyed by entry name, so the names come out byte-ordered.
  std::string names;
  for (const auto& [name, child] : sessions.session_entries_of_kind()) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  // Entries "api" and "web" give "api, web"; with no entries the message still ends in a word.
  if (names.empty()) names = "none";
  return err(target_refusal("Unknown target_project '" + target +
                            "'. Available child projects: " + names));
}

Result<std::optional<std::string>, types::ClientError> project_after_target(
    const session::SessionManager* sessions, const std::optional<std::string>& project_id,
    const std::optional<std::string>& target_project) {
  if (project_id && !types::trim_white_space(*project_id).empty()) return project_id;
  if (sessions == nullptr) {
    const std::string_view target =
        target_project ? types::trim_white_space(*target_project) : std::string_view();
    // Without a manager only a named target is refused: "api" fails, while "  " or an absent one
    // gives none.
    if (!target.empty()) return err(no_multi_project_parent(target));
    return std::optional<std::string>();
  }
  return resolve_target_project(*sessions, target_project);
}

}  // namespace qx::tools
