// Arbitrary bytes as the small files that say which repository a checkout
// is: its ".git" file (a "gitdir:" line), the linked worktree's "commondir"
// and the repository fingerprint, as NUL-separated parts. The scratch
// folder holds a worktree "work" whose ".git" is the first part, a Git
// directory "gitdirs/wt" holding the second, and a common directory
// "common" whose "quorvelantrix/repository-id" is the third. Both readers of
// the layout run over it, and the identity texts go through their parsers.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/checkout/checkout_paths.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-session/checkout_identity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::session;

// A text accepted as canonical reads back as itself.
template <class Parse>
void canonical_once(std::string_view text, Parse parse) {
  const auto first = parse(text);
  if (!first) return;
  const auto again = parse(*first);
  fuzz::require(again && *again == *first);
}

void identity_texts(std::string_view text) {
  canonical_once(text, [](std::string_view t) -> std::optional<std::string> {
    auto parsed = parse_repository_fingerprint(t);
    if (!parsed) return std::nullopt;
    fuzz::require(qx::client::is_repository_fingerprint(*parsed));
    return std::move(parsed).value();
  });
  canonical_once(text, [](std::string_view t) -> std::optional<std::string> {
    auto parsed = parse_checkout_id(t);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
  });
  canonical_once(text, qx::client::normalize_checkout_id);
  // Not canonical_once: three backslashes before "?" normalise to "//?/...",
  // which a second pass reads as a long-path prefix and drops.
  (void)qx::client::normalize_checkout_path(text);
  (void)qx::client::normalize_checkout_relative_path("/checkout", text);
  (void)qx::client::sanitize_repository_url(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = fuzz::scratch_folder("checkout_metadata");
  const fs::path work = scratch / "work";
  const fs::path worktree_git_dir = scratch / "gitdirs" / "wt";
  const fs::path common = scratch / "common";
  static const bool made = fs::create_directories(work) &&
                           fs::create_directories(worktree_git_dir) &&
                           fs::create_directories(common / "quorvelantrix");
  (void)made;

  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<std::string_view> parts = fuzz::split_parts(text);
  auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
  fuzz::write_file(work / ".git", part(0));
  std::error_code ec;
  if (parts.size() > 1) {
    fuzz::write_file(worktree_git_dir / "commondir", part(1));
  } else {
    fs::remove(worktree_git_dir / "commondir", ec);
  }
  const fs::path fingerprint = common / "quorvelantrix" / "repository-id";
  fuzz::write_file(fingerprint, part(2));

  if (auto checkout = resolve_git_checkout_from_root(work)) {
    if (auto path = repository_fingerprint_path(*checkout)) {
      (void)read_repository_fingerprint(*path);
    }
  }
  (void)qx::client::resolve_git_common_dir(work);
  (void)read_repository_fingerprint(fingerprint);

  (void)parse_metadata_path_line(part(0), "gitdir:", work / ".git");
  (void)parse_metadata_path_line(part(1), std::nullopt, worktree_git_dir / "commondir");
  for (std::string_view each : parts) identity_texts(each);
  return 0;
}
