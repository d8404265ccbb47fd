#include "mcp-client/ingest/broad_ingest_guard.hpp"

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kRepositoryMarkers = {
    ".git", "Cargo.toml", "package.json", "go.mod", "pyproject.toml"};

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

bool broad_ingest_allowed() { return types::broad_roots_allowed(); }

BroadIngestVerdict check_broad_ingest_root(const fs::path& folder, bool allow_broad) {
  return check_broad_ingest_root(folder, canonical_or_given(folder), allow_broad);
}

BroadIngestVerdict check_broad_ingest_root(const fs::path& folder, const fs::path& canonical,
                                           bool allow_broad) {
  // The folder as named and as what it is: a bind mount of an agent's
  // state or of the home folder is judged as that place.
  const std::vector<fs::path> aliases =
      types::KnownPlaces::look_up().aliases_of_folder(canonical);
  // An editor's own state is refused as its files are named one by one,
  // whatever the opt-in.
  for (std::size_t i = 0; i <= aliases.size(); ++i) {
    const fs::path& judged = i == 0 ? canonical : aliases[i - 1];
    if (auto state = types::editor_state_of_folder(judged)) {
      const bool is_place = *state == judged;
      return BroadIngestRefusal{BroadIngestReason::EditorState, state->string(), canonical,
                                is_place};
    }
  }
  // A sensitive folder's files are credentials whatever their names: the
  // opt-in to broad roots admits none of them.
  if (auto finding = types::broad_root_finding(folder, canonical, aliases);
      finding && (!allow_broad || finding->reason == BroadIngestReason::SensitiveDirectory)) {
    return BroadIngestRefusal{finding->reason, std::move(finding->matched), canonical};
  }
  // Git's own files (a .git, a bare repository, a folder in either) are
  // left out of every walk and refused by name, so a root there would
  // index nothing and say nothing of why.
  if (auto git = types::git_folder_at_or_above(canonical)) {
    return BroadIngestRefusal{BroadIngestReason::GitFolder, std::move(*git), canonical};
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
  const std::string refusing =
      "Refusing to ingest '" + types::utf8_lossy(refusal.path.native()) + "' because ";
  if (refusal.reason == BroadIngestReason::EditorState) {
    return refusing + types::describe_editor_state(refusal.matched, refusal.is_place) + ".";
  }
  const std::string reason = types::describe_broad_root_reason({refusal.reason, refusal.matched});
  // The opt-in admits no sensitive folder, so naming it would be advice
  // that cannot work.
  constexpr std::string_view kNoOptIn =
      ", whatever QUORVELANTRIX_ALLOW_BROAD_INGEST says: point ingestion at a project instead.";
  if (refusal.reason == BroadIngestReason::GitFolder) {
    return refusing + reason +
           ". Its files are Git's own (its objects, refs and index hold the repository's whole "
           "history, what was committed and taken out again among it), which are never "
           "indexed" +
           std::string(kNoOptIn);
  }
  if (refusal.reason == BroadIngestReason::SensitiveDirectory) {
    // A checkout of one's settings (~/.config/nvim) holds no credential
    // folder's files, but the tools there keep tokens beside their settings
    // (~/.config/gh/hosts.yml).
    if (types::is_settings_folder_name(refusal.matched)) {
      return refusing + reason +
             ". It is a settings folder, whose files may hold the tokens tools keep beside "
             "their settings, so it is never indexed" +
             std::string(kNoOptIn);
    }
    return refusing + reason + ". Its files are credentials, which are never indexed" +
           std::string(kNoOptIn);
  }
  return refusing + reason +
         ". This root is too broad or sensitive to index. Point ingestion at a specific project "
         "subdirectory, or " +
         std::string(dash) + " if this is intentional " + std::string(dash) +
         " opt in explicitly (set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).";
}

}  // namespace qx::client
