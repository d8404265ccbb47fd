#include "mcp-tools/domains/init/init_matching.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "mcp-client/request_context.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

namespace {

std::string matching_trimmed(std::string_view text) {
  return std::string(types::trim_white_space(text));
}

std::string_view matching_strip_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string matching_two_decimals(float value) { return fmt::format("{:.2f}", value); }

bool matching_in_words(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::string normalize_project_name_key(std::string_view name) {
  std::string key = types::ascii_lowercase(types::trim_white_space(name));
  std::erase_if(key, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  return key;
}

std::string normalize_path_for_match(std::string_view path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(std::string(path)), ec);
  if (!ec) {
    const std::string text = canonical.string();
    if (types::valid_utf8(text)) return std::string(matching_strip_slashes(text));
  }
  std::string text = matching_trimmed(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return std::string(matching_strip_slashes(text));
}

bool has_project_marker(const fs::path& folder) {
  for (const std::string_view marker : kProjectMarkers) {
    std::error_code ec;
    if (fs::exists(folder / marker, ec) && !ec) return true;
  }
  return false;
}

std::string folder_name_for_match(std::string_view path) {
  const fs::path p{std::string(path)};
  // Iterating gives the root, the names and an empty last element for a
  // trailing separator; "." after the first component is skipped.
  std::optional<fs::path> last;
  bool first = true;
  for (const fs::path& part : p) {
    const std::string text = part.string();
    if (text.empty() || (text == "." && !first)) {
      first = false;
      continue;
    }
    last = part;
    first = false;
  }
  std::string name;
  if (last && !last->has_root_directory() && !last->has_root_name() && last->string() != "." &&
      last->string() != "..") {
    name = last->string();
  } else {
    name = std::string(path);
  }
  return matching_trimmed(name);
}

Result<std::optional<ProjectNameMatch>, types::ClientError> match_project_by_folder_name(
    std::span<const client::Project> projects, std::string_view folder) {
  const std::string folder_name = folder_name_for_match(folder);
  const std::string key = normalize_project_name_key(folder_name);
  const client::Project* found = nullptr;
  for (const client::Project& project : projects) {
    if (normalize_project_name_key(project.name) != key) continue;
    if (found != nullptr) {
      return err(types::ClientError(types::ClientError::Validation{
          "Multiple projects match folder name '" + folder_name +
          "'; pass an explicit project_id or repository_url."}));
    }
    found = &project;
  }
  if (found == nullptr) return std::optional<ProjectNameMatch>();
  return std::optional<ProjectNameMatch>(ProjectNameMatch{found->id, found->name});
}

bool project_matches_folder(std::string_view folder, const client::Project& project) {
  if (project.path) {
    const std::string folder_form = normalize_path_for_match(folder);
    const std::string project_form = normalize_path_for_match(*project.path);
    if (folder_form == project_form) return true;
    if (!has_project_marker(fs::path(std::string(folder))) &&
        folder_form.size() > project_form.size() && folder_form.starts_with(project_form) &&
        folder_form[project_form.size()] == '/') {
      return true;
    }
  }
  const std::string key = normalize_project_name_key(folder_name_for_match(folder));
  return !key.empty() && key == normalize_project_name_key(project.name);
}

std::pair<std::optional<types::Uuid>, std::optional<types::Uuid>> merge_pinned_scope_ids(
    std::optional<types::Uuid> workspace, std::optional<types::Uuid> project) {
  const auto context = client::current_request_context();
  if (!workspace && context) workspace = context->workspace_id;
  if (!project && context) project = context->project_id;
  return {workspace, project};
}

std::optional<std::string> trimmed_non_empty(std::optional<std::string>&& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string collapse_whitespace_and_cut(std::string_view text, std::size_t max_chars) {
  return types::collapse_whitespace_prefix(text, max_chars);
}

std::vector<const client::ProjectRoutingCandidate*> rank_routing_candidates(
    const client::ProjectRoutingContext& routing) {
  std::vector<const client::ProjectRoutingCandidate*> ranked;
  ranked.reserve(routing.candidates.size());
  for (const auto& candidate : routing.candidates) ranked.push_back(&candidate);
  if (!routing.current_project_id || ranked.size() < 2) return ranked;
  const types::Uuid current = *routing.current_project_id;
  std::stable_sort(ranked.begin(), ranked.end(), [&](const auto* a, const auto* b) {
    const bool a_current = a->project_id == current;
    const bool b_current = b->project_id == current;
    if (a_current != b_current) return a_current;
    // A NaN score compares false both ways, which keeps the received order.
    return a->score > b->score;
  });
  return ranked;
}

std::string format_routing_candidate(const client::ProjectRoutingCandidate& candidate,
                                     bool compact) {
  const std::string name =
      candidate.project_name && !types::trim_white_space(*candidate.project_name).empty()
          ? *candidate.project_name
          : std::string("Unnamed project");
  std::string out = name;
  if (compact) {
    if (candidate.project_id) out += " id=" + candidate.project_id->to_string();
    if (candidate.score > 0) out += " score=" + matching_two_decimals(candidate.score);
    if (candidate.path) out += " path=" + collapse_whitespace_and_cut(*candidate.path, 80);
    return out;
  }
  if (candidate.project_id) out += " (project_id=" + candidate.project_id->to_string() + ")";
  if (candidate.workspace_name) {
    out += ", workspace=" + *candidate.workspace_name;
  } else if (candidate.workspace_id) {
    out += ", workspace_id=" + candidate.workspace_id->to_string();
  }
  if (candidate.score > 0) out += ", score=" + matching_two_decimals(candidate.score);
  if (candidate.path) out += "\n   path=" + collapse_whitespace_and_cut(*candidate.path, 180);
  if (!candidate.match_reasons.empty()) {
    std::string reasons;
    for (const std::string& reason : candidate.match_reasons) {
      if (!reasons.empty()) reasons += "; ";
      reasons += reason;
    }
    out += "\n   reasons=" + collapse_whitespace_and_cut(reasons, 240);
  }
  return out;
}

bool routing_needs_confirmation(const client::ProjectRoutingContext& routing) {
  std::optional<std::string> status;
  if (routing.status) status = types::ascii_lowercase(types::trim_white_space(*routing.status));
  if (status && matching_in_words(*status, {"ambiguous", "uncertain", "unresolved", "missing_project",
                                   "project_missing", "switch_suggested", "needs_project_setup",
                                   "needs_project_selection", "needs_workspace_selection"})) {
    return true;
  }
  if (routing.project_switch_signal) return true;
  if (status && matching_in_words(*status, {"resolved_by_folder", "auto_created", "confirmed"})) {
    return false;
  }
  return !routing.current_project_id && !routing.candidates.empty();
}

}  // namespace qx::tools
