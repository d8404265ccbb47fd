#include "mcp-client/ingest/broad_ingest_guard.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 6> kSystemPrefixes = {"/etc", "/proc", "/sys",
                                                             "/dev", "/boot", "/root"};
constexpr std::array<std::string_view, 2> kHomeAncestorsByName = {"/home", "/Users"};
constexpr std::array<std::string_view, 5> kRepositoryMarkers = {
    ".git", "Cargo.toml", "package.json", "go.mod", "pyproject.toml"};

// Path components with repeated and trailing separators and inner "."
// elements dropped, so that "/etc/" and "/etc" compare equal.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const fs::path& element : p) {
    const std::string& s = element.native();
    if (s.empty()) continue;
    if (s == "." && !out.empty()) continue;
    out.push_back(s);
  }
  return out;
}

bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

std::optional<std::string_view> system_prefix_of(const std::vector<std::string>& path) {
  for (std::string_view prefix : kSystemPrefixes) {
    if (starts_with(path, components(fs::path(prefix)))) return prefix;
  }
  return std::nullopt;
}

bool is_home_ancestor_by_name(const std::vector<std::string>& path) {
  for (std::string_view name : kHomeAncestorsByName) {
    if (path == components(fs::path(name))) return true;
  }
  return false;
}

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

struct Finding {
  BroadIngestReason reason;
  std::string matched;
};

std::optional<Finding> find_reason(const fs::path& given, const fs::path& canonical) {
  const auto g = components(given);
  const auto c = components(canonical);
  if (c.empty() || (c.size() == 1 && c.front() == "/")) {
    return Finding{BroadIngestReason::FilesystemRoot, {}};
  }
  // The given form first: on some systems a system folder such as /etc is
  // a link whose target lies elsewhere.
  auto prefix = system_prefix_of(g);
  if (!prefix) prefix = system_prefix_of(c);
  if (prefix) return Finding{BroadIngestReason::SystemDirectory, std::string(*prefix)};
  if (is_home_ancestor_by_name(g) || is_home_ancestor_by_name(c)) {
    return Finding{BroadIngestReason::HomeAncestor, {}};
  }
  // The folders no named upload comes from, by the upload rules' names.
  auto sensitive = types::sensitive_folder_in(given);
  if (!sensitive) sensitive = types::sensitive_folder_in(canonical);
  if (sensitive) return Finding{BroadIngestReason::SensitiveDirectory, std::move(*sensitive)};
  const auto home = user_home_folder();
  if (!home) return std::nullopt;
  const auto h = components(canonical_or_given(*home));
  if (c == h) return Finding{BroadIngestReason::HomeDirectory, {}};
  if (starts_with(h, c)) return Finding{BroadIngestReason::HomeAncestor, {}};
  return std::nullopt;
}

std::string reason_text(const BroadIngestRefusal& refusal) {
  switch (refusal.reason) {
    case BroadIngestReason::FilesystemRoot:
      return "it is the filesystem root";
    case BroadIngestReason::HomeDirectory:
      return "it is your home directory";
    case BroadIngestReason::HomeAncestor:
      return "it is an ancestor of your home directory";
    case BroadIngestReason::SensitiveDirectory:
      return "it is, or lives inside, a sensitive directory (" + refusal.matched + ")";
    case BroadIngestReason::SystemDirectory:
      return "it is, or lives inside, a system directory (" + refusal.matched + ")";
  }
  return {};
}

}  // namespace

bool broad_ingest_allowed() { return types::current_settings().allow_broad_ingest; }

BroadIngestVerdict check_broad_ingest_root(const fs::path& folder, bool allow_broad) {
  return check_broad_ingest_root(folder, canonical_or_given(folder), allow_broad);
}

BroadIngestVerdict check_broad_ingest_root(const fs::path& folder, const fs::path& canonical,
                                           bool allow_broad) {
  if (auto finding = find_reason(folder, canonical); finding && !allow_broad) {
    return BroadIngestRefusal{finding->reason, std::move(finding->matched), canonical};
  }
  for (std::string_view marker : kRepositoryMarkers) {
    std::error_code ec;
    if (fs::exists(canonical / marker, ec)) return BroadIngestAccepted{};
  }
  std::string warning =
      "'" + types::utf8_lossy(canonical.native()) + "' has no repository marker (";
  for (std::size_t i = 0; i < kRepositoryMarkers.size(); ++i) {
    if (i > 0) warning += ", ";
    warning += kRepositoryMarkers[i];
  }
  warning += "); ingesting it as a root may pull in unrelated files.";
  return BroadIngestAccepted{{std::move(warning)}};
}

std::string describe_broad_ingest_refusal(const BroadIngestRefusal& refusal,
                                          std::string_view dash) {
  return "Refusing to ingest '" + types::utf8_lossy(refusal.path.native()) + "' because " +
         reason_text(refusal) +
         ". This root is too broad or sensitive to index. Point ingestion at a specific project "
         "subdirectory, or " +
         std::string(dash) + " if this is intentional " + std::string(dash) +
         " opt in explicitly (set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).";
}

}  // namespace qx::client
