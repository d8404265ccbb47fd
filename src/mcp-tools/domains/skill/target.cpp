/*
 * Turns the project a call names into a project id. A valid project_id wins, then the session's
 * own folder, then the related projects the session knows, compared in normalized form. An empty
 * optional means that no project was asked for, while a name that cannot be resolved is a refusal
 * whose text tells the caller what to do or which names exist.
 */
#include "mcp-tools/domains/skill/target.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "mcp-session/manager.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// `Other`, like any value outside the named kinds, reads as "current".
std::string_view skill_target_relation_text(session::RelationKind kind) {
  switch (kind) {
    case session::RelationKind::Parent: return "parent";
    case session::RelationKind::Child: return "child";
    case session::RelationKind::Sibling: return "sibling";
    case session::RelationKind::Other: break;
  }
  return "current";
}

// The last component of the bound folder when it is an ordinary name.
std::optional<std::string> skill_target_folder_name(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  // A trailing slash leaves the path without a file name, so "/work/app/" is stepped up to
  // "/work/app" and yields "app". The has_relative_path test ends the loop at the root, whose
  // parent is itself.
  std::filesystem::path path(*folder);
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !types::valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

// "My-App_2" becomes "myapp2", so spellings that differ in case or separators compare equal. Bytes
// outside ASCII are dropped too, so a name written wholly in another script becomes empty.
std::string normalize_alnum_lower(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    }
  }
  return out;
}

SkillChecked<std::optional<types::Uuid>> resolve_skill_target_project(const SkillCall& call,
                                                                     const SkillInput& input) {
  using Found = std::optional<types::Uuid>;
  // A project_id that does not parse is not an error here; the call goes on to target_project.
  if (input.project_id && !input.project_id->empty()) {
    if (auto id = types::Uuid::parse(*input.project_id)) return Found(*id);
  }
  if (!input.target_project) return Found();
  const std::string target(types::trim_white_space(*input.target_project));
  if (target.empty()) return Found();
  const std::string wanted = normalize_alnum_lower(target);

  const session::SessionSnapshot snapshot = call.handles.sessions->snapshot_state();
  const auto folder_name = skill_target_folder_name(snapshot.folder_path);
  // Checked before the related projects, so naming the folder the session is already in works even
  // when it has no relations.
  if (snapshot.project_id && folder_name && normalize_alnum_lower(*folder_name) == wanted) {
    return Found(snapshot.project_id);
  }

  const session::RelationGraph entries = call.handles.sessions->clone_session_entries();
  if (entries.empty()) {
    return err(skill_refusal("target_project '" + target +
                             "' requires init from a multi-project folder first. If you are "
                             "already inside '" +
                             folder_name.value_or("current project") +
                             "', omit target_project and use the current project directly."));
  }
  // Exact matches (key, then second name) before partial ones, each phase in
  // the map's ascending key order, so the same binding always picks the
  // same project. A target with no letters or digits matches nothing.
  const session::RelationEntry* chosen = nullptr;
  if (!wanted.empty()) {
    // Returns the address of an element of the local `entries`, so the result is usable only
    // inside this function.
    const auto first_where = [&](auto&& test) -> const session::RelationEntry* {
      for (const auto& [key, entry] : entries) {
        if (test(normalize_alnum_lower(key), normalize_alnum_lower(entry.name))) return &entry;
      }
      return nullptr;
    };
    // With the keys "api" and "api-server", the target "API" picks "api" here. The target "server"
    // fails both exact passes and finds "api-server" in the partial one.
    chosen = first_where([&](const std::string& key, const std::string&) { return key == wanted; });
    if (chosen == nullptr) {
      chosen = first_where(
          [&](const std::string&, const std::string& name) { return name == wanted; });
    }
    if (chosen == nullptr) {
      chosen = first_where([&](const std::string& key, const std::string& name) {
        return key.find(wanted) != std::string::npos || name.find(wanted) != std::string::npos;
      });
    }
  }
  if (chosen != nullptr) {
    // The chosen entry is final: if its id does not parse, the call is refused and no weaker match
    // is tried.
    if (auto id = types::Uuid::parse(chosen->project_id)) return Found(*id);
    return err(skill_refusal("Resolved project '" + target + "' has an invalid project_id"));
  }
  // No entry matched, so the refusal lists each related project as "key (relation)" for the caller
  // to choose from.
  std::vector<std::string> listed;
  listed.reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    listed.push_back(key + " (" + std::string(skill_target_relation_text(entry.kind)) + ")");
  }
  std::sort(listed.begin(), listed.end());
  std::string joined;
  for (const std::string& item : listed) {
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return err(skill_refusal("Unknown target_project '" + target +
                           "'. Available related projects: " + joined));
}

}  // namespace qx::tools
