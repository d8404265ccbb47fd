#include "mcp-client/ingest/broad_ingest_guard.hpp"

#include <array>
#include <string_view>
#include <system_error>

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
  // An editor's own state is refused as its files are named one by one,
  // whatever the opt-in.
  if (auto state = types::editor_state_of_folder(canonical)) {
    return BroadIngestRefusal{BroadIngestReason::EditorState, state->string(), canonical};
  }
  // A sensitive folder's files are credentials whatever their names: the
  // opt-in to broad roots admits none of them.
  if (auto finding = types::broad_root_finding(folder, canonical);
      finding && (!allow_broad || finding->reason == BroadIngestReason::SensitiveDirectory)) {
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
  const std::string refusing =
      "Refusing to ingest '" + types::utf8_lossy(refusal.path.native()) + "' because ";
  if (refusal.reason == BroadIngestReason::EditorState) {
    return refusing +
           types::describe_editor_state(refusal.matched, refusal.matched == refusal.path) + ".";
  }
  const std::string reason = types::describe_broad_root_reason({refusal.reason, refusal.matched});
  // The opt-in admits no credential folder, so naming it would be advice
  // that cannot work.
  if (refusal.reason == BroadIngestReason::SensitiveDirectory) {
    return refusing + reason +
           ". Its files are credentials, which are never indexed, whatever "
           "QUORVELANTRIX_ALLOW_BROAD_INGEST says: point ingestion at a project instead.";
  }
  return refusing + reason +
         ". This root is too broad or sensitive to index. Point ingestion at a specific project "
         "subdirectory, or " +
         std::string(dash) + " if this is intentional " + std::string(dash) +
         " opt in explicitly (set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).";
}

}  // namespace qx::client
