#include "mcp-types/files/broad_root.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/settings/home_folder.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

// Folders of the system's own, with everything below them: the run-time
// folder holds the secrets mounted for services (/run/secrets) and the
// sockets of the system's daemons.
constexpr std::array<std::string_view, 8> kSystemPrefixes = {
    "/etc", "/proc", "/sys", "/dev", "/boot", "/root", "/run", "/var/run"};
// The system's other top-level folders hold everyone's files and programs:
// each is too broad itself, while a project below one (/srv/app,
// /var/www/site, /opt/tool, /tmp/proj) is a project.
constexpr std::array<std::string_view, 13> kSystemTopFolders = {
    "/var", "/usr",  "/srv", "/opt",   "/tmp",  "/mnt", "/media",
    "/bin", "/sbin", "/lib", "/lib64", "/snap", "/nix"};
constexpr std::array<std::string_view, 2> kHomeAncestorsByName = {"/home", "/Users"};

// Path components with repeated and trailing separators and inner "."
// elements dropped, so that "/etc/" and "/etc" compare equal.
std::vector<std::string> root_components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& element : p) {
    const std::string& s = element.native();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

bool root_starts_with(const std::vector<std::string>& path,
                      const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string_view> root_system_prefix_of(const std::vector<std::string>& path) {
  for (std::string_view prefix : kSystemPrefixes) {
    if (root_starts_with(path, root_components(fs::path(prefix)))) return prefix;
  }
  for (std::string_view folder : kSystemTopFolders) {
    if (path == root_components(fs::path(folder))) return folder;
  }
  return std::nullopt;
}

bool root_names_home_ancestor(const std::vector<std::string>& path) {
  for (std::string_view name : kHomeAncestorsByName) {
    if (path == root_components(fs::path(name))) return true;
  }
  return false;
}

fs::path canonical_root_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

std::optional<BroadRootFinding> broad_root_finding(const fs::path& given,
                                                   const fs::path& canonical) {
  const auto g = root_components(given);
  const auto c = root_components(canonical);
  if (c.empty() || (c.size() == 1 && c.front() == "/")) {
    return BroadRootFinding{BroadRootReason::FilesystemRoot, {}};
  }
  // The given form first: on some systems a system folder such as /etc is
  // a link whose target lies elsewhere.
  auto prefix = root_system_prefix_of(g);
  if (!prefix) prefix = root_system_prefix_of(c);
  if (prefix) return BroadRootFinding{BroadRootReason::SystemDirectory, std::string(*prefix)};
  if (root_names_home_ancestor(g) || root_names_home_ancestor(c)) {
    return BroadRootFinding{BroadRootReason::HomeAncestor, {}};
  }
  // The folders no named upload comes from, by the upload rules' names.
  auto sensitive = sensitive_folder_in(given);
  if (!sensitive) sensitive = sensitive_folder_in(canonical);
  if (sensitive)
    return BroadRootFinding{BroadRootReason::SensitiveDirectory, std::move(*sensitive)};
  const auto home = user_home_folder();
  if (!home) return std::nullopt;
  const auto h = root_components(canonical_root_or_given(*home));
  if (c == h) return BroadRootFinding{BroadRootReason::HomeDirectory, {}};
  if (root_starts_with(h, c)) return BroadRootFinding{BroadRootReason::HomeAncestor, {}};
  return std::nullopt;
}

bool broad_root_refuses_below(const BroadRootFinding& finding) {
  switch (finding.reason) {
    case BroadRootReason::SensitiveDirectory:
    case BroadRootReason::EditorState:
      return true;
    case BroadRootReason::SystemDirectory:
      return std::find(kSystemPrefixes.begin(), kSystemPrefixes.end(), finding.matched) !=
             kSystemPrefixes.end();
    case BroadRootReason::FilesystemRoot:
    case BroadRootReason::HomeDirectory:
    case BroadRootReason::HomeAncestor:
      break;
  }
  return false;
}

bool broad_roots_allowed() { return current_settings().allow_broad_ingest; }

std::string describe_broad_root_reason(const BroadRootFinding& finding) {
  switch (finding.reason) {
    case BroadRootReason::FilesystemRoot:
      return "it is the filesystem root";
    case BroadRootReason::HomeDirectory:
      return "it is your home directory";
    case BroadRootReason::HomeAncestor:
      return "it is an ancestor of your home directory";
    case BroadRootReason::SensitiveDirectory:
      return "it is, or lives inside, a sensitive directory (" + finding.matched + ")";
    case BroadRootReason::SystemDirectory:
      return "it is, or lives inside, a system directory (" + finding.matched + ")";
    case BroadRootReason::EditorState:
      break;  // worded with the root by the ingest guard, as a named file is
  }
  return {};
}

}  // namespace qx::types
