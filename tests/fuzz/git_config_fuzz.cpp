// Arbitrary bytes as a checkout's Git configuration. The NUL-separated parts
// are the common directory's "config", the worktree's "config.worktree"
// and "included" beside them, which the first two may include (as
// "included", "~/included" or by absolute path). The repository identity is
// derived from them as a checkout's would be, and the text-level parsers and
// URL normalisers see the same bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-session/git_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qx::session;

void normalise_url(std::string_view url) {
  const auto identity = qx::client::normalize_git_remote_url(url);
  if (!identity) return;
  fuzz::require(identity->starts_with(qx::client::kRemoteIdentityPrefix));
  (void)qx::client::normalize_repository_remote_identity(*identity);
  (void)qx::client::repository_identity_https_url(*identity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = fuzz::scratch_folder("git_config");
  const fs::path git_dir = scratch / "git";
  static const bool made = fs::create_directories(git_dir);
  (void)made;

  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<std::string_view> parts = fuzz::split_parts(text);
  fuzz::write_file(git_dir / "config", parts[0]);
  std::error_code ec;
  if (parts.size() > 1) {
    fuzz::write_file(git_dir / "config.worktree", parts[1]);
  } else {
    fs::remove(git_dir / "config.worktree", ec);
  }
  fuzz::write_file(git_dir / "included", parts.size() > 2 ? parts[2] : std::string_view());

  const GitCheckout checkout{git_dir, git_dir};
  const auto identity =
      repository_remote_identity_from_git_config(checkout, qx::types::current_settings());
  if (identity && *identity) {
    fuzz::require(identity->value().starts_with(qx::client::kRemoteIdentityPrefix));
  }

  for (std::string_view part : parts) {
    if (!qx::types::valid_utf8(part)) continue;
    GitConfigReadContext context;
    context.home = scratch.string();
    GitConfigRemotes remotes;
    if (parse_git_config(context, git_dir / "config", part, 0, remotes)) {
      for (const auto& [name, urls] : remotes.remote_urls) {
        for (const std::string& url : urls) normalise_url(url);
      }
    }
    (void)parse_git_config_value(part, git_dir / "config");
    (void)parse_git_bool(part);
    (void)resolve_include_path(context, git_dir / "config", part);
    for (std::string_view line : fuzz::split_parts(part, '\n')) {
      normalise_url(line);
      (void)qx::client::normalize_repository_remote_identity(line);
    }
  }
  return 0;
}
